// The refinement pass on synthetic segment and token records: which spans
// are chosen, the windows decoded again, the acceptance rule and the
// replacement, with a scripted decoder in place of whisper.cpp.
#include "speech/refine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ov::speech::Segment;
using ov::speech::Span;
using ov::speech::Token;
using ov::speech::Window;

constexpr int64_t kTenSeconds = 160000;  // samples

// A segment of one-second tokens starting at `start_ms`, one per probability.
Segment segment_of(int64_t start_ms, const std::vector<float>& ps, float no_speech = 0.0f,
                   int64_t token_ms = 1000) {
  Segment s;
  s.start = start_ms;
  s.no_speech = no_speech;
  int64_t t = start_ms;
  for (size_t i = 0; i < ps.size(); ++i) {
    s.tokens.push_back({" w" + std::to_string(start_ms / 1000 + i), t, t + token_ms, ps[i]});
    t += token_ms;
  }
  s.end = t;
  s.text = ov::speech::join_tokens(s.tokens);
  return s;
}

TEST(SpanChoice, ConfidentSegmentGivesNoSpanUnlessProbablyNotSpeech) {
  EXPECT_TRUE(
      ov::speech::find_low_confidence_spans({segment_of(0, {0.9f, 0.9f, 0.9f})}, kTenSeconds)
          .empty());
  const auto spans = ov::speech::find_low_confidence_spans(
      {segment_of(0, {0.9f, 0.9f, 0.9f}, 0.62f)}, kTenSeconds);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 0);
  EXPECT_EQ(spans[0].end, 3000);
  EXPECT_NEAR(spans[0].confidence, 0.9f, 1e-6f);

  Segment empty_text = segment_of(0, {0.9f}, 0.9f);
  empty_text.text.clear();
  EXPECT_TRUE(ov::speech::find_low_confidence_spans({empty_text}, kTenSeconds).empty());
  // Probably not speech, but no token has a probability: no confidence, no span.
  EXPECT_TRUE(
      ov::speech::find_low_confidence_spans({segment_of(0, {-1.0f}, 0.9f)}, kTenSeconds).empty());
}

TEST(SpanChoice, LowestRunOfUnsureTokensWins) {
  // Runs: [0.5, 0.4] (0.447) and [0.3] (0.3); 0.55 itself is not unsure, and a
  // token without a probability ends a run.
  const Segment seg = segment_of(0, {0.5f, 0.4f, 0.55f, 0.3f, -1.0f, 0.5f});
  const auto spans = ov::speech::find_low_confidence_spans({seg}, kTenSeconds);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].segment, 0u);
  EXPECT_EQ(spans[0].start, 3000);
  EXPECT_EQ(spans[0].end, 4000);
  EXPECT_FLOAT_EQ(spans[0].confidence, 0.3f);

  // Equal confidence: the earlier run stays.
  const auto tie =
      ov::speech::find_low_confidence_spans({segment_of(0, {0.4f, 0.9f, 0.4f})}, kTenSeconds);
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].start, 0);
}

TEST(SpanChoice, LongRunIsCutAroundItsMiddle) {
  // A 10 s run from 1 s to 11 s: middle 6 s, so 2,300..9,700 ms.
  const auto spans = ov::speech::find_low_confidence_spans(
      {segment_of(1000, std::vector<float>(10, 0.3f))}, 2 * kTenSeconds);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 2300);
  EXPECT_EQ(spans[0].end, 9700);
}

TEST(SpanChoice, SpanIsClampedToTheClip) {
  // Tokens run to 6 s, the clip has 5.5 s.
  const auto spans = ov::speech::find_low_confidence_spans(
      {segment_of(0, {0.9f, 0.9f, 0.9f, 0.9f, 0.3f, 0.3f})}, 88000);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 4000);
  EXPECT_EQ(spans[0].end, 5500);
  // Entirely past the end: nothing.
  EXPECT_TRUE(ov::speech::find_low_confidence_spans({segment_of(0, {0.9f, 0.3f})}, 16000).empty());
}

TEST(SpanChoice, SegmentsWithoutTokensOrTimeAreSkipped) {
  Segment no_time = segment_of(0, {0.3f});
  no_time.end = no_time.start;
  Segment no_tokens = segment_of(0, {});
  no_tokens.end = 1000;
  no_tokens.no_speech = 0.9f;
  Segment zero_length = segment_of(0, {0.3f}, 0.0f, 0);  // token start == end
  EXPECT_TRUE(ov::speech::find_low_confidence_spans({no_time, no_tokens, zero_length}, kTenSeconds)
                  .empty());
}

TEST(SpanChoice, TwoLowestThatDoNotOverlap) {
  // Three separate spans: confidences 0.5, 0.2, 0.3 -> the 0.2 and 0.3 ones.
  const std::vector<Segment> three = {segment_of(0, {0.5f}), segment_of(2000, {0.2f}),
                                      segment_of(4000, {0.3f})};
  auto spans = ov::speech::find_low_confidence_spans(three, kTenSeconds);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].segment, 1u);
  EXPECT_EQ(spans[1].segment, 2u);

  // The two lowest overlap: the lowest and the next one that does not.
  std::vector<Segment> overlapping = {segment_of(0, {0.5f}), segment_of(2000, {0.2f}),
                                      segment_of(2500, {0.3f}, 0.0f, 1000)};
  spans = ov::speech::find_low_confidence_spans(overlapping, kTenSeconds);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].segment, 1u);
  EXPECT_EQ(spans[1].segment, 0u);

  // Touching spans (one ends where the next starts) do not overlap.
  spans = ov::speech::find_low_confidence_spans({segment_of(0, {0.2f}), segment_of(1000, {0.3f})},
                                                kTenSeconds);
  EXPECT_EQ(spans.size(), 2u);
}

TEST(RefinementWindow, PaddedRoundedAndBounded) {
  struct Case {
    int64_t start, end, audio_ms;
    bool present;
    int64_t offset, duration;
  };
  for (const Case& c : {
           Case{20, 100, 120, true, 0, 120},          // 120 ms clip
           Case{20, 80, 90, false, 0, 0},             // 90 ms clip: under 100 ms
           Case{1234, 2345, 10000, true, 930, 1720},  // 934 -> 930, 2,645 - 930 -> 1,720
           Case{1005, 8405, 20000, true, 700, 8000},  // 8,005 -> 8,010, at most 8,000
           Case{9800, 9990, 10000, true, 9500, 500},  // the end stops at the clip
           Case{0, 50, 10000, true, 0, 350},
       }) {
    const auto w = ov::speech::refinement_window(Span{0, c.start, c.end, 0.3f}, c.audio_ms);
    ASSERT_EQ(w.has_value(), c.present) << c.start << ".." << c.end;
    if (!w) continue;
    EXPECT_EQ(w->offset_ms, c.offset) << c.start << ".." << c.end;
    EXPECT_EQ(w->duration_ms, c.duration) << c.start << ".." << c.end;
  }
}

TEST(Acceptance, ClearlyMoreConfidentAndNotALoop) {
  struct Case {
    const char* old_text;
    float old_conf;
    const char* new_text;
    float new_conf;
    bool accepted;
  };
  for (const Case& c : {
           Case{"a cat", 0.60f, "a hat", 0.70f, true},
           Case{"a cat", 0.60f, "a hat", 0.62f, false},  // gain under 0.05
           Case{"a cat", 0.10f, "a hat", 0.44f, false},  // never under 0.45
           Case{"a cat", 0.10f, "a hat", 0.45f, true},
           Case{"a cat", -1.0f, "a hat", 0.99f, false},  // no old probability
           Case{"a cat", 0.30f, "a cat", 0.90f, false},  // same reading
           Case{"a cat", 0.30f, "", 0.90f, false},
           Case{"a cat", 0.30f, "no no no", 0.90f, false},
           Case{"a cat", 0.30f, "yes sir yes sir yes sir", 0.90f, false},
           Case{"a cat", 0.30f, "yes sir yes sir", 0.90f, true},
       }) {
    EXPECT_EQ(ov::speech::accept_reading(c.old_text, c.old_conf, c.new_text, c.new_conf),
              c.accepted)
        << c.new_text << " " << c.new_conf;
  }
}

// Answers each decode with the next scripted result.
class ScriptedDecoder final : public ov::speech::RefinementDecoder {
 public:
  struct Reply {
    bool ok = true;
    std::vector<Segment> segments;
    bool abort_after = false;
  };
  std::vector<Reply> replies;
  std::vector<Window> windows;
  bool abort = false;

  bool aborted() const override { return abort; }
  bool decode(const Window& w, std::vector<Segment>* out) override {
    windows.push_back(w);
    const Reply& r = replies.at(windows.size() - 1);
    *out = r.segments;
    if (r.abort_after) abort = true;
    return r.ok;
  }
};

// A run's segment holding the given tokens.
Segment run_of(std::vector<Token> tokens) {
  Segment s;
  s.tokens = std::move(tokens);
  s.start = s.tokens.empty() ? 0 : s.tokens.front().start;
  s.end = s.tokens.empty() ? 0 : s.tokens.back().end;
  s.text = ov::speech::join_tokens(s.tokens);
  return s;
}

TEST(Refinement, ReplacesTheSpanWithTheBetterReading) {
  // " It" (0.9) " was" (0.3) " cold" (0.4) " today" (0.9); the run is 1..3 s.
  Segment seg;
  seg.start = 0;
  seg.end = 4000;
  seg.no_speech = 0.05f;
  seg.tokens = {{" It", 0, 1000, 0.9f},
                {" was", 1000, 2000, 0.3f},
                {" cold", 2000, 3000, 0.4f},
                {" today", 3000, 4000, 0.9f}};
  seg.text = " It was cold today";
  std::vector<Segment> segments = {seg};

  ScriptedDecoder d;
  // The second reading, out of order: only tokens whose midpoint is in
  // 1,000..3,000 are taken (the 3,500 one is not), sorted by start.
  d.replies.push_back({true,
                       {run_of({{" gold", 2000, 3000, 0.8f}, {" is", 1000, 2000, 0.9f}}),
                        run_of({{" again", 3000, 4000, 0.9f}})}});
  const auto stats = ov::speech::refine_spans(segments, 4 * 16000 + 8000, d);
  EXPECT_EQ(stats.attempts, 1);
  EXPECT_EQ(stats.replacements, 1);
  ASSERT_EQ(d.windows.size(), 1u);
  EXPECT_EQ(d.windows[0].offset_ms, 700);
  EXPECT_EQ(d.windows[0].duration_ms, 2600);

  const Segment& out = segments[0];
  EXPECT_EQ(out.text, " It is gold today");
  ASSERT_EQ(out.tokens.size(), 4u);
  EXPECT_EQ(out.tokens[1].text, " is");
  EXPECT_FLOAT_EQ(out.tokens[2].p, 0.8f);
  EXPECT_EQ(out.start, 0);  // times and no-speech stay
  EXPECT_EQ(out.end, 4000);
  EXPECT_FLOAT_EQ(out.no_speech, 0.05f);
}

TEST(Refinement, KeepsTheOldReadingWhenNotClearlyBetter) {
  std::vector<Segment> segments = {segment_of(0, {0.9f, 0.5f, 0.9f})};
  const std::string before = segments[0].text;
  ScriptedDecoder d;
  d.replies.push_back({true, {run_of({{" other", 1000, 2000, 0.53f}})}});
  const auto stats = ov::speech::refine_spans(segments, kTenSeconds, d);
  EXPECT_EQ(stats.attempts, 1);
  EXPECT_EQ(stats.replacements, 0);
  EXPECT_EQ(segments[0].text, before);
}

TEST(Refinement, AtMostTwoAttemptsAndAFailedRunOnlySkipsItsSpan) {
  std::vector<Segment> segments = {segment_of(0, {0.2f}), segment_of(2000, {0.3f}),
                                   segment_of(4000, {0.4f})};
  ScriptedDecoder d;
  d.replies.push_back({false, {}});  // the 0.2 span: decoder failed
  d.replies.push_back({true, {run_of({{" better", 2000, 3000, 0.95f}})}});
  const auto stats = ov::speech::refine_spans(segments, kTenSeconds, d);
  EXPECT_EQ(stats.attempts, 2);
  EXPECT_EQ(stats.replacements, 1);
  EXPECT_EQ(segments[0].text, " w0");
  EXPECT_EQ(segments[1].text, " better");
  EXPECT_EQ(segments[2].text, " w4");
}

TEST(Refinement, StopsWhenAborted) {
  std::vector<Segment> segments = {segment_of(0, {0.2f}), segment_of(2000, {0.3f})};
  ScriptedDecoder before;
  before.abort = true;
  EXPECT_EQ(ov::speech::refine_spans(segments, kTenSeconds, before).attempts, 0);

  // Aborted during the first run: its result is dropped and nothing follows.
  ScriptedDecoder during;
  during.replies.push_back({true, {run_of({{" better", 0, 1000, 0.95f}})}, true});
  const auto stats = ov::speech::refine_spans(segments, kTenSeconds, during);
  EXPECT_EQ(stats.attempts, 1);
  EXPECT_EQ(stats.replacements, 0);
  EXPECT_EQ(segments[0].text, " w0");
}

TEST(Refinement, WindowUnderOneHundredMillisecondsIsNotDecoded) {
  // 90 ms clip.
  std::vector<Segment> segments = {segment_of(0, {0.2f}, 0.0f, 80)};
  ScriptedDecoder d;
  const auto stats = ov::speech::refine_spans(segments, 1440, d);
  EXPECT_EQ(stats.attempts, 0);
  EXPECT_TRUE(d.windows.empty());
}

}  // namespace
