// On-device voice transcription: the five page commands, the managed state
// with its session slots, and the once-only speech engine.
//
// A session: begin → append (base64 chunks) → finish (asynchronous: decode,
// resample, transcribe) or cancel. At most one session exists at a time, fed
// or running. Every failure is one of the VOICE_TRANSCRIPTION_* codes of
// error_codes.h, as the rejection text.
//
// Threads: status, begin, append and cancel are synchronous and quick (except
// the first status or begin of the process, which checks and loads the model;
// the page's commands wait for that check with `after_engine_check`, off the
// thread they came from).
// Finish does its checks on the calling thread and runs the job on a blocking
// thread; cancel reaches a running job through its cancel flag and the speech
// context's abort flag, never waiting for it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/common/result.h"
#include "base/common/task_runtime.h"
#include "src/voice_transcription/engine.h"
#include "src/voice_transcription/job.h"
#include "src/voice_transcription/staged_bytes.h"

namespace ov::voice {

// Command answers keep their keys in the order written, as the page sees them
// (the shell's own JSON type).
using Json = nlohmann::ordered_json;

// Most base64 text one append may carry: the base64 length of 196,608 bytes
// (262,144) plus 4.
inline constexpr std::size_t kMaxChunkText = 262'148;
// Most bytes one append may decode to.
inline constexpr std::size_t kMaxChunkBytes = 196'608;

// The session being fed.
struct VoiceSession {
  std::string id;  // 32 lowercase hexadecimal digits
  StagedBytes staged;
  CancelFlag cancel;
};

// The session whose audio is being transcribed.
struct VoiceRunningSession {
  std::string id;
  CancelFlag cancel;  // the same flag as the session's
  EngineRef engine;   // lets cancel reach the speech context
};

// Where the resource folder is (the executable's folder in the shell);
// nullopt when it cannot be resolved.
using ResourceDirResolver = std::function<std::optional<std::filesystem::path>()>;

// The managed state: created once by the start-up code, lives for the process.
class VoiceTranscriptionState {
 public:
  // `expect` is what the engine check holds the runtime and the model to;
  // tests give other values.
  explicit VoiceTranscriptionState(ResourceDirResolver resource_dir,
                                   EngineExpectation expect = EngineExpectation::built_in())
      : resource_dir_(std::move(resource_dir)), expect_(std::move(expect)) {}
  explicit VoiceTranscriptionState(std::filesystem::path resource_dir,
                                   EngineExpectation expect = EngineExpectation::built_in())
      : VoiceTranscriptionState(
            [dir = std::move(resource_dir)]() -> std::optional<std::filesystem::path> {
              return dir;
            },
            std::move(expect)) {}
  VoiceTranscriptionState(const VoiceTranscriptionState&) = delete;
  VoiceTranscriptionState& operator=(const VoiceTranscriptionState&) = delete;

  // Cancels the session being fed and the one being transcribed, as
  // `voice_transcription_cancel` does: a running job ends at its next
  // cancellation point, and the task runtime it runs on (whose shutdown
  // follows in the app's end of its threads, base/common/state_registry.h)
  // then waits only that long for it.
  void stop();

  // For tests and diagnostics.
  bool has_active_session() const;
  bool has_running_session() const;
  std::size_t staged_size() const;  // of the active session, 0 without one

  // Test hooks handed to every job this state starts. Set before use.
  JobObserver job_observer;

 private:
  friend Result<EngineRef> voice_engine(VoiceTranscriptionState& state);
  friend struct SessionAccess;
  friend struct CheckAccess;

  ResourceDirResolver resource_dir_;
  EngineExpectation expect_;
  EngineCell engine_;

  // Callers of `after_engine_check` waiting for the check, in order.
  std::mutex check_mutex_;  // guards the three below
  bool check_started_ = false;
  bool check_delivered_ = false;  // the queue has run: later callers go on at once
  std::vector<UniqueFunction<void()>> check_waiters_;

  mutable std::mutex slots_mutex_;  // the state lock: guards the two slots
  std::optional<VoiceSession> active_;
  std::optional<VoiceRunningSession> running_;
};

// The engine: the first call of the process checks and loads the model (other
// callers wait for it); afterwards the stored engine or error code.
Result<EngineRef> voice_engine(VoiceTranscriptionState& state);

// Runs `then` once the engine check has ended, in the order callers asked:
// at once, on the calling thread, when it has ended and every earlier caller
// has gone on; otherwise `then` joins a queue. The first caller starts the
// check on a blocking thread of `tasks`; when it has ended, `deliver` gets
// one closure that runs the queue in order (the shell hands it to its main
// thread, where the waiting commands came from, so none of them holds the
// event loop for the check). `voice_engine` afterwards answers at once.
void after_engine_check(VoiceTranscriptionState& state, TaskRuntime& tasks,
                        std::function<void(std::function<void()>)> deliver,
                        UniqueFunction<void()> then);

// ---- The commands -----------------------------------------------------------

// {"available", "on_device", "requires_microphone"}; never fails.
Result<Json> voice_transcription_status(VoiceTranscriptionState& state);

// {"session_id"}; the engine's code, BUSY or SESSION_INVALID.
Result<Json> voice_transcription_begin(VoiceTranscriptionState& state);

// null; SIZE_INVALID, AUDIO_CORRUPT or SESSION_INVALID.
Result<Json> voice_transcription_append(VoiceTranscriptionState& state,
                                        const std::string& session_id, const std::string& data);

// null, also when nothing matches.
Result<Json> voice_transcription_cancel(VoiceTranscriptionState& state,
                                        const std::string& session_id);

using FinishDone = UniqueFunction<void(Result<Json>)>;

// The asynchronous finish, to be called on a worker of `tasks`. Its checks run
// on the calling thread; a refusal calls `done` before this returns. Otherwise
// the job goes to a blocking thread of `tasks`, this returns at once, and
// `done` is called on an asynchronous worker when the job has ended:
// {"text", "language" (text or null), "on_device": true}, or SESSION_INVALID,
// SIZE_INVALID, ON_DEVICE_UNAVAILABLE, NATIVE_ERROR (also when the runtime
// dropped the job unrun) or any code of the job.
void voice_transcription_finish(VoiceTranscriptionState& state, std::string session_id,
                                FinishDone done, TaskRuntime& tasks = task_runtime());

// The same with the job run on the calling thread, which must be one that may
// block for minutes (a blocking thread, or a test); returns the answer.
Result<Json> voice_transcription_finish_blocking(VoiceTranscriptionState& state,
                                                 const std::string& session_id);

}  // namespace ov::voice
