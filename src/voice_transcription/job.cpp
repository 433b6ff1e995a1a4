#include "src/voice_transcription/job.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/common/panic.h"
#include "platform/thread_priority.h"
#include "speech/speech.h"
#include "speech/transcribe.h"
#include "src/voice_transcription/audio_decoder.h"
#include "src/voice_transcription/error_codes.h"
#include "src/voice_transcription/text.h"

namespace ov::voice {
namespace {

struct RuntimeString {
  char* text = nullptr;
  ~RuntimeString() { asr_string_free(text); }
  std::string read() const { return text == nullptr ? std::string() : utf8_lossy_trimmed(text); }
};

bool is_set(const CancelFlag& flag) { return flag && flag->load(std::memory_order_relaxed); }

// whisper.cpp's computing threads spin between the steps of a clip at full
// speed; at the normal priority they keep the processors from the window's
// thread and from the threads whose locks it waits on, and the window stops
// for a tenth of a second and more. So the transcription runs on a thread of
// its own that first lowers its priority: the computing threads it starts
// inherit the lower one and end with it, and the calling thread (a pooled one)
// keeps its own, which it could not get back. Without a thread to spare the
// work runs here, at the caller's priority.
template <typename Work>
void run_below_normal_priority(Work&& work) {
  std::thread runner;
  try {
    runner = std::thread([&work] {
      install_signal_stack();
      set_current_thread_name("ov-transcribe");
      (void)platform::lower_current_thread_priority();
      work();
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  runner.join();
}

Result<VoiceTranscript> transcribe(const std::vector<float>& samples, const JobInput& input,
                                   const JobObserver* observer) {
  if (!input.engine || input.engine->context() == nullptr) return fail(kNativeError);
  asr_context* context = input.engine->context();
  std::lock_guard model_lock(input.engine->model_lock());
  if (is_set(input.cancel)) return fail(kCancelled);
  asr_context_reset_abort(context);
  // A cancel between the first look and the reset had its abort cleared by
  // the reset; look again and pass it on.
  if (is_set(input.cancel)) {
    asr_context_cancel(context);
    return fail(kCancelled);
  }

  RuntimeString text;
  RuntimeString language;
  std::int32_t rc = -1;
  run_below_normal_priority([&] {
    if (observer != nullptr && observer->on_transcribe) observer->on_transcribe();
    rc = asr_context_transcribe(context, samples.data(), static_cast<std::int32_t>(samples.size()),
                                ov::speech::transcription_threads(), nullptr, &text.text,
                                &language.text);
  });
  const std::string transcript = text.read();
  const std::string detected = language.read();

  if (rc == 2 || is_set(input.cancel)) return fail(kCancelled);
  if (rc == 0) {
    if (transcript.empty()) return fail(kNoMatch);
    VoiceTranscript out;
    out.text = transcript;
    if (!detected.empty()) out.language = detected;
    return out;
  }
  if (rc == 1) return fail(kNoMatch);
  return fail(kNativeError);
}

}  // namespace

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

Result<VoiceTranscript> run_voice_transcription(JobInput input, const JobObserver* observer) {
  // `input` (and with it the staged bytes, wiped as they are freed) lives until
  // this function returns, whatever the outcome.
  if (input.staged.empty() || input.staged.size() > kMaxStagedBytes) return fail(kSizeInvalid);

  DecodeOptions options;
  options.cancel = input.cancel.get();
  if (observer != nullptr) options.on_packet = observer->on_packet;
  OV_TRY(std::vector<float> samples, decode_to_16k_mono(input.staged, options));
  if (observer != nullptr && observer->on_decoded) observer->on_decoded(samples.size());
  if (samples.empty() || samples.size() > kMaxClipSamples) return fail(kPcmInvalid);

  return transcribe(samples, input, observer);
}

}  // namespace ov::voice
