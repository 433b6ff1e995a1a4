// Clip bytes in a known audio container to 16 kHz mono float samples.
//
// The containers and codecs are read by FFmpeg (libavformat, libavcodec),
// held to an allowlist: containers ISO base media (MP4, M4A, MOV), Matroska and
// WebM, Ogg, WAV, AIFF, CAF, native FLAC, MPEG audio and ADTS; codecs AAC
// (low complexity), MPEG audio layers 1-3, Vorbis, FLAC, ALAC, PCM and ADPCM
// (IMA and Microsoft). Opus is deliberately not among them. The down-mix and
// the resampling to 16 kHz are the speech runtime's resampler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/common/result.h"

namespace ov::voice {

// Most 16 kHz samples the decoder may hold at once (600 s plus the
// resampler's bound slack of one packet).
inline constexpr std::size_t kMaxDecodedSamples = 9'600'004;

struct DecodeOptions {
  // Read between packets; once set, decoding stops with the CANCELLED code.
  const std::atomic<bool>* cancel = nullptr;
  // Test hook: called on the decoding thread after each packet of the chosen
  // track has been decoded, with its index from 0, before the cancel check.
  std::function<void(std::size_t packet_index)> on_packet;
};

// Decodes the first usable audio track of `clip` and resamples it to 16 kHz
// mono. Fails with one of the AUDIO_*, PCM_*, NO_MATCH or CANCELLED codes.
// The output is not yet checked against the 600 s limit (see the job).
Result<std::vector<float>> decode_to_16k_mono(std::span<const std::uint8_t> clip,
                                              const DecodeOptions& options);

}  // namespace ov::voice
