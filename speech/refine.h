// The refinement pass: after the greedy pass, find at most two stretches where
// the decoder was unsure, decode each again with beam search over a short
// window, and take the second reading only when it is clearly more confident
// and not a repetition loop. The decoding itself sits behind
// RefinementDecoder, so the pass runs on synthetic records in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/records.h"

namespace ov::speech {

inline constexpr float kLowTokenProbability = 0.55f;  // tokens below this form runs
inline constexpr float kNoSpeechWholeSegment = 0.62f;
inline constexpr int64_t kMaxSpanMs = 7400;
inline constexpr int64_t kWindowPaddingMs = 300;
inline constexpr int64_t kMaxWindowMs = 8000;
inline constexpr int64_t kMinWindowMs = 100;
inline constexpr size_t kMaxRefinedSpans = 2;
inline constexpr float kMinNewConfidence = 0.45f;
inline constexpr float kMinConfidenceGain = 0.05f;

// Low-confidence spans, lowest confidence first, at most two, not overlapping.
std::vector<Span> find_low_confidence_spans(const std::vector<Segment>& segments,
                                            int64_t sample_count);

// The audio a span is decoded again over, in whole 10 ms steps.
struct Window {
  int64_t offset_ms = 0;
  int64_t duration_ms = 0;
};
// The span padded by 300 ms on both sides within the clip; offset rounded down
// and duration up to 10 ms, at most 8 s. Empty when under 100 ms.
std::optional<Window> refinement_window(const Span& span, int64_t audio_ms);

// Tokens of `segments` whose midpoint lies within the span (both ends
// included), stably sorted by start.
std::vector<Token> tokens_within(const std::vector<Segment>& segments, const Span& span);

// The acceptance rule for a second reading of a span.
bool accept_reading(const std::string& old_text, float old_confidence, const std::string& new_text,
                    float new_confidence);

// Replaces the span's tokens in its segment by `replacement`; the text
// becomes the join of the tokens. Start, end and no-speech probability stay.
void replace_span(Segment& segment, const Span& span, std::vector<Token> replacement);

class RefinementDecoder {
 public:
  virtual ~RefinementDecoder() = default;
  // Whether the caller asked the transcription to stop.
  virtual bool aborted() const = 0;
  // Decodes the window (beam search); false when the decoder failed.
  // Times in `out` are on the time line of the whole clip.
  virtual bool decode(const Window& window, std::vector<Segment>* out) = 0;
};

struct RefinementStats {
  int attempts = 0;
  int replacements = 0;
};

// Runs the pass over `segments` in place.
RefinementStats refine_spans(std::vector<Segment>& segments, int64_t sample_count,
                             RefinementDecoder& decoder);

}  // namespace ov::speech
