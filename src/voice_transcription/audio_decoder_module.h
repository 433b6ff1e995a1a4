// The audio decoders live in a module of their own, loaded on the first
// decode: FFmpeg and the codec libraries behind it are some sixty shared
// libraries, and a client that is only started should not pay for mapping
// them. This header is the contract between the module and its loader.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/common/result.h"
#include "src/voice_transcription/audio_decoder.h"

namespace ov::voice {

// Bumped whenever DecodeOptions, Result or the decode signature change, so a
// module from another build is refused rather than called.
inline constexpr std::uint32_t kAudioDecoderAbi = 1;

// The module's file name, found through the program's run path (the
// program's own folder) like any of its libraries.
inline constexpr char kAudioDecoderModule[] = "libov-audio-decoder.so";
inline constexpr char kAudioDecoderEntry[] = "ov_audio_decoder_entry";

using DecodeFunction = Result<std::vector<float>> (*)(std::span<const std::uint8_t> clip,
                                                      const DecodeOptions& options);

// Where `file` is found as one of the program's own libraries: a path is
// itself; a name is the first folder of the program's search path that holds
// it (LD_LIBRARY_PATH, then its run path), else the name alone for the
// system's folders.
std::string locate_audio_decoder(const char* file);

// Loads the decoder module `file` (a file name, found through the run path,
// or a path) and takes its decode function. decode_to_16k_mono does this once
// with kAudioDecoderModule. The error says why, in the loader's words.
Result<DecodeFunction> load_audio_decoder(const char* file);

// Decodes through the module `file`, loaded on the first decode. A module
// that cannot be loaded is reported once on stderr, and every clip then fails
// with VOICE_TRANSCRIPTION_AUDIO_FORMAT_UNSUPPORTED, as one no decoder reads.
class AudioDecoderLoader {
 public:
  explicit AudioDecoderLoader(std::string file) : file_(std::move(file)) {}

  Result<std::vector<float>> decode(std::span<const std::uint8_t> clip,
                                    const DecodeOptions& options);

 private:
  std::string file_;
  std::once_flag once_;
  DecodeFunction decode_ = nullptr;
};

}  // namespace ov::voice

// The module's only exported symbol: the decode function when `abi` is the
// one the module was built with, else null.
extern "C" {
using OvAudioDecoderEntry = ov::voice::DecodeFunction (*)(std::uint32_t abi);
}
