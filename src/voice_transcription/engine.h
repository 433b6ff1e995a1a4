// The speech engine: the loaded model in a speech context, checked once per
// process before it is used.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/common/result.h"
#include "speech/speech.h"

namespace ov::voice {

// One loaded model. Shared by the engine cell, the running session record and
// the transcription job; the context is freed when the last reference goes.
class VoiceEngine {
 public:
  explicit VoiceEngine(asr_context* context) : context_(context) {}
  ~VoiceEngine() { asr_context_free(context_); }
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  asr_context* context() const { return context_; }
  // Held by a transcription job for its whole transcription step, so one
  // transcription at a time uses the context. Cancel never takes it.
  std::mutex& model_lock() { return model_lock_; }

 private:
  asr_context* context_;
  std::mutex model_lock_;
};

using EngineRef = std::shared_ptr<VoiceEngine>;

// What the check expects; `built_in()` gives the values fixed in this build.
struct EngineExpectation {
  std::string runtime_id;           // what asr_runtime_id() must return
  std::string model_resource_path;  // relative to the resource folder
  std::string model_size;           // 8 ASCII decimal digits
  std::string model_sha256;         // 64 lowercase hexadecimal digits

  static EngineExpectation built_in();
};

// Checks the speech runtime's identity and the model file under
// `resource_dir` (nullopt when the folder could not be resolved), then loads
// the model. The error is one of the RUNTIME_INVALID / MODEL_* codes.
Result<EngineRef> load_voice_engine(
    const std::optional<std::filesystem::path>& resource_dir,
    const EngineExpectation& expect = EngineExpectation::built_in());

// A cell filled at most once per process with an engine or an error code.
class EngineCell {
 public:
  // Runs `load` on the first call (other callers wait for it), then answers
  // with the stored outcome.
  template <class Load>
  Result<EngineRef> get_or_load(Load&& load) {
    std::call_once(once_, [&] {
      Result<EngineRef> outcome = load();
      if (outcome.ok()) {
        engine_ = std::move(outcome).value();
      } else {
        error_ = std::move(outcome).error();
      }
      filled_.store(true, std::memory_order_release);
    });
    return stored();
  }

  // The stored outcome without waiting: nullopt while the cell is unset or
  // its check is still running.
  std::optional<Result<EngineRef>> peek() const {
    if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
    return stored();
  }

 private:
  Result<EngineRef> stored() const {
    if (engine_) return engine_;
    return fail(error_);
  }

  std::once_flag once_;
  std::atomic<bool> filled_{false};
  EngineRef engine_;
  std::string error_;
};

}  // namespace ov::voice
