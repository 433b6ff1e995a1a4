/*
 * Finds the least confident stretch of each segment, re-decodes a padded audio window around it
 * through a RefinementDecoder, and swaps in the new tokens when the new reading is clearly better.
 * refine_spans drives the steps in order: find_low_confidence_spans, refinement_window, decode,
 * tokens_within, accept_reading and replace_span. The chosen spans never overlap, so one
 * replacement cannot disturb another. Token membership in a span is always judged by the token's
 * midpoint.
 */
#include "speech/refine.h"

#include <algorithm>

namespace ov::speech {
namespace {

// This single midpoint test decides the old tokens, the fresh tokens and the removed tokens alike,
// so those three sets stay consistent. Both ends are inclusive.
bool within(const Token& t, const Span& span) {
  const int64_t mid = midpoint(t);
  return mid >= span.start && mid <= span.end;
}

// A stable sort keeps the existing order of tokens that share a start time.
void sort_by_start(std::vector<Token>& tokens) {
  std::stable_sort(tokens.begin(), tokens.end(),
                   [](const Token& a, const Token& b) { return a.start < b.start; });
}

// The run of consecutive unsure tokens with the lowest confidence, or (for a
// segment that is probably not speech) all of its tokens.
struct Run {
  size_t first = 0;
  size_t last = 0;  // inclusive
  float confidence = -1.0f;
  bool found = false;
};

// A run is a maximal stretch of tokens with a valid p below kLowTokenProbability; a token without
// a valid p breaks the run. The starting confidence of 2 lies above any mean in 0..1, so the first
// scored run always replaces it.
Run lowest_run(const Segment& seg) {
  Run best;
  best.confidence = 2.0f;
  const auto& tokens = seg.tokens;
  size_t i = 0;
  while (i < tokens.size()) {
    if (!is_probability(tokens[i].p) || tokens[i].p >= kLowTokenProbability) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < tokens.size() && is_probability(tokens[j + 1].p) &&
           tokens[j + 1].p < kLowTokenProbability) {
      ++j;
    }
    const float c = tokens_confidence(tokens.data() + i, tokens.data() + j + 1);
    if (c >= 0.0f && c < best.confidence) {
      best = Run{i, j, c, true};
    }
    i = j + 1;
  }
  // tokens.size() - 1 relies on the caller having skipped segments without tokens.
  if (!best.found && seg.no_speech >= kNoSpeechWholeSegment && !seg.text.empty()) {
    best = Run{0, tokens.size() - 1, tokens_confidence(tokens), true};
  }
  return best;
}

}  // namespace

std::vector<Span> find_low_confidence_spans(const std::vector<Segment>& segments,
                                            int64_t sample_count) {
  const int64_t audio_ms = audio_length_ms(sample_count);
  std::vector<Span> candidates;
  for (size_t s = 0; s < segments.size(); ++s) {
    const Segment& seg = segments[s];
    if (seg.tokens.empty() || seg.start >= seg.end) continue;
    const Run run = lowest_run(seg);
    // A whole-segment fallback whose tokens carry no valid p scores -1 and is dropped here.
    if (!run.found || run.confidence < 0.0f) continue;
    int64_t start = seg.tokens[run.first].start;
    int64_t end = seg.tokens[run.last].end;
    if (start >= end) continue;
    // An overlong span is recentred to kMaxSpanMs around its middle. Were the limit 4000, the span
    // 1000..9000 would become 3000..7000.
    if (end - start > kMaxSpanMs) {
      const int64_t middle = start + (end - start) / 2;
      start = std::max<int64_t>(0, middle - kMaxSpanMs / 2);
      end = start + kMaxSpanMs;
    }
    start = std::clamp<int64_t>(start, 0, audio_ms);
    end = std::clamp<int64_t>(end, start, audio_ms);
    if (start < end) candidates.push_back(Span{s, start, end, run.confidence});
  }
  // A stable ascending sort lets the worst spans claim time first. Overlap uses half-open
  // intervals, so spans that only touch may both be chosen.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Span& a, const Span& b) { return a.confidence < b.confidence; });
  std::vector<Span> chosen;
  for (const Span& c : candidates) {
    const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const Span& t) {
      return c.start < t.end && t.start < c.end;
    });
    if (overlaps) continue;
    chosen.push_back(c);
    if (chosen.size() == kMaxRefinedSpans) break;
  }
  return chosen;
}

// The start is floored to 10 ms and the length rounded up to 10 ms, then capped. Example: start
// 1234 and end 2005 give offset 1230, length 775 and duration 780.
std::optional<Window> refinement_window(const Span& span, int64_t audio_ms) {
  const int64_t start = std::max<int64_t>(0, span.start - kWindowPaddingMs);
  const int64_t end = std::min(audio_ms, span.end + kWindowPaddingMs);
  Window w;
  w.offset_ms = start - start % 10;
  const int64_t length = end - w.offset_ms;
  w.duration_ms = std::min(kMaxWindowMs, (length + 9) / 10 * 10);
  if (w.duration_ms < kMinWindowMs) return std::nullopt;
  return w;
}

// All segments of the re-decode are searched, because the window may segment the audio
// differently. The test assumes the decoder reports times on the same absolute timeline as the
// span.
std::vector<Token> tokens_within(const std::vector<Segment>& segments, const Span& span) {
  std::vector<Token> out;
  for (const auto& seg : segments) {
    for (const auto& t : seg.tokens) {
      if (within(t, span)) out.push_back(t);
    }
  }
  sort_by_start(out);
  return out;
}

bool accept_reading(const std::string& old_text, float old_confidence, const std::string& new_text,
                    float new_confidence) {
  // old_confidence must be valid, and the new reading must reach both an absolute floor and a
  // margin over the old one.
  return !new_text.empty() && new_text != old_text && !is_repetitive(new_text) &&
         old_confidence >= 0.0f && new_confidence >= kMinNewConfidence &&
         new_confidence >= old_confidence + kMinConfidenceGain;
}

void replace_span(Segment& segment, const Span& span, std::vector<Token> replacement) {
  std::vector<Token> kept;
  for (auto& t : segment.tokens) {
    if (!within(t, span)) kept.push_back(std::move(t));
  }
  for (auto& t : replacement) kept.push_back(std::move(t));
  sort_by_start(kept);
  segment.tokens = std::move(kept);
  // The text is rebuilt from the tokens, so it may differ in spacing from whisper.cpp's original
  // text.
  segment.text = join_tokens(segment.tokens);
}

RefinementStats refine_spans(std::vector<Segment>& segments, int64_t sample_count,
                             RefinementDecoder& decoder) {
  RefinementStats stats;
  const int64_t audio_ms = audio_length_ms(sample_count);
  const std::vector<Span> spans = find_low_confidence_spans(segments, sample_count);
  for (const Span& span : spans) {
    // Abort is checked both before and after the decode. A missing window or a failed decode
    // leaves the segment unchanged, and attempts counts only spans that had a window.
    if (decoder.aborted()) break;
    const auto window = refinement_window(span, audio_ms);
    if (!window) continue;
    ++stats.attempts;
    std::vector<Segment> run;
    const bool ok = decoder.decode(*window, &run);
    if (decoder.aborted()) break;
    if (!ok) continue;

    std::vector<Token> fresh = tokens_within(run, span);
    Segment& seg = segments[span.segment];
    std::vector<Token> old;
    for (const auto& t : seg.tokens) {
      if (within(t, span)) old.push_back(t);
    }
    // Collapsing white space before comparing means a spacing-only difference counts as unchanged
    // and is rejected.
    const std::string old_text = collapse_whitespace(join_tokens(old));
    const std::string new_text = collapse_whitespace(join_tokens(fresh));
    if (!accept_reading(old_text, tokens_confidence(old), new_text, tokens_confidence(fresh))) {
      continue;
    }
    replace_span(seg, span, std::move(fresh));
    ++stats.replacements;
  }
  return stats;
}

}  // namespace ov::speech
