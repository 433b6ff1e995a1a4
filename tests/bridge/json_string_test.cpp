#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/bridge.h"

namespace {

using ov::bridge::json_string;

struct EscapeCase {
  std::string_view name;
  std::string text;
  std::string json;
};

class JsonString : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsonString, EscapesExactlyWhatJsonRequires) {
  const auto& c = GetParam();
  auto json = json_string(c.text);
  ASSERT_TRUE(json.ok()) << json.error();
  EXPECT_EQ(json.value(), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonString,
    testing::Values(
        EscapeCase{"empty", "", R"("")"}, EscapeCase{"plain", "linux", R"("linux")"},
        EscapeCase{"quotation_mark", "a\"b", R"("a\"b")"},
        EscapeCase{"reverse_solidus", "a\\b", R"("a\\b")"},
        EscapeCase{"solidus_kept", "https://x.example/v1/", R"("https://x.example/v1/")"},
        EscapeCase{"short_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        EscapeCase{"nul", std::string("a\0b", 3), R"("a\u0000b")"},
        EscapeCase{"other_controls", "\x01\x0b\x0e\x1a\x1f", R"("\u0001\u000b\u000e\u001a\u001f")"},
        EscapeCase{"space_and_delete_kept", " \x7f~", "\" \x7f~\""},
        EscapeCase{"non_ascii_kept", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
                   "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\""},
        EscapeCase{"line_separator_kept", "\xe2\x80\xa8\xe2\x80\xa9",
                   "\"\xe2\x80\xa8\xe2\x80\xa9\""},
        EscapeCase{"html_kept", "</script><!--&'", R"("</script><!--&'")"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST(JsonStringAllControls, EveryCharacterBelowSpaceIsEscaped) {
  for (int c = 0; c < 0x20; ++c) {
    auto json = json_string(std::string(1, static_cast<char>(c)));
    ASSERT_TRUE(json.ok());
    const std::string& s = json.value();
    ASSERT_GE(s.size(), 4u) << c;
    EXPECT_EQ(s[1], '\\') << c;
    for (char ch : s) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c;
  }
}

TEST(JsonStringUtf8, RefusesMalformedText) {
  for (std::string bad : {std::string("\xff"), std::string("a\xc3"), std::string("\xc0\xaf"),
                          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"),
                          std::string("\xe2\x28\xa1")}) {
    auto json = json_string(bad);
    ASSERT_FALSE(json.ok()) << testing::PrintToString(bad);
    EXPECT_EQ(json.error(), "text is not valid UTF-8");
  }
}

TEST(BridgeValues, WritesJsonTextsAndFallsBackWhereTextCannotBeWritten) {
  auto values = ov::bridge::bridge_values(std::string("tok\"en"), "https://api.example", "linux",
                                          "x86_64", "1.0.0-beta.10.0.13547");
  EXPECT_EQ(values.session_seed, R"("tok\"en")");
  EXPECT_EQ(values.server_origin, R"("https://api.example")");
  EXPECT_EQ(values.desktop_os, R"("linux")");
  EXPECT_EQ(values.desktop_arch, R"("x86_64")");
  EXPECT_EQ(values.desktop_version, R"("1.0.0-beta.10.0.13547")");

  EXPECT_EQ(ov::bridge::bridge_values(std::nullopt, "", "", "", "").session_seed, "null");

  auto fallback = ov::bridge::bridge_values(std::string("\xff"), "\xff", "\xff", "\xff", "\xff");
  EXPECT_EQ(fallback.session_seed, "null");
  EXPECT_EQ(fallback.server_origin, R"("")");
  EXPECT_EQ(fallback.desktop_os, R"("desktop")");
  EXPECT_EQ(fallback.desktop_arch, R"("unknown")");
  EXPECT_EQ(fallback.desktop_version, R"("0.0.0")");
}

}  // namespace
