// Speech contexts over whisper.cpp: the context half of the flat interface
// (speech.h) and the full transcription with its refinement pass.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/thread_priority.h"
#include "speech/log.h"
#include "speech/records.h"
#include "speech/refine.h"
#include "speech/segments_json.h"
#include "speech/speech.h"
#include "speech/transcribe.h"
#include "whisper.h"

#ifndef OV_ASR_RUNTIME_ID
#error "OV_ASR_RUNTIME_ID is set by speech/CMakeLists.txt"
#endif

struct asr_context {
  whisper_context* whisper = nullptr;  // null after free
  std::atomic<bool> abort{false};      // relaxed loads and stores
  std::mutex mutex;  // held by reset_abort, the whole of a transcription, and free
};

namespace {

// The abort callback of every whisper.cpp run: stop when the handle is gone
// or its abort flag is set.
bool asr_abort_callback(void* user_data) {
  const auto* ctx = static_cast<const asr_context*>(user_data);
  return ctx == nullptr || ctx->abort.load(std::memory_order_relaxed);
}

bool aborted(const asr_context* ctx) { return ctx->abort.load(std::memory_order_relaxed); }

// whisper.cpp's result of the last run on the context, through the view the
// collection reads.
class WhisperResult final : public ov::speech::DecoderResult {
 public:
  explicit WhisperResult(whisper_context* ctx) : ctx_(ctx) {}
  int n_segments() const override { return whisper_full_n_segments(ctx_); }
  const char* segment_text(int s) const override { return whisper_full_get_segment_text(ctx_, s); }
  int64_t segment_t0(int s) const override { return whisper_full_get_segment_t0(ctx_, s); }
  int64_t segment_t1(int s) const override { return whisper_full_get_segment_t1(ctx_, s); }
  float segment_no_speech_prob(int s) const override {
    return whisper_full_get_segment_no_speech_prob(ctx_, s);
  }
  int n_tokens(int s) const override { return whisper_full_n_tokens(ctx_, s); }
  const char* token_text(int s, int t) const override {
    return whisper_full_get_token_text(ctx_, s, t);
  }
  float token_p(int s, int t) const override { return whisper_full_get_token_p(ctx_, s, t); }
  int64_t token_t0(int s, int t) const override {
    return whisper_full_get_token_data(ctx_, s, t).t0;
  }
  int64_t token_t1(int s, int t) const override {
    return whisper_full_get_token_data(ctx_, s, t).t1;
  }

 private:
  whisper_context* ctx_;
};

// The settings every run shares (pass 1 and refinement).
void common_params(whisper_full_params& p, asr_context* ctx, int32_t threads,
                   const std::string& language, const std::string& prompt) {
  p.n_threads = std::max<int32_t>(1, threads);
  p.offset_ms = 0;
  p.translate = false;
  p.no_context = true;
  p.single_segment = false;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.token_timestamps = true;
  p.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
  p.carry_initial_prompt = false;
  p.language = language.c_str();
  p.detect_language = false;
  p.abort_callback = asr_abort_callback;
  p.abort_callback_user_data = ctx;
}

// Beam-search runs over a window of the same samples.
class WhisperRefiner final : public ov::speech::RefinementDecoder {
 public:
  WhisperRefiner(asr_context* ctx, const float* samples, int32_t count, int32_t threads,
                 const std::string& language, const std::string& prompt)
      : ctx_(ctx),
        samples_(samples),
        count_(count),
        threads_(threads),
        language_(language),
        prompt_(prompt) {}

  bool aborted() const override { return ::aborted(ctx_); }

  bool decode(const ov::speech::Window& window, std::vector<ov::speech::Segment>* out) override {
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    common_params(p, ctx_, threads_, language_, prompt_);
    p.offset_ms = static_cast<int>(window.offset_ms);
    p.duration_ms = static_cast<int>(window.duration_ms);
    if (whisper_full(ctx_->whisper, p, samples_, count_) != 0) return false;
    *out = ov::speech::collect_segments(WhisperResult(ctx_->whisper));
    return true;
  }

 private:
  asr_context* ctx_;
  const float* samples_;
  int32_t count_;
  int32_t threads_;
  const std::string& language_;
  const std::string& prompt_;
};

char* copy_string(const std::string& s) {
  auto* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out != nullptr) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Steps from taking the mutex on; the caller has checked the arguments.
int32_t transcribe_locked(asr_context* ctx, const float* samples, int32_t count, int32_t threads,
                          const char* language, const char* prompt, char** text_out,
                          char** language_out, char** json_out,
                          const ov::speech::TranscribeOptions& options) {
  if (aborted(ctx)) return 2;

  std::string lang = ov::speech::normalize_language(language);
  // A code whisper.cpp does not know would give it a broken task prompt.
  if (lang != "auto" && whisper_lang_id(lang.c_str()) < 0) lang = "auto";
  const std::string prompt_text = ov::speech::normalize_prompt(prompt);
  const int32_t n_threads = std::max<int32_t>(1, threads);

  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  common_params(p, ctx, n_threads, lang, prompt_text);
  whisper_reset_timings(ctx->whisper);
  const int rc = whisper_full(ctx->whisper, p, samples, count);
  if (ov::speech::log::live_level() <= ov::speech::log::Level::kInfo) {
    whisper_print_timings(ctx->whisper);
  }
  if (aborted(ctx)) return 2;
  if (rc != 0) return -1;

  const int lang_id = whisper_full_lang_id(ctx->whisper);
  const char* lang_str = lang_id >= 0 ? whisper_lang_str(lang_id) : nullptr;
  const std::string detected = lang_str != nullptr ? lang_str : "";
  const std::string refine_lang = (lang == "auto" && !detected.empty())
                                      ? ov::speech::normalize_language(detected.c_str())
                                      : lang;

  std::vector<ov::speech::Segment> segments =
      ov::speech::collect_segments(WhisperResult(ctx->whisper));
  ov::speech::RefinementStats stats;
  if (options.refine) {
    WhisperRefiner refiner(ctx, samples, count, n_threads, refine_lang, prompt_text);
    stats = ov::speech::refine_spans(segments, count, refiner);
  }
  if (aborted(ctx)) return 2;

  std::string text;
  for (const auto& seg : segments) text += seg.text;
  if (text.empty()) return 1;

  char* text_copy = copy_string(text);
  char* lang_copy = language_out != nullptr ? copy_string(detected) : nullptr;
  char* json_copy =
      json_out != nullptr
          ? copy_string(ov::speech::segments_to_json(segments, stats.attempts, stats.replacements))
          : nullptr;
  if (text_copy == nullptr || (language_out != nullptr && lang_copy == nullptr) ||
      (json_out != nullptr && json_copy == nullptr)) {
    std::free(text_copy);
    std::free(lang_copy);
    std::free(json_copy);
    return -1;
  }
  if (text_out != nullptr) {
    *text_out = text_copy;
  } else {
    std::free(text_copy);
  }
  if (language_out != nullptr) *language_out = lang_copy;
  if (json_out != nullptr) *json_out = json_copy;
  return 0;
}

}  // namespace

namespace ov::speech {

int32_t transcribe_full(asr_context* ctx, const float* samples, int32_t count, int32_t threads,
                        const char* language, const char* prompt, char** text_out,
                        char** language_out, char** json_out, const TranscribeOptions& options) {
  if (text_out != nullptr) *text_out = nullptr;
  if (language_out != nullptr) *language_out = nullptr;
  if (json_out != nullptr) *json_out = nullptr;
  if (ctx == nullptr || ctx->whisper == nullptr || samples == nullptr || count < 1 ||
      count > kMaxTranscribeSamples) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(ctx->mutex);
  const std::uint64_t log_since = log::mark();
  int32_t rc = -1;
  try {
    rc = transcribe_locked(ctx, samples, count, threads, language, prompt, text_out, language_out,
                           json_out, options);
  } catch (...) {
    // whisper.cpp throws on allocation failures and some malformed states;
    // nothing crosses the flat interface.
    rc = -1;
  }
  if (rc == -1) log::report_since(log_since, "transcription failed");
  return rc;
}

int32_t transcription_threads() {
  return static_cast<int32_t>(std::min(platform::usable_processors(), 4u));
}

}  // namespace ov::speech

extern "C" {

const char* asr_runtime_id(void) { return OV_ASR_RUNTIME_ID; }

asr_context* asr_context_create(const char* model_path) {
  if (model_path == nullptr || model_path[0] == '\0') return nullptr;
  ov::speech::log::install();
  const std::uint64_t log_since = ov::speech::log::mark();
  whisper_context* w = nullptr;
  try {
    whisper_context_params cp = whisper_context_default_params();
    cp.use_gpu = false;
    w = whisper_init_from_file_with_params(model_path, cp);
  } catch (...) {
    w = nullptr;
  }
  if (w == nullptr) {
    ov::speech::log::report_since(log_since, "the speech model did not load");
    return nullptr;
  }
  auto* ctx = new (std::nothrow) asr_context;
  if (ctx == nullptr) {
    whisper_free(w);
    return nullptr;
  }
  ctx->whisper = w;
  return ctx;
}

void asr_context_reset_abort(asr_context* ctx) {
  if (ctx == nullptr) return;
  std::lock_guard<std::mutex> lock(ctx->mutex);
  ctx->abort.store(false, std::memory_order_relaxed);
}

int32_t asr_context_transcribe(asr_context* ctx, const float* samples, int32_t sample_count,
                               int32_t threads, const char* language, char** text_out,
                               char** language_out) {
  return asr_transcribe_full(ctx, samples, sample_count, threads, language, nullptr, text_out,
                             language_out, nullptr);
}

int32_t asr_transcribe_full(asr_context* ctx, const float* samples, int32_t sample_count,
                            int32_t threads, const char* language, const char* prompt,
                            char** text_out, char** language_out, char** segments_json_out) {
  return ov::speech::transcribe_full(ctx, samples, sample_count, threads, language, prompt,
                                     text_out, language_out, segments_json_out,
                                     ov::speech::TranscribeOptions{});
}

void asr_context_cancel(asr_context* ctx) {
  if (ctx == nullptr) return;
  ctx->abort.store(true, std::memory_order_relaxed);
}

void asr_string_free(char* text) { std::free(text); }

void asr_context_free(asr_context* ctx) {
  if (ctx == nullptr) return;
  ctx->abort.store(true, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (ctx->whisper != nullptr) {
      whisper_free(ctx->whisper);
      ctx->whisper = nullptr;
    }
  }
  delete ctx;
}

}  // extern "C"
