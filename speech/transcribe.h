// The full transcription behind asr_context_transcribe, with the options the
// flat interface does not expose (initial prompt, segments JSON), for C++
// callers in the client, its tests and benchmarks.
#pragma once

#include <cstdint>

#include "speech/speech.h"

extern "C" {

// Greedy pass over the whole clip, then the refinement pass (refine.h).
// `language` and `prompt` may be null; each out-pointer may be null and is set
// to null first. On result 0 the text, the detected language (empty when
// none) and the segments JSON (segments_json.h) are malloc'd strings for
// asr_string_free. Returns 0 text, 1 no text, 2 aborted, -1 error.
int32_t asr_transcribe_full(asr_context* context, const float* samples, int32_t sample_count,
                            int32_t threads, const char* language, const char* prompt,
                            char** text_out, char** language_out, char** segments_json_out);

}  // extern "C"

namespace ov::speech {

inline constexpr int32_t kMaxTranscribeSamples = 14400000;  // 900 s at 16 kHz

struct TranscribeOptions {
  bool refine = true;  // false: the greedy pass only (benchmarks)
};

int32_t transcribe_full(asr_context* context, const float* samples, int32_t sample_count,
                        int32_t threads, const char* language, const char* prompt, char** text_out,
                        char** language_out, char** segments_json_out,
                        const TranscribeOptions& options);

// Threads for a transcription: the processors the process may run on, at
// most 4.
int32_t transcription_threads();

}  // namespace ov::speech
