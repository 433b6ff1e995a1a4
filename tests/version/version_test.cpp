#include "base/version/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AppVersionString, UsesTheBuildVersionOfThisBuild) {
  EXPECT_EQ(ov::app_version_string(), "1.0.0-beta.10.0.13547");
}

TEST(AppVersionString, FallsBackToThePackageVersionWhenTheBuildVersionIsBlank) {
  struct Case {
    const char* build;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", "1.0.0-beta.10"},
      {" \t\r\n", "1.0.0-beta.10"},
      {"\u00A0\u2003\u3000", "1.0.0-beta.10"},  // Unicode white space only
      {"2.0.0", "2.0.0"},
      {" 2.0.0\u2003", " 2.0.0\u2003"},  // non-blank: returned as stored, untrimmed
      {"\xA0", "\xA0"},                  // a lone byte is not white space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::app_version_string(c.build, "1.0.0-beta.10"), c.expected)
        << '"' << c.build << '"';
  }
}

TEST(NumericIdentifier, StripsLeadingZerosAndRejectsNonDigits) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"0", "0"},
      {"000", "0"},
      {"007", "7"},
      {"10", "10"},
      {"000123456789012345678901234567890", "123456789012345678901234567890"},
      {"12a", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"\u0661", std::nullopt},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
      {std::string("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ov::numeric_identifier(c.text), c.expected) << '"' << c.text << '"';
  }
}

enum class Order { less, same, greater };

struct PrecedenceCase {
  std::string a;
  std::string b;
  Order order;
};

std::ostream& operator<<(std::ostream& out, const PrecedenceCase& c) {
  return out << '"' << c.a << "\" vs \"" << c.b << '"';
}

class VersionIsLess : public testing::TestWithParam<PrecedenceCase> {};

// Checks both directions, so "same" means neither text is less than the other.
TEST_P(VersionIsLess, OrdersBothWays) {
  const PrecedenceCase& c = GetParam();
  EXPECT_EQ(ov::version_is_less(c.a, c.b), c.order == Order::less);
  EXPECT_EQ(ov::version_is_less(c.b, c.a), c.order == Order::greater);
}

const PrecedenceCase kPrecedence[] = {
    // This build's versions.
    {"1.0.0-beta.10", "1.0.0-beta.10.0.13547", Order::less},
    {"1.0.0-beta.10.0.13547", "1.0.0", Order::less},
    // Leading "v", missing and extra pieces, non-numeric pieces.
    {"v1.2", "1.2.0", Order::same},
    {"v1.2", "1.2", Order::same},
    {"1.2.3.4", "1.2.3", Order::same},
    {"1.2.3.4", "1.2.3.5", Order::same},
    {"1.x.3", "1.0.3", Order::same},
    {"V1.0", "0.0.0", Order::same},
    {"vv2.0", "2.0.0", Order::same},
    {"01.002.0003", "1.2.3", Order::same},
    {"1..3", "1.0.3", Order::same},
    // Build metadata and an empty pre-release.
    {"1.0.0+build-7", "1.0.0", Order::same},
    {"1.0.0-", "1.0.0", Order::same},
    {"1.0.0-rc.1+build.2", "1.0.0-rc.1+build.3", Order::same},
    {"1.0.0+build-7", "1.0.0-rc", Order::greater},
    // Pre-release rules.
    {"1.0.0-alpha", "1.0.0-alpha.1", Order::less},
    {"1.0.0-alpha.1", "1.0.0-alpha.beta", Order::less},
    {"1.0.0-beta.2", "1.0.0-beta.11", Order::less},
    {"1.0.0-rc.1", "1.0.0", Order::less},
    {"1.0.0-1", "1.0.0-a", Order::less},
    {"1.0.0-B", "1.0.0-a", Order::less},           // byte order: upper case first
    {"1.0.0-z", "1.0.0-\u00E9", Order::less},      // bytes compare unsigned
    {"1.0.0-rc-1", "1.0.0-rc.9", Order::greater},  // "rc-1" is one identifier
    {"1.0.0-rc-1", "1.0.0-rc-1.0", Order::less},
    {"1.0.0-01", "1.0.0-1", Order::same},
    {"1.0.0-a..b", "1.0.0-a.b", Order::less},  // the empty identifier is alphanumeric
    {"1.0.0-a.", "1.0.0-a", Order::greater},
    {"1.0.0-0", "1.0.0-", Order::less},
    // Numeric order of components of any length.
    {"2.0.0", "10.0.0", Order::less},
    {"1.9.0", "1.10.0", Order::less},
    {"1.0.9", "1.0.10", Order::less},
    {"9999999999999999999.0.0", "99999999999999999999.0.0", Order::less},
    {"18446744073709551616.0.0", "18446744073709551617.0.0", Order::less},
    {"0018446744073709551617.0.0", "18446744073709551617", Order::same},
    {"1.0.0-18446744073709551617", "1.0.0-18446744073709551616", Order::greater},
    // The empty text reads as 0.0.0.
    {"", "0.0.0", Order::same},
    {"1.0.0", "", Order::greater},
    {"0.0.0", "", Order::same},
    {"0.0.0-x", "", Order::less},
    {"garbage", "", Order::same},
    // Unicode white space around the text; a lone byte is not white space.
    {"\u2003 1.2.0\u3000\n", "1.2.0", Order::same},
    {"\u00A02.0.0", "2.0.0", Order::same},
    {"\xA0"
     "2.0.0",
     "0.0.0", Order::same},
    {" v1.2.3 ", "1.2.3", Order::same},
};

INSTANTIATE_TEST_SUITE_P(Precedence, VersionIsLess, testing::ValuesIn(kPrecedence));

TEST(VersionIsLess, NoTextIsLessThanItself) {
  for (const char* text : {"", "0.0.0", "1.0.0", "1.0.0-beta.10.0.13547", "v1.2", "1.0.0-",
                           "1.0.0-a..b", "junk", "1.0.0-rc-1+x", "\u3000"}) {
    EXPECT_FALSE(ov::version_is_less(text, text)) << '"' << text << '"';
  }
}

}  // namespace
