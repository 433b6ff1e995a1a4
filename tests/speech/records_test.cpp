// Segment and token records: collection from a decoder result, the text
// helpers of the refinement pass, words and the segments JSON.
#include "speech/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speech/segments_json.h"

namespace {

using ov::speech::Segment;
using ov::speech::Token;

// NaN stands in for a broken decoder value; any comparison with it is false, so the tests below
// check what it turns into rather than comparing against it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Both bounds, 0 and 1, count as probabilities; values just outside them, NaN and infinity do not.
TEST(Probability, OnlyFiniteValuesInZeroToOne) {
  EXPECT_TRUE(ov::speech::is_probability(0.0f));
  EXPECT_TRUE(ov::speech::is_probability(1.0f));
  EXPECT_TRUE(ov::speech::is_probability(0.5f));
  EXPECT_FALSE(ov::speech::is_probability(-0.01f));
  EXPECT_FALSE(ov::speech::is_probability(1.01f));
  EXPECT_FALSE(ov::speech::is_probability(kNaN));
  EXPECT_FALSE(ov::speech::is_probability(std::numeric_limits<float>::infinity()));
}

TEST(Confidence, GeometricMeanOverValidProbabilities) {
  // Worked example: the geometric mean of 0.25 and 1.0 is sqrt(0.25 × 1.0) = 0.5.
  EXPECT_FLOAT_EQ(ov::speech::tokens_confidence({{"a", 0, 1, 0.25f}, {"b", 1, 2, 1.0f}}), 0.5f);
  // Tokens without a valid p are left out; p = 0 counts as 1e-6.
  EXPECT_FLOAT_EQ(ov::speech::tokens_confidence({{"a", 0, 1, 0.5f}, {"b", 1, 2, -1.0f}}), 0.5f);
  // The zero is replaced by 1e-6 before the mean, so a single zero token gives 1e-6 instead of
  // zero; the tolerance absorbs float rounding.
  EXPECT_NEAR(ov::speech::tokens_confidence({{"a", 0, 1, 0.0f}}), 1e-6f, 1e-9f);
  // With no valid probability at all, or no tokens, the answer is -1, the same marker used for a
  // missing value throughout these records.
  EXPECT_EQ(ov::speech::tokens_confidence({{"a", 0, 1, -1.0f}, {"b", 0, 1, kNaN}}), -1.0f);
  EXPECT_EQ(ov::speech::tokens_confidence(std::vector<Token>{}), -1.0f);
}

// The limit is in bytes, and a multi-byte character that would cross it is dropped whole. In the
// last case five bytes hold one three-byte € plus two bytes of the next, so only the first € is
// kept.
TEST(Utf8Truncate, NeverSplitsASequence) {
  EXPECT_EQ(ov::speech::utf8_truncate("hello", 10), "hello");
  EXPECT_EQ(ov::speech::utf8_truncate("hello", 3), "hel");
  EXPECT_EQ(ov::speech::utf8_truncate("h\xc3\xa9llo", 2), "h");  // é is two bytes
  EXPECT_EQ(ov::speech::utf8_truncate("h\xc3\xa9llo", 3), "h\xc3\xa9");
  EXPECT_EQ(ov::speech::utf8_truncate("\xe2\x82\xac\xe2\x82\xac", 5), "\xe2\x82\xac");  // €€
}

// Letters are lowered. Anything that is not two or three ASCII letters maps to "auto", including
// digits, a hyphen, multi-byte text and the word "auto" itself.
TEST(NormalizeLanguage, TwoOrThreeAsciiLettersElseAuto) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c :
       {Case{"en", "en"}, Case{"EN", "en"}, Case{"DeU", "deu"}, Case{"e", "auto"},
        Case{"engl", "auto"}, Case{"e1", "auto"}, Case{"\xc3\xa9", "auto"},
        Case{"e\xc3\xa9", "auto"}, Case{"", "auto"}, Case{"auto", "auto"}, Case{"e-", "auto"}}) {
    EXPECT_EQ(ov::speech::normalize_language(c.in), c.want) << c.in;
  }
  EXPECT_EQ(ov::speech::normalize_language(nullptr), "auto");
}

// CR, LF and tab each become one space, so "\r\n" turns into two spaces; ordinary spaces, even in
// runs, are left as they are.
TEST(NormalizePrompt, CutsAndFlattensControlWhitespace) {
  EXPECT_EQ(ov::speech::normalize_prompt(nullptr), "");
  EXPECT_EQ(ov::speech::normalize_prompt(""), "");
  EXPECT_EQ(ov::speech::normalize_prompt("a\r\nb\tc  d"), "a  b c  d");
  std::string long_prompt(767, 'x');
  // 767 bytes of x plus a two-byte é make 769 bytes; the 768-byte cut would split the é, so it is
  // dropped and 767 bytes remain.
  long_prompt += "\xc3\xa9";  // the last character would straddle byte 768
  EXPECT_EQ(ov::speech::normalize_prompt(long_prompt.c_str()), std::string(767, 'x'));
}

TEST(CollapseWhitespace, OneSpaceBetweenWordsNoneAtTheEnds) {
  // Vertical tab, form feed and carriage return count as whitespace as well.
  EXPECT_EQ(ov::speech::collapse_whitespace("  a \t\n b\v\f\rc  "), "a b c");
  EXPECT_EQ(ov::speech::collapse_whitespace(" \n "), "");
  EXPECT_EQ(ov::speech::collapse_whitespace("word"), "word");
}

TEST(Repetition, ThreeCopiesOfOneToThreeWordsInARow) {
  struct Case {
    const char* text;
    bool repetitive;
  };
  // A loop is a unit of one to three words repeated at least three times back to back, so "yes no
  // yes no", with only two copies, is not one.
  for (const Case& c : {
           Case{"go go go", true},
           Case{"yes no yes no yes no", true},
           Case{"yes no yes no", false},
           Case{"a b c a b c a b c", true},
           Case{"a b c d a b c d a b c d", false},  // four-word loops are not looked for
           Case{"Hello, hello! HELLO.", true},      // case and punctuation do not count
           Case{"one two", false},
           Case{"", false},
           Case{"-- -- -- word", false},  // punctuation-only words are dropped
           Case{"the cat sat on the mat", false},
           Case{"x y z then then then", true},
           Case{"\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9", true},
       }) {
    EXPECT_EQ(ov::speech::is_repetitive(c.text), c.repetitive) << c.text;
  }
  // Only the first 256 words are read.
  std::string text;
  // The 256 filler words use up the whole read limit, so the "loop loop loop" after them is never
  // examined.
  for (int i = 0; i < 256; ++i) text += "w" + std::to_string(i) + " ";
  text += "loop loop loop";
  EXPECT_FALSE(ov::speech::is_repetitive(text));
}

// A decoder result held in plain records, in whisper.cpp's units.
struct FakeToken {
  const char* text;
  int64_t t0, t1;
  float p;
};
struct FakeSegment {
  const char* text;
  int64_t t0, t1;
  float no_speech;
  std::vector<FakeToken> tokens;
};
// Each query indexes the vectors directly, so callers must only ask for segments and tokens that
// exist.
class FakeResult final : public ov::speech::DecoderResult {
 public:
  std::vector<FakeSegment> segments;
  int n_segments() const override { return static_cast<int>(segments.size()); }
  const char* segment_text(int s) const override { return segments[s].text; }
  int64_t segment_t0(int s) const override { return segments[s].t0; }
  int64_t segment_t1(int s) const override { return segments[s].t1; }
  float segment_no_speech_prob(int s) const override { return segments[s].no_speech; }
  int n_tokens(int s) const override { return static_cast<int>(segments[s].tokens.size()); }
  const char* token_text(int s, int t) const override { return segments[s].tokens[t].text; }
  float token_p(int s, int t) const override { return segments[s].tokens[t].p; }
  int64_t token_t0(int s, int t) const override { return segments[s].tokens[t].t0; }
  int64_t token_t1(int s, int t) const override { return segments[s].tokens[t].t1; }
};

TEST(CollectSegments, CopiesTimesTextAndProbabilities) {
  FakeResult r;
  // 95 ASCII bytes plus a two-byte é make 97 bytes; a 96-byte cut would split the é, so only the
  // 95 ASCII bytes remain.
  const std::string long_token = std::string(95, 'a') + "\xc3\xa9";  // 97 bytes
  r.segments = {
      {" Hello world",
       0,
       150,
       0.1f,
       {{"[_BEG_]", 0, 0, 0.9f},
        {"<|en|>", 0, 0, 0.9f},
        {" Hello", 0, 70, 0.8f},
        {"", 70, 70, 0.5f},
        {nullptr, 70, 70, 0.5f},
        {" world", 70, 150, kNaN},
        {long_token.c_str(), -3, -5, 1.5f}}},
      {nullptr, 200, 100, kNaN, {}},
  };
  // Of the seven tokens, three are kept. The bracketed special tokens and the empty and null texts
  // are dropped. Times are multiplied by ten, so 150 becomes 1500 ms. NaN and 1.5 probabilities
  // become -1, and negative times are clamped to 0.
  const auto segs = ov::speech::collect_segments(r);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].text, " Hello world");
  EXPECT_EQ(segs[0].start, 0);
  EXPECT_EQ(segs[0].end, 1500);
  EXPECT_FLOAT_EQ(segs[0].no_speech, 0.1f);
  ASSERT_EQ(segs[0].tokens.size(), 3u);
  EXPECT_EQ(segs[0].tokens[0].text, " Hello");
  EXPECT_EQ(segs[0].tokens[0].end, 700);
  EXPECT_FLOAT_EQ(segs[0].tokens[0].p, 0.8f);
  EXPECT_EQ(segs[0].tokens[1].p, -1.0f);
  EXPECT_EQ(segs[0].tokens[2].text, std::string(95, 'a'));  // cut to 96 bytes, not mid-character
  EXPECT_EQ(segs[0].tokens[2].start, 0);
  EXPECT_EQ(segs[0].tokens[2].end, 0);
  EXPECT_EQ(segs[0].tokens[2].p, -1.0f);
  EXPECT_EQ(segs[1].text, "");
  EXPECT_EQ(segs[1].start, 2000);
  // A null text becomes empty, an end before its start (100 < 200) is raised to the start at 2000
  // ms, and a NaN no-speech value becomes -1.
  EXPECT_EQ(segs[1].end, 2000);  // never before its start
  EXPECT_EQ(segs[1].no_speech, -1.0f);
}

TEST(CollectSegments, BoundsSegmentsAndTheSharedTokenBudget) {
  FakeResult r;
  // 300 segments exceed the 256 that are kept. The special token in each is skipped, and 20 text
  // tokens across 256 segments would be 5120, more than the shared budget of 4096.
  for (int s = 0; s < 300; ++s) {
    FakeSegment seg{"x", s * 10, s * 10 + 10, 0.0f, {}};
    // 20 text tokens and a special one per segment: 256 * 20 > 4096.
    seg.tokens.push_back({"<|0.00|>", 0, 0, 1.0f});
    for (int t = 0; t < 20; ++t) seg.tokens.push_back({" w", s * 10, s * 10 + 1, 0.9f});
    r.segments.push_back(seg);
  }
  const auto segs = ov::speech::collect_segments(r);
  ASSERT_EQ(segs.size(), 256u);
  size_t total = 0;
  for (const auto& s : segs) total += s.tokens.size();
  EXPECT_EQ(total, 4096u);
  // 4096 / 20 = 204.8, so segments 0 to 203 take 20 tokens each, segment 204 takes the remaining
  // 16, and later ones get none.
  EXPECT_EQ(segs[204].tokens.size(), 16u);  // 204 * 20 = 4080, then 16 more
  EXPECT_TRUE(segs[205].tokens.empty());
}

TEST(SplitWords, GroupsTokensAtWhiteSpace) {
  const std::vector<Token> tokens = {
      {" Hel", 0, 100, 0.5f},         {"lo", 100, 200, 0.5f}, {" wor", 200, 250, 1.0f},
      {"ld  again", 250, 400, -1.0f}, {" ", 400, 410, 0.9f},
  };
  // A token that begins with whitespace starts a new word, and whitespace inside a token also
  // splits it: "ld  again" ends "world" and starts "again", which takes that token's times. The
  // lone " " token adds no word. A word's confidence uses only its valid token probabilities.
  const auto words = ov::speech::split_words(tokens);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "Hello");
  EXPECT_EQ(words[0].start, 0);
  EXPECT_EQ(words[0].end, 200);
  EXPECT_FLOAT_EQ(words[0].confidence, 0.5f);
  EXPECT_EQ(words[1].text, "world");
  EXPECT_EQ(words[1].end, 400);
  EXPECT_FLOAT_EQ(words[1].confidence, 1.0f);  // the -1 token does not count
  EXPECT_EQ(words[2].text, "again");
  EXPECT_EQ(words[2].start, 250);
  EXPECT_EQ(words[2].confidence, -1.0f);
}

TEST(SegmentsJson, EscapesNumbersAndShape) {
  EXPECT_EQ(ov::speech::json_escape("a\"b\\c\n\t\b\f\r\x01\x1f\xc3\xa9"),
            "a\\\"b\\\\c\\n\\t\\b\\f\\r\\u0001\\u001f\xc3\xa9");
  EXPECT_EQ(ov::speech::json_number(0.5f), "0.5");
  // Numbers are printed with six significant digits, and anything that is not a probability prints
  // as null.
  EXPECT_EQ(ov::speech::json_number(0.123456789f), "0.123457");
  EXPECT_EQ(ov::speech::json_number(1.5f), "null");
  EXPECT_EQ(ov::speech::json_number(kNaN), "null");

  Segment seg;
  seg.text = " Hi \"you\"";
  seg.start = 0;
  seg.end = 900;
  seg.no_speech = -1.0f;
  // The zero-length token " x" (900 to 900) produces no word in the output, and a no-speech value
  // of -1 prints as null.
  seg.tokens = {{" Hi", 0, 300, 0.5f}, {" \"you\"", 300, 900, 0.5f}, {" x", 900, 900, 0.5f}};
  // The last two arguments become refinementCount and refinementReplacements, and every segment is
  // marked final.
  EXPECT_EQ(ov::speech::segments_to_json({seg}, 2, 1),
            "{\"segments\":[{\"text\":\" Hi \\\"you\\\"\",\"startMs\":0,\"endMs\":900,"
            "\"confidence\":0.5,\"noSpeechProbability\":null,\"final\":true,\"words\":["
            "{\"text\":\"Hi\",\"startMs\":0,\"endMs\":300,\"confidence\":0.5},"
            "{\"text\":\"\\\"you\\\"\",\"startMs\":300,\"endMs\":900,\"confidence\":0.5}]}],"
            "\"refinementCount\":2,\"refinementReplacements\":1,"
            "\"confidenceSource\":\"whisper_token_probability_geometric_mean\","
            "\"confidenceCalibrated\":false}");
}

}  // namespace
