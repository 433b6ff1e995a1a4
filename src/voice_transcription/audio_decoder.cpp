// decode_to_16k_mono through the audio decoder module, loaded once on the
// first call and kept for the life of the process.
//
// The module (libov-audio-decoder.so, built beside the program) is looked up
// in the program's own library search path, whose run path is $ORIGIN, and
// opened with dlopen on the first clip; it is never closed. A module that is
// missing or built for another interface is said once on the standard error
// stream ("voice transcription: audio decoders unavailable: ..."), and every
// clip then fails with VOICE_TRANSCRIPTION_AUDIO_FORMAT_UNSUPPORTED.
#include "src/voice_transcription/audio_decoder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/voice_transcription/audio_decoder_module.h"
#include "src/voice_transcription/error_codes.h"

namespace ov::voice {
namespace {

// The folders the program's own libraries are looked up in (LD_LIBRARY_PATH,
// then its run path with $ORIGIN expanded, as the loader searches them).
// Asked of the loader rather than left to dlopen, which searches the run path
// of whichever object calls it: a sanitizer's dlopen wrapper, when there is one.
std::vector<std::string> program_search_path() {
  std::vector<std::string> dirs;
  void* program = ::dlopen(nullptr, RTLD_NOW);
  if (program == nullptr) return dirs;
  Dl_serinfo size{};
  if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    // The size query again, on the buffer itself, sets its header up.
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 &&
        ::dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) dirs.emplace_back(info->dls_serpath[i].dls_name);
    }
  }
  ::dlclose(program);
  return dirs;
}

}  // namespace

std::string locate_audio_decoder(const char* file) {
  if (std::strchr(file, '/') != nullptr) return file;
  for (const std::string& dir : program_search_path()) {
    std::string path = dir + "/" + file;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return file;
}

Result<DecodeFunction> load_audio_decoder(const char* file) {
  // RTLD_LOCAL: FFmpeg's symbols stay out of the program's namespace. The
  // handle is never closed: a running decode may still be inside the module.
  void* handle = ::dlopen(locate_audio_decoder(file).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? std::string(why) : std::string(file) + ": cannot be loaded");
  }
  auto entry = reinterpret_cast<OvAudioDecoderEntry>(::dlsym(handle, kAudioDecoderEntry));
  if (entry == nullptr) return fail(std::string(file) + ": no " + kAudioDecoderEntry);
  DecodeFunction decode = entry(kAudioDecoderAbi);
  if (decode == nullptr) return fail(std::string(file) + ": built for another interface");
  return decode;
}

Result<std::vector<float>> AudioDecoderLoader::decode(std::span<const std::uint8_t> clip,
                                                      const DecodeOptions& options) {
  std::call_once(once_, [this] {
    Result<DecodeFunction> loaded = load_audio_decoder(file_.c_str());
    if (loaded.ok()) {
      decode_ = loaded.value();
    } else {
      std::fprintf(stderr, "voice transcription: audio decoders unavailable: %s\n",
                   loaded.error().c_str());
    }
  });
  if (decode_ == nullptr) return fail(kAudioFormatUnsupported);
  return decode_(clip, options);
}

Result<std::vector<float>> decode_to_16k_mono(std::span<const std::uint8_t> clip,
                                              const DecodeOptions& options) {
  static AudioDecoderLoader loader(kAudioDecoderModule);
  return loader.decode(clip, options);
}

}  // namespace ov::voice
