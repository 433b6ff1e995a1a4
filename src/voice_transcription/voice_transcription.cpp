/*
 * Implements the voice transcription commands over one VoiceTranscriptionState. Begin opens the
 * single active session, and append decodes base64 chunks into its wiped staged buffer. Finish
 * moves that buffer out of the active slot into a running record before the job runs, and clears
 * the record when the job ends. Cancel sets the flag of whichever slot matches the id and aborts
 * the speech context of a running job. The engine loads through the state's cell, and
 * after_engine_check queues callers behind the first load and drains the queue once it ends. The
 * session slots share slots_mutex_; the check queue has its own check_mutex_.
 */
#include "src/voice_transcription/voice_transcription.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/common/hex.h"
#include "platform/random.h"
#include "speech/speech.h"
#include "src/voice_transcription/base64.h"
#include "src/voice_transcription/error_codes.h"

namespace ov::voice {

// The commands' view of the state's private slots.
struct SessionAccess {
  static std::mutex& lock(VoiceTranscriptionState& s) { return s.slots_mutex_; }
  static std::optional<VoiceSession>& active(VoiceTranscriptionState& s) { return s.active_; }
  static std::optional<VoiceRunningSession>& running(VoiceTranscriptionState& s) {
    return s.running_;
  }
  static const EngineCell& engine(VoiceTranscriptionState& s) { return s.engine_; }
};

// `after_engine_check`'s view of the state's queue.
struct CheckAccess {
  // Runs the queue, and whatever joins it meanwhile, in order; then lets
  // later callers go on at once.
  static void run_waiters(VoiceTranscriptionState& s) {
    // Loops because a caller may join the queue while an earlier batch runs outside the lock.
    // Delivered is set only when a pass finds the queue empty, so a later caller can never run
    // ahead of a queued one.
    for (;;) {
      std::vector<UniqueFunction<void()>> waiters;
      {
        std::lock_guard lock(s.check_mutex_);
        if (s.check_waiters_.empty()) {
          s.check_delivered_ = true;
          return;
        }
        waiters.swap(s.check_waiters_);
      }
      // Runs outside the lock, so a waiter that calls after_engine_check again does not block on
      // check_mutex_.
      for (auto& then : waiters) then();
    }
  }

  // True when `then` was queued and the caller must start the check.
  static bool queue(VoiceTranscriptionState& s, UniqueFunction<void()>& then, bool& run_now) {
    std::lock_guard lock(s.check_mutex_);
    run_now = false;
    if (s.check_delivered_) {
      run_now = true;
      return false;
    }
    // A finished cell with no check started means voice_engine already completed through another
    // path, such as status or begin, so the queue is never used.
    if (!s.check_started_ && s.engine_.peek()) {
      // Checked already (not through a queue): nobody waits.
      s.check_started_ = true;
      s.check_delivered_ = true;
      run_now = true;
      return false;
    }
    s.check_waiters_.push_back(std::move(then));
    // exchange returns the old flag, so only the first caller to queue gets true and starts the
    // check; the rest just wait.
    return !std::exchange(s.check_started_, true);
  }
};

namespace {

constexpr std::size_t kSessionIdBytes = 16;

// Appends without letting the vector's doubling reserve more than a clip may hold.
void append_chunk(StagedBytes& staged, const StagedBytes& chunk) {
  const std::size_t needed = staged.size() + chunk.size();
  if (needed > staged.capacity()) {
    // Example: size 100,000, capacity 131,072 and a 50,000-byte chunk give needed 150,000;
    // doubling gives 262,144, cut to kMaxStagedBytes if that is smaller. The caller checked needed
    // against kMaxStagedBytes, so the result never falls below needed.
    staged.reserve(std::min(std::max(needed, staged.capacity() * 2), kMaxStagedBytes));
  }
  // The reserve above already made room, so insert does not grow the buffer by its own policy.
  staged.insert(staged.end(), chunk.begin(), chunk.end());
}

Json transcript_json(const VoiceTranscript& t) {
  Json out = Json::object();
  out["text"] = t.text;
  // A missing language is sent as JSON null, so the key is always present.
  out["language"] = t.language ? Json(*t.language) : Json(nullptr);
  out["on_device"] = true;
  return out;
}

struct PreparedFinish {
  JobInput input;
  JobObserver observer;
};

// Finish up to the hand-off: takes the session out of the active slot and
// records it as running. A refused session is gone (and wiped).
Result<PreparedFinish> prepare_finish(VoiceTranscriptionState& state,
                                      const std::string& session_id) {
  // Declared before the guard, so it is destroyed after the guard; the buffer is then wiped
  // outside slots_mutex_.
  std::optional<VoiceSession> session;  // wiped after the lock is let go
  std::lock_guard lock(SessionAccess::lock(state));
  auto& active = SessionAccess::active(state);
  if (!active || active->id != session_id) return fail(kSessionInvalid);
  // The session leaves the active slot before the checks below, so each later refusal also
  // discards it.
  session = std::move(active);
  active.reset();
  if (session->staged.empty()) return fail(kSizeInvalid);
  // Finish never runs the engine check itself: not run yet, still running or
  // failed all mean unavailable.
  std::optional<Result<EngineRef>> cell = SessionAccess::engine(state).peek();
  // Only peeks the cell; when the check has not ended, finish refuses without waiting for the
  // load.
  if (!cell || !cell->ok()) return fail(kOnDeviceUnavailable);
  EngineRef engine = cell->value();
  // Set under the same lock, so cancel can reach the job by id from this moment, through the same
  // cancel flag as the session.
  SessionAccess::running(state) = VoiceRunningSession{session_id, session->cancel, engine};
  return PreparedFinish{JobInput{std::move(session->staged), session->cancel, std::move(engine)},
                        state.job_observer};
}

// Finish after the job: clears the running slot and forms the answer.
Result<Json> complete_finish(VoiceTranscriptionState& state, const std::string& session_id,
                             Result<VoiceTranscript> outcome) {
  {
    std::lock_guard lock(SessionAccess::lock(state));
    auto& running = SessionAccess::running(state);
    // Cleared only when the slot still holds this id.
    if (running && running->id == session_id) running.reset();
  }
  // The slot is cleared for success and failure alike, so by the time done runs, a new begin is no
  // longer refused as busy.
  if (!outcome.ok()) return fail(std::move(outcome).error());
  return transcript_json(outcome.value());
}

}  // namespace

bool VoiceTranscriptionState::has_active_session() const {
  std::lock_guard lock(slots_mutex_);
  return active_.has_value();
}

bool VoiceTranscriptionState::has_running_session() const {
  std::lock_guard lock(slots_mutex_);
  return running_.has_value();
}

std::size_t VoiceTranscriptionState::staged_size() const {
  std::lock_guard lock(slots_mutex_);
  return active_ ? active_->staged.size() : 0;
}

Result<EngineRef> voice_engine(VoiceTranscriptionState& state) {
  // The resolver is asked only when the cell actually loads; a nullopt answer gives the loader no
  // directory.
  return state.engine_.get_or_load([&state] {
    std::optional<std::filesystem::path> dir;
    if (state.resource_dir_) dir = state.resource_dir_();
    return load_voice_engine(dir, state.expect_);
  });
}

void after_engine_check(VoiceTranscriptionState& state, TaskRuntime& tasks,
                        std::function<void(std::function<void()>)> deliver,
                        UniqueFunction<void()> then) {
  bool run_now = false;
  const bool start = CheckAccess::queue(state, then, run_now);
  // The check has ended and the queue is drained, so then runs at once on this thread.
  if (run_now) {
    then();
    return;
  }
  // Another caller already started the check, so then waits in the queue.
  if (!start) return;
  // deliver is copied into the task because this call returns before the check ends; queued
  // callers resume wherever deliver runs the closure.
  const bool spawned = tasks.spawn_blocking([&state, deliver]() {
    (void)voice_engine(state);
    deliver([&state]() { CheckAccess::run_waiters(state); });
  });
  if (!spawned) {
    // The runtime has shut down: check here rather than leave the queue waiting.
    (void)voice_engine(state);
    CheckAccess::run_waiters(state);
  }
}

Result<Json> voice_transcription_status(VoiceTranscriptionState& state) {
  // The first call pays for the engine load, and later calls read the stored outcome; both fields
  // follow readiness.
  const bool ready = voice_engine(state).ok();
  Json out = Json::object();
  out["available"] = ready;
  out["on_device"] = ready;
  out["requires_microphone"] = false;
  return out;
}

Result<Json> voice_transcription_begin(VoiceTranscriptionState& state) {
  {
    // Loads or reads the engine before locking, so a slow first load never holds slots_mutex_.
    Result<EngineRef> engine = voice_engine(state);
    if (!engine.ok()) return fail(std::move(engine).error());
  }
  std::lock_guard lock(SessionAccess::lock(state));
  auto& active = SessionAccess::active(state);
  // A session being fed and one being transcribed both make begin refuse.
  if (active || SessionAccess::running(state)) return fail(kBusy);
  std::array<std::uint8_t, kSessionIdBytes> bytes{};
  // 16 random bytes hex-encode to the 32-digit id; a failure of the random source is reported as
  // SESSION_INVALID.
  if (!platform::fill_random(bytes).ok()) return fail(kSessionInvalid);
  std::string id = hex_encode(bytes);
  active = VoiceSession{id, StagedBytes(), new_cancel_flag()};
  Json out = Json::object();
  out["session_id"] = std::move(id);
  return out;
}

Result<Json> voice_transcription_append(VoiceTranscriptionState& state,
                                        const std::string& session_id, const std::string& data) {
  // The text length is checked before decoding, so oversized text is refused without decoding it.
  if (data.size() > kMaxChunkText) return fail(kSizeInvalid);
  // Decoded before the lock; the chunk is itself a StagedBytes, so its block is wiped when freed.
  std::optional<StagedBytes> chunk = decode_base64_canonical(data);
  if (!chunk) return fail(kAudioCorrupt);
  if (chunk->empty() || chunk->size() > kMaxChunkBytes) return fail(kSizeInvalid);

  std::lock_guard lock(SessionAccess::lock(state));
  auto& active = SessionAccess::active(state);
  if (!active || active->id != session_id) return fail(kSessionInvalid);
  // A chunk that would pass kMaxStagedBytes is refused whole; nothing of it is kept, and the
  // session stays open.
  if (active->staged.size() + chunk->size() > kMaxStagedBytes) return fail(kSizeInvalid);
  append_chunk(active->staged, *chunk);
  return Json(nullptr);
}

Result<Json> voice_transcription_cancel(VoiceTranscriptionState& state,
                                        const std::string& session_id) {
  // Declared before the guard, so the session's buffer is wiped after slots_mutex_ is released.
  std::optional<VoiceSession> released;  // wiped after the lock is let go
  std::lock_guard lock(SessionAccess::lock(state));
  auto& active = SessionAccess::active(state);
  auto& running = SessionAccess::running(state);
  // A fed session is removed at once. A running one keeps its slot until complete_finish clears
  // it, and here it only gets its flags set.
  if (active && active->id == session_id) {
    released = std::move(active);
    active.reset();
    released->cancel->store(true, std::memory_order_relaxed);
  } else if (running && running->id == session_id) {
    running->cancel->store(true, std::memory_order_relaxed);
    // Only the abort flag: the job may hold the model lock for minutes.
    asr_context_cancel(running->engine->context());
  }
  return Json(nullptr);
}

void VoiceTranscriptionState::stop() {
  // The ids are copied out first because cancel takes slots_mutex_ itself, and std::mutex is not
  // recursive.
  std::vector<std::string> ids;
  {
    std::lock_guard lock(slots_mutex_);
    if (active_) ids.push_back(active_->id);
    if (running_) ids.push_back(running_->id);
  }
  for (const std::string& id : ids) (void)voice_transcription_cancel(*this, id);
}

void voice_transcription_finish(VoiceTranscriptionState& state, std::string session_id,
                                FinishDone done, TaskRuntime& tasks) {
  // A refusal calls done synchronously, before any task is spawned.
  Result<PreparedFinish> prepared = prepare_finish(state, session_id);
  if (!prepared.ok()) {
    done(fail(std::move(prepared).error()));
    return;
  }
  PreparedFinish work = std::move(prepared).value();
  tasks.spawn_blocking_then<Result<VoiceTranscript>>(
      [work = std::move(work)]() mutable {
        // The observer pointer stays valid because work lives inside this lambda for as long as
        // the job runs.
        return run_voice_transcription(std::move(work.input), &work.observer);
      },
      [&state, id = std::move(session_id),
       done = std::move(done)](std::optional<Result<VoiceTranscript>> outcome) mutable {
        // No outcome: the runtime dropped the job before it ran.
        done(complete_finish(state, id, outcome ? std::move(*outcome) : fail(kNativeError)));
      });
}

Result<Json> voice_transcription_finish_blocking(VoiceTranscriptionState& state,
                                                 const std::string& session_id) {
  // OV_TRY hands back prepare_finish's refusal as is.
  OV_TRY(PreparedFinish work, prepare_finish(state, session_id));
  // Runs on this thread; cancel from another thread still reaches the job through the running slot
  // that prepare_finish recorded.
  Result<VoiceTranscript> outcome = run_voice_transcription(std::move(work.input), &work.observer);
  return complete_finish(state, session_id, std::move(outcome));
}

}  // namespace ov::voice
