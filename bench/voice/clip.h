// The benchmark clip: 30 s of speech at 16 kHz mono, spoken by espeak-ng when
// it is installed (resampled with our resampler), else a voice-like
// synthetic signal. Kept as 16-bit samples so that whisper-cli (reading the
// WAV file) and the in-process runs see exactly the same audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ov::bench {

struct Clip {
  std::vector<int16_t> pcm;    // 16 kHz mono
  std::vector<float> samples;  // pcm / 32768, what the transcription takes
  std::string source;          // "espeak-ng" or "synthetic"
};

// Exactly `seconds` long; `work_dir` holds espeak-ng's intermediate file.
Clip make_speech_clip(double seconds, const std::string& work_dir);

// A canonical 44-byte-header PCM WAV file (16-bit, mono).
bool write_wav(const std::string& path, const std::vector<int16_t>& pcm, int rate);

}  // namespace ov::bench
