// The blocking transcription job: one clip's staged bytes to text.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/common/result.h"
#include "src/voice_transcription/engine.h"
#include "src/voice_transcription/staged_bytes.h"

namespace ov::voice {

// Set by cancel, read by the job; never set back to false.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

// Most staged bytes of one clip (32 MiB).
inline constexpr std::size_t kMaxStagedBytes = 33'554'432;
// Most 16 kHz samples a clip may have (600 s).
inline constexpr std::size_t kMaxClipSamples = 9'600'000;

struct VoiceTranscript {
  std::string text;                     // trimmed, never empty
  std::optional<std::string> language;  // as the speech runtime named it; absent when empty
  bool on_device = true;
};

// Test hooks, called on the job's thread (on_transcribe: on the thread that
// runs the speech runtime).
struct JobObserver {
  // After each decoded packet of the chosen track, before the cancel check.
  std::function<void(std::size_t packet_index)> on_packet;
  // When decoding has ended, with the number of 16 kHz samples the clip became.
  std::function<void(std::size_t samples)> on_decoded;
  // Right before the speech runtime starts transcribing.
  std::function<void()> on_transcribe;
};

struct JobInput {
  StagedBytes staged;  // owned by the job and wiped when it ends
  CancelFlag cancel;
  EngineRef engine;
};

// Runs on a thread that may block for the whole transcription; the speech
// runtime itself runs on a thread of its own below the normal priority. Fails
// with one of the voice transcription error codes.
Result<VoiceTranscript> run_voice_transcription(JobInput input,
                                                const JobObserver* observer = nullptr);

}  // namespace ov::voice
