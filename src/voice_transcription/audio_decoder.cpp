// decode_to_16k_mono through the audio decoder module, loaded once on the
// first call and kept for the life of the process.
#include "src/voice_transcription/audio_decoder.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "src/voice_transcription/audio_decoder_module.h"
#include "src/voice_transcription/error_codes.h"

namespace ov::voice {

Result<DecodeFunction> load_audio_decoder(const char* file) {
  // RTLD_LOCAL: FFmpeg's symbols stay out of the program's namespace. The
  // handle is never closed: a running decode may still be inside the module.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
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
