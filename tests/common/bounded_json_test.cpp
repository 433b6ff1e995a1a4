// JSON from outside the process read with a bound on its nesting: texts at,
// just past and far past the bound, malformed texts, member order and
// repeated keys, and the leading-member reader.
#include "base/common/bounded_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ov {
namespace {

using Json = nlohmann::ordered_json;

std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(BoundedJson, DepthUpToTheBoundIsReadAndBeyondItRefused) {
  struct Case {
    std::string text;
    std::size_t bound;
    bool accepted;
  };
  const Case cases[] = {
      {"1", 0, true},
      {"\"text\"", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {nested_arrays(64), 64, true},
      {nested_arrays(65), 64, false},
      {nested_objects(64), 64, true},
      {nested_objects(65), 64, false},
      {"[" + nested_objects(63) + "," + nested_arrays(64) + "]", 64, false},
      // Far past the bound: refused without building (or later touching) the
      // deep part, and in no more time than reading the text.
      {nested_arrays(100000), 64, false},
      {nested_objects(100000), 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " bound " + std::to_string(c.bound));
    auto parsed = parse_json_bounded(c.text, c.bound);
    if (c.accepted) {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed.value(), Json::parse(c.text));
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), JsonRefusal::too_deep);
    }
  }
}

TEST(BoundedJson, TooDeepWinsOverMalformedFurtherOn) {
  auto parsed = parse_json_bounded(std::string(1000, '[') + "oops", 64);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), JsonRefusal::too_deep);
}

TEST(BoundedJson, SkippedContainersLeaveTheirLevelOutButTheTextIsReadWhole) {
  using Sorted = nlohmann::json;
  struct Case {
    std::string text;
    std::optional<std::string> tree;  // the kept tree, or nothing when malformed
  };
  const Case cases[] = {
      {"[[1,[2,[3]]],4]", "[[1],4]"},
      {R"({"b":{"x":{"y":1}},"a":[[[]]]})", R"({"a":[],"b":{}})"},
      {nested_arrays(100000), "[[]]"},
      {nested_arrays(100000, "1") + ",", std::nullopt},
      {"[[[oops]]]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_json_bounded<Sorted>(c.text, 2, DeepContainers::skip);
    if (c.tree) {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed.value().dump(), *c.tree);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), JsonRefusal::malformed);
    }
  }
}

TEST(BoundedJson, MalformedTextsAreRefused) {
  for (const char* text : {"", "   ", "{", "[1,]", "{\"a\":1} x", "{\"a\" 1}", "nul", "01",
                           "\"\\ud800\"", "[1] [2]", "\"\xff\""}) {
    SCOPED_TRACE(text);
    auto parsed = parse_json_bounded(text, 64);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), JsonRefusal::malformed);
  }
  EXPECT_EQ(parse_json_bounded(" \n{\"a\":[1,2.5,\"x\",null,true]}\t", 64).value(),
            Json::parse(R"({"a":[1,2.5,"x",null,true]})"));
}

TEST(BoundedJson, MembersKeepTheirOrderAndARepeatedKeyItsLastValue) {
  auto parsed = parse_json_bounded(R"({"z":1,"a":{"k":[1]},"m":2,"a":{"k":[2]},"z":3})", 64);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().dump(), R"({"z":3,"a":{"k":[2]},"m":2})");
  EXPECT_EQ(parsed.value().find("m").value(), 2);
}

TEST(BoundedJson, AnObjectOfManyMembersIsReadWhole) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + "0";
  text += ",\"k7\":7}";
  auto parsed = parse_json_bounded(text, 64);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().size(), 200000u);
  EXPECT_EQ(parsed.value()["k7"], 7);
  EXPECT_EQ(parsed.value().begin().key(), "k0");
}

TEST(BoundedJson, LeadingStringMember) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"({"cmd":"set_unread","args":{"count":1}})", "set_unread"},
      {R"(  {"cmd" : "a\nb"} )", "a\nb"},
      {R"({"cmd":"x",)" + nested_arrays(100000), "x"},  // nothing after the member is read
      {R"({"args":{},"cmd":"set_unread"})", std::nullopt},
      {R"({"cmd":1})", std::nullopt},
      {R"({"cmd":["x"]})", std::nullopt},
      {R"({"CMD":"x"})", std::nullopt},
      {R"(["cmd","x"])", std::nullopt},
      {R"("cmd")", std::nullopt},
      {"", std::nullopt},
      {nested_arrays(100000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(leading_string_member(c.text, "cmd"), c.name);
  }
}

}  // namespace
}  // namespace ov
