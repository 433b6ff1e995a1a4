/*
 * Checks semantic version parsing: a valid text is split into numeric major, minor and patch, a
 * list of dot-separated pre-release identifiers and build identifiers, and each well-formed text
 * must turn back into exactly the same text through to_string. Malformed texts must give no value.
 */
#include "base/version/semver.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseSemanticVersion, ReadsThisBuildsVersion) {
  const auto version = ov::parse_semantic_version("1.0.0-beta.10.0.13547");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->major, 1U);
  EXPECT_EQ(version->minor, 0U);
  EXPECT_EQ(version->patch, 0U);
  // The pre-release "beta.10.0.13547" splits at each dot into four identifiers, and the numeric
  // ones stay as text.
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"beta", "10", "0", "13547"}));
  EXPECT_TRUE(version->build.empty());
  EXPECT_EQ(ov::to_string(*version), "1.0.0-beta.10.0.13547");
}

TEST(ParseSemanticVersion, AcceptsWellFormedVersions) {
  // 18446744073709551615 is the largest unsigned 64-bit value. "+001" shows that build identifiers
  // may keep leading zeros.
  for (const char* text : {"0.0.0", "1.2.3", "1.0.0-rc-1+build.5", "1.0.0+001", "1.0.0-0.a-b",
                           "18446744073709551615.0.0", "1.0.0-x.7.z.92+exp.sha.5114f85"}) {
    const auto version = ov::parse_semantic_version(text);
    ASSERT_TRUE(version.has_value()) << text;
    EXPECT_EQ(ov::to_string(*version), text);
  }
}

TEST(ParseSemanticVersion, RejectsMalformedVersions) {
  // Refused here: leading zeros in numeric parts, empty identifiers, spaces, a "v" prefix,
  // characters outside [0-9A-Za-z-], and 18446744073709551616, one past the 64-bit maximum.
  for (const char* text : {"",
                           "1",
                           "1.0",
                           "1.0.0.0",
                           "01.0.0",
                           "1.00.0",
                           "v1.0.0",
                           " 1.0.0",
                           "1.0.0 ",
                           "1.0.0-",
                           "1.0.0-01",
                           "1.0.0-a..b",
                           "1.0.0-a.",
                           "1.0.0+",
                           "1.0.0+a..b",
                           "1.0.0-\u00E9",
                           "1.0.0-a_b",
                           "-1.0.0",
                           "+1.0.0",
                           "1.-1.0",
                           "18446744073709551616.0.0",
                           "1.x.0",
                           "1..0"}) {
    // The quotes make the empty text and padded inputs visible in the failure message.
    EXPECT_FALSE(ov::parse_semantic_version(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
