// The argument kinds: what each accepts and refuses, read from JSON text as
// the command channel parses it.
#include "src/lib/commands/args.h"

#include <gtest/gtest.h>

#include <variant>

namespace ov::commands {
namespace {

using shell::Json;

// The arguments object {"k": <value>} (or {} for a missing key).
shell::Payload with_key(const std::string& value_text) {
  // An empty value text stands for a missing key, so the payload is the empty object and every
  // read of `k` meets the missing-key case.
  if (value_text.empty()) return Json::parse("{}");
  // The value text is pasted in as it stands, so each case must hold valid JSON; for example "3"
  // gives {"k":3} and "\"3\"" gives {"k":"3"}.
  return Json::parse("{\"k\":" + value_text + "}");
}

// Every refusal starts with this prefix, built from the key `k` and the command name `cmd` that
// each case's `Args` is made with; only the reason after it differs.
std::string prefix() { return "invalid args `k` for command `cmd`: "; }

// One row of a table: a value text and what reading it should give.
struct Case {
  const char* value;  // JSON text, "" for a missing key
  const char* error;  // nullptr: accepted; otherwise the reason after the prefix
};

// `Read` is any callable that takes the `Args` and returns a result with `ok()` and `error()`, so
// one helper serves every argument kind.
template <class Read>
void check_cases(const std::vector<Case>& cases, Read read) {
  // Each case gets its own payload and `Args`, so no case can affect the next; the trace names the
  // value, or "<missing>", in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value: ") + (c.value[0] ? c.value : "<missing>"));
    shell::Payload payload = with_key(c.value);
    Args args("cmd", payload);
    auto r = read(args);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      // A value that is accepted but should have been refused returns from the helper here, so the
      // rest of that list goes unchecked, though the calling test carries on.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), prefix() + c.error);
    }
  }
}

// The reason for a missing key; like every other reason, it follows the prefix.
constexpr const char* kMissing = "command cmd missing required key k";

// Any floating-point text is refused, even an integral one: "3e0" is reported as `3.0` and "1E2"
// as `100.0`, because exponent forms are read as floating point.
TEST(Args, U32) {
  check_cases(
      {
          {"0", nullptr},
          {"3", nullptr},
          {"4294967295", nullptr},
          {"3.0", "invalid type: floating point `3.0`, expected u32"},
          {"3e0", "invalid type: floating point `3.0`, expected u32"},
          {"1E2", "invalid type: floating point `100.0`, expected u32"},
          {"1.5", "invalid type: floating point `1.5`, expected u32"},
          {"-1", "invalid value: integer `-1`, expected u32"},
          {"4294967296", "invalid value: integer `4294967296`, expected u32"},
          {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32"},
          {"\"3\"", "invalid type: string \"3\", expected u32"},
          {"true", "invalid type: boolean `true`, expected u32"},
          {"null", "invalid type: null, expected u32"},
          {"[3]", "invalid type: sequence, expected u32"},
          {"{\"v\":3}", "invalid type: map, expected u32"},
          {"", kMissing},
      },
      [](const Args& a) { return a.u32("k"); });
  // The table checks only acceptance, so this checks that the top of the range comes back as the
  // same number.
  shell::Payload p = with_key("4294967295");
  EXPECT_EQ(Args("cmd", p).u32("k").value(), 4294967295u);
}

TEST(Args, I64) {
  // 9223372036854775808 still fits an unsigned 64-bit integer, so it is refused as an integer out
  // of range; one below the minimum fits neither type and is rounded to the nearest double, which
  // prints as -9223372036854775808.0.
  check_cases(
      {
          {"-9223372036854775808", nullptr},
          {"9223372036854775807", nullptr},
          {"0", nullptr},
          {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
          // Beyond 64 bits the JSON reader holds a floating-point number.
          {"-9223372036854775809",
           "invalid type: floating point `-9223372036854775808.0`, expected i64"},
          {"1.5", "invalid type: floating point `1.5`, expected i64"},
          {"2e3", "invalid type: floating point `2000.0`, expected i64"},
          {"\"1\"", "invalid type: string \"1\", expected i64"},
          {"null", "invalid type: null, expected i64"},
          {"", kMissing},
      },
      [](const Args& a) { return a.i64("k"); });
  // The lowest value must come back exactly, with no sign or rounding loss.
  shell::Payload p = with_key("-9223372036854775808");
  EXPECT_EQ(Args("cmd", p).i64("k").value(), INT64_MIN);
}

// 18446744073709551616 is one past the unsigned maximum, so the reader holds it as floating point
// and the refusal names a float, not an integer.
TEST(Args, U64) {
  check_cases(
      {
          {"0", nullptr},
          {"18446744073709551615", nullptr},
          {"-1", "invalid value: integer `-1`, expected u64"},
          {"18446744073709551616",
           "invalid type: floating point `18446744073709551616.0`, expected u64"},
          {"1.0", "invalid type: floating point `1.0`, expected u64"},
          {"false", "invalid type: boolean `false`, expected u64"},
          {"", kMissing},
      },
      [](const Args& a) { return a.u64("k"); });
  shell::Payload p = with_key("18446744073709551615");
  EXPECT_EQ(Args("cmd", p).u64("k").value(), UINT64_MAX);
}

// The empty string is accepted, and integers, null and arrays are not turned into text.
TEST(Args, Text) {
  check_cases(
      {
          {"\"\"", nullptr},
          {"\"x\\n\\\"y\"", nullptr},
          {"1", "invalid type: integer `1`, expected a string"},
          {"null", "invalid type: null, expected a string"},
          {"[\"x\"]", "invalid type: sequence, expected a string"},
          {"", kMissing},
      },
      [](const Args& a) { return a.text("k"); });
  // The JSON text has escapes for a newline and a quote; the read gives the decoded four
  // characters x, newline, quote, y.
  shell::Payload p = with_key("\"x\\n\\\"y\"");
  EXPECT_EQ(Args("cmd", p).text("k").value(), "x\n\"y");
}

// There is no coercion: the string "true" and the integers 1 and 0 are all refused.
TEST(Args, Boolean) {
  check_cases(
      {
          {"true", nullptr},
          {"false", nullptr},
          {"\"true\"", "invalid type: string \"true\", expected a boolean"},
          {"1", "invalid type: integer `1`, expected a boolean"},
          {"0", "invalid type: integer `0`, expected a boolean"},
          {"null", "invalid type: null, expected a boolean"},
          {"", kMissing},
      },
      [](const Args& a) { return a.boolean("k"); });
}

// Missing and null both read as an empty optional without error, while any other non-string is
// refused with the same reason the required text read gives.
TEST(Args, OptionalTextAbsentForNullAndMissing) {
  for (const char* absent : {"", "null"}) {
    shell::Payload p = with_key(absent);
    auto r = Args("cmd", p).optional_text("k");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().has_value());
  }
  check_cases(
      {
          {"\"a\"", nullptr},
          {"1", "invalid type: integer `1`, expected a string"},
          {"false", "invalid type: boolean `false`, expected a string"},
      },
      [](const Args& a) { return a.optional_text("k"); });
}

// Absence works as for optional text; present values keep all the i64 rules, including the range
// limit.
TEST(Args, OptionalI64AbsentForNullAndMissing) {
  for (const char* absent : {"", "null"}) {
    shell::Payload p = with_key(absent);
    auto r = Args("cmd", p).optional_i64("k");
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().has_value());
  }
  check_cases(
      {
          {"5", nullptr},
          {"-5", nullptr},
          {"1.5", "invalid type: floating point `1.5`, expected i64"},
          {"\"1\"", "invalid type: string \"1\", expected i64"},
          {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      },
      [](const Args& a) { return a.optional_i64("k"); });
}

// The options are accepted as an object or as an array of exactly two items [logVerbosity,
// vaultCapability]. `vaultCapability` may be null or left out, extra keys are ignored, and field
// names are matched by case.
TEST(Args, TelegramCreateOptions) {
  constexpr const char* kLength =
      "invalid length {}, expected struct TelegramCreateOptions with 2 elements";
  // This fills the placeholder with the length found: length(3) gives "invalid length 3, expected
  // struct TelegramCreateOptions with 2 elements".
  auto length = [&](int n) {
    std::string s = kLength;
    return s.replace(s.find("{}"), 2, std::to_string(n));
  };
  // The strings are kept in named locals so their `c_str()` pointers stay valid while the cases
  // run.
  std::string l0 = length(0), l1 = length(1), l3 = length(3);
  check_cases(
      {
          {"{\"logVerbosity\":2}", nullptr},
          {"{\"logVerbosity\":2,\"vaultCapability\":null}", nullptr},
          {"{\"logVerbosity\":-2147483648,\"vaultCapability\":\"lease.x\",\"other\":1}", nullptr},
          {"[2,\"lease.x\"]", nullptr},
          {"[2,null]", nullptr},
          {"[]", l0.c_str()},
          {"[2]", l1.c_str()},
          {"[2,null,3]", l3.c_str()},
          {"{\"vaultCapability\":\"x\"}", "missing field `logVerbosity`"},
          {"{\"LogVerbosity\":1}", "missing field `logVerbosity`"},
          {"{\"logVerbosity\":2.0}", "invalid type: floating point `2.0`, expected i32"},
          {"{\"logVerbosity\":2147483648}", "invalid value: integer `2147483648`, expected i32"},
          {"{\"logVerbosity\":1,\"vaultCapability\":5}",
           "invalid type: integer `5`, expected a string"},
          {"[\"2\",null]", "invalid type: string \"2\", expected i32"},
          {"\"x\"", "invalid type: string \"x\", expected struct TelegramCreateOptions"},
          {"null", "invalid type: null, expected struct TelegramCreateOptions"},
          {"", kMissing},
      },
      [](const Args& a) { return a.telegram_create_options("k"); });

  // Negative verbosities pass through, and the capability comes back as given.
  shell::Payload p = with_key("{\"logVerbosity\":-3,\"vaultCapability\":\"lease.ab\"}");
  auto o = Args("cmd", p).telegram_create_options("k").value();
  EXPECT_EQ(o.log_verbosity, -3);
  EXPECT_EQ(o.vault_capability, "lease.ab");
  // An object without `vaultCapability` leaves the field empty.
  shell::Payload q = with_key("{\"logVerbosity\":1}");
  EXPECT_FALSE(Args("cmd", q).telegram_create_options("k").value().vault_capability.has_value());
}

// Keys are matched exactly, so none of "chatid", "ChatId" or "chatId " counts as `chatId`; their
// invalid values are never read, and the field reads as absent.
TEST(Args, KeysAreExactAndExtraKeysIgnored) {
  shell::Payload p = Json::parse(R"({"chatid": 1.5, "ChatId": "x", "chatId ": 2, "count": 1})");
  Args args("cmd", p);
  auto r = args.optional_i64("chatId");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
  EXPECT_EQ(args.u32("count").value(), 1u);
}

// When the arguments are not an object, it is as if every key were missing: required reads give
// the missing-key reason, and optional reads give an empty value.
TEST(Args, NonObjectArgumentsMakeRequiredMissingAndOptionalAbsent) {
  for (const char* text : {"[1,2]", "\"value\"", "3", "null", "true"}) {
    SCOPED_TRACE(text);
    shell::Payload p = Json::parse(text);
    Args args("cmd", p);
    EXPECT_EQ(args.text("k").error(), prefix() + kMissing);
    EXPECT_EQ(args.u32("k").error(), prefix() + kMissing);
    EXPECT_FALSE(args.optional_text("k").value().has_value());
    EXPECT_FALSE(args.optional_i64("k").value().has_value());
  }
}

// A byte payload fails every read with the same reason, optional reads included, unlike a JSON
// payload that is not an object.
TEST(Args, RawBytesFailEveryRead) {
  shell::Payload p = std::vector<std::uint8_t>{'{', '}'};
  Args args("cmd", p);
  const std::string bytes =
      prefix() + "command cmd expected a value for key k but the IPC call used a bytes payload";
  EXPECT_EQ(args.text("k").error(), bytes);
  EXPECT_EQ(args.optional_text("k").error(), bytes);
  EXPECT_EQ(args.boolean("k").error(), bytes);
  EXPECT_EQ(args.u32("k").error(), bytes);
  EXPECT_EQ(args.i64("k").error(), bytes);
  EXPECT_EQ(args.optional_i64("k").error(), bytes);
  EXPECT_EQ(args.u64("k").error(), bytes);
  EXPECT_EQ(args.telegram_create_options("k").error(), bytes);
}

}  // namespace
}  // namespace ov::commands
