/*
 * Tests GlobPattern, which parses a pattern once and then matches whole labels. Literal text is
 * case-sensitive and must cover the label, * spans any run including none, and ? takes one code
 * point. Brackets give sets, ranges, and negated sets with ! first. Patterns that fail to parse
 * give no value, and text() returns the pattern as written.
 */
#include "config/glob_pattern.h"

#include <gtest/gtest.h>

namespace {

using ov::config::GlobPattern;

TEST(GlobPattern, MatchesLabels) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // A ] right after [ and a - at the end of a set are literal, and * in brackets matches only
  // itself. "a*b*c" matches "aXXbYYbZc" by letting the first * take "XX" and the second "YYbZ".
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "anything", true},
      {"*-notification", "call-notification", true},
      {"*-notification", "message-notification", true},
      {"*-notification", "notification", false},
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      {"a*b*c", "aXXbYYbZc", true},
      {"a*b*c", "aXXcYYb", false},
      {"**", "x", true},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "\u00E9", true},  // one code point of two bytes
      {"main-?", "main-2", true},
      {"[ab]x", "bx", true},
      {"[ab]x", "cx", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"\u00E9*", "\u00E9t\u00E9", true},
  };
  for (const Case& c : cases) {
    const auto pattern = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
    EXPECT_EQ(pattern->text(), c.pattern);
  }
}

TEST(GlobPattern, RejectsPatternsThatDoNotParse) {
  // Unclosed brackets, the empty set "[]" and the reversed range "[z-a]" are refused.
  for (const char* pattern : {"[", "[a", "main[", "[!", "[]", "[z-a]"}) {
    EXPECT_FALSE(GlobPattern::parse(pattern).has_value()) << pattern;
  }
}

TEST(GlobPattern, StraysBytesMatchOnlyThemselves) {
  // Bytes outside any UTF-8 sequence are single units: ? takes the lone 0xFE, and the literal 0xFF
  // matches only 0xFF.
  const auto pattern = GlobPattern::parse("a?\xFF");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_TRUE(pattern->matches("a\xFE\xFF"));
  EXPECT_FALSE(pattern->matches("a\xFE\xFE"));
}

}  // namespace
