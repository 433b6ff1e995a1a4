#include "base/version/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"\t\n\v\f\r x \t", "x"},
      {"\u0085\u00A0\u1680x\u2000\u200A\u2028\u2029\u202F\u205F\u3000", "x"},
      {"a \u3000 b", "a \u3000 b"},        // inner white space stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // ZERO WIDTH SPACE is not White_Space
      {"\u180Ex", "\u180Ex"},              // nor is MONGOLIAN VOWEL SEPARATOR
      {"\xA0x\xA0", "\xA0x\xA0"},          // lone bytes are not white space
      {"\xC2\xA0", ""},                    // ... but U+00A0 encoded is
      {"\xE3\x80", "\xE3\x80"},            // truncated sequence stays
      {" \xC0\xA0 ", "\xC0\xA0"},          // overlong form of U+0020 is no space
      {" \xED\xA0\x80 ", "\xED\xA0\x80"},  // surrogate stays
      {"\xF4\x90\x80\x80 ", "\xF4\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::unicode::trim_white_space(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(DecodeUtf8, DecodesBothEnds) {
  const std::string text = "\u00E9x\U0001F600";
  const auto first = ov::unicode::decode_first(text);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code_point, U'\u00E9');
  EXPECT_EQ(first->length, 2U);
  const auto last = ov::unicode::decode_last(text);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->code_point, U'\U0001F600');
  EXPECT_EQ(last->length, 4U);
  EXPECT_FALSE(ov::unicode::decode_last("\x80\x80\x80\x80"));
  EXPECT_FALSE(ov::unicode::decode_first(""));
}

TEST(Utf8Prefix, CutsOnlyBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\u00E9", 2, "a"},  // the two-byte character would straddle the cut
      {"a\u00E9", 3, "a\u00E9"},
      {"\U0001F600x", 3, ""},  // four bytes, cut inside
      {"\U0001F600x", 4, "\U0001F600"},
      {"\x80\x80\x80", 2, ""},  // continuation bytes alone never end a prefix
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::unicode::utf8_prefix(c.text, c.max), c.expected) << c.text << " / " << c.max;
  }
}

TEST(EscapeInvalidUtf8, WritesEachStrayByteAsHexAndKeepsWellFormedText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"last read: '\xFF'", "last read: '\\xFF'"},
      {"\xC3", "\\xC3"},                    // a sequence cut short
      {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong form
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"a\xE2\x82"
       "b",
       "a\\xE2\\x82b"},
      {std::string("\0\x7F", 2), std::string("\0\x7F", 2)},  // controls are UTF-8
  };
  for (const Case& c : cases) {
    const std::string escaped = ov::unicode::escape_invalid_utf8(c.text);
    EXPECT_EQ(escaped, c.expected);
    EXPECT_EQ(ov::unicode::escape_invalid_utf8(escaped), escaped);
  }
}

TEST(EscapeForLine, AlsoWritesEachControlCharacterAsItsCodePoint) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {std::string("a\0b", 3), "a\\u0000b"},
      {"one\ntwo\r\n", "one\\u000Atwo\\u000D\\u000A"},
      {"\t\x1B[2J\x7F", "\\u0009\\u001B[2J\\u007F"},
      {"\xC2\x85\xC2\x9B\xC2\xA0", "\\u0085\\u009B\xC2\xA0"},  // C1; the no-break space stays
      {"\xFF\n", "\\xFF\\u000A"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ov::unicode::escape_for_line(text), expected);
  }
}

}  // namespace
