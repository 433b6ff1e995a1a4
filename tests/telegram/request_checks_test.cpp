// The checks a page request goes through before TDLib sees it: the size
// limit, parsing, the node and depth limits, forbidden types, the parameter
// injection and the compact text that is sent.
#include "src/telegram/request_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace ov::telegram {
namespace {

// Appends `piece` `times` times. The reserve sizes the buffer once, which matters for the
// four-million-byte text of `nested(2'000'000)`.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `[0,0,...]` with `count` elements.
std::string number_array(std::size_t count) {
  // The array itself is one node and each zero another, so `number_array(n)` makes n + 1 nodes:
  // `number_array(2047)` is exactly the 2,048-node limit and `number_array(2048)` one over it.
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "0" : ",0";
  return out + "]";
}

// `depth` arrays nested in each other, the innermost holding `inner`.
std::string nested(std::size_t depth, std::string_view inner = "") {
  // The outermost array sits at depth 0, so `nested(33)` reaches depth 32. An `inner` value sits
  // one level below the innermost array: `nested(32, "1")` puts the scalar at depth 32.
  return repeat("[", depth) + std::string(inner) + repeat("]", depth);
}

// A valid request of exactly `size` bytes.
std::string request_of_size(std::size_t size) {
  // The head is 24 bytes and the tail 2, so the padding is `size - 26` bytes of 'a': a size of 30
  // gives "aaaa". Sizes below 26 would wrap the unsigned subtraction, and every caller passes a
  // size in the MiB range.
  const std::string head = R"({"@type":"getMe","pad":")";
  const std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

// The outcome of intake and checks: "" for a pass, else the error text. The
// one-pass intake must agree with parsing the whole tree and walking it, and
// give the same tree when the request passes.
std::string check(std::string_view text) {
  // Runs the two-step path first, parsing and then walking the tree, and takes its error text as
  // the expected outcome. A parse error ends it before any walk.
  auto parsed = parse_tdlib_request(text);
  std::string two_step = !parsed ? parsed.error() : "";
  if (parsed) {
    Status valid = validate_tdlib_request(*parsed);
    if (!valid) two_step = valid.error();
  }
  auto one_pass = intake_tdlib_request(text);
  // Both paths must refuse with the very same text, not just both refuse.
  EXPECT_EQ(one_pass ? "" : one_pass.error(), two_step) << "the one-pass intake disagrees";
  if (one_pass && two_step.empty()) {
    // The trees are compared only when both paths pass. `*parsed` is valid here because an empty
    // `two_step` means parsing succeeded.
    EXPECT_EQ(*one_pass, *parsed);
  }
  return two_step;
}

// One table row: a name for the failure trace, the request text and the error text expected from
// `check`.
struct RequestCase {
  std::string name;
  std::string text;
  std::string_view expected;  // "" passes
};

TEST(TdlibRequestChecks, Table) {
  // A refused file type, reused at the top, nested in arrays and as a member.
  const std::string local_file = R"({"@type":"inputFileLocal","path":"/etc/passwd"})";
  // Rows come in pairs at each limit: exactly at it passes, one past it is refused. Some rows pit
  // a refusal against an oversized or too-deep value to fix which one wins: members are met in
  // sorted key order, and a repeated key leaves only its last value. Only top-level logging types
  // are refused, and nested ones pass.
  const RequestCase cases[] = {
      {"exactly 4 MiB", request_of_size(kMaxRequestBytes), ""},
      {"one byte more", request_of_size(kMaxRequestBytes + 1), kRequestTooLarge},
      {"over 4 MiB is refused without parsing", std::string(kMaxRequestBytes + 1, '{'),
       kRequestTooLarge},
      {"2,048 nodes", number_array(2047), ""},
      {"2,049 nodes", number_array(2048), kRequestTooComplex},
      // The object and its "@type" string count two: 2 + the array + 2,045.
      {"object, type and array at the limit", R"({"@type":"t","list":)" + number_array(2045) + "}",
       ""},
      {"object, type and array one over", R"({"@type":"t","list":)" + number_array(2046) + "}",
       kRequestTooComplex},
      {"depth 32 (33 arrays)", nested(33), ""},
      {"depth 33 (34 arrays)", nested(34), kRequestTooComplex},
      {"a scalar at depth 32", nested(32, "1"), ""},
      {"a scalar at depth 33", nested(33, "1"), kRequestTooComplex},
      {"two million brackets", nested(2'000'000), kRequestTooComplex},
      {"inputFileLocal at the top", local_file, kRequestLocalFile},
      {"inputFileLocal nested deep", nested(20, local_file), kRequestLocalFile},
      {"inputFileLocal as a member",
       R"({"@type":"sendMessage","content":{"photo":)" + local_file + "}}", kRequestLocalFile},
      {"inputFileGenerated", R"([{"@type":"inputFileGenerated"}])", kRequestLocalFile},
      {"logStreamFile", R"({"@type":"x","s":{"@type":"logStreamFile","path":"/tmp/l"}})",
       kRequestLocalFile},
      {"inputFileLocal deeper than the limit", nested(33, local_file), kRequestTooComplex},
      {"other file types pass", R"({"@type":"x","f":{"@type":"inputFileRemote","id":"1"}})", ""},
      {"types are case-sensitive", R"({"@type":"InputFileLocal"})", ""},
      {"a non-string type is no type", R"({"@type":["inputFileLocal"]})", ""},
      {"setLogStream at the top", R"({"@type":"setLogStream","log_stream":{}})", kRequestLogging},
      {"setLogVerbosityLevel at the top", R"({"@type":"setLogVerbosityLevel"})", kRequestLogging},
      {"setLogTagVerbosityLevel at the top", R"({"@type":"setLogTagVerbosityLevel"})",
       kRequestLogging},
      {"setLogStream nested", R"({"@type":"x","inner":{"@type":"setLogStream"}})", ""},
      {"setLogVerbosityLevel in an array", R"([{"@type":"setLogVerbosityLevel"}])", ""},
      // The walk goes in key order: the oversized "a" is met before "b".
      {"key order: size first", R"({"b":)" + local_file + R"(,"a":)" + number_array(2100) + "}",
       kRequestTooComplex},
      {"key order: file first", R"({"a":)" + local_file + R"(,"b":)" + number_array(2100) + "}",
       kRequestLocalFile},
      // Refusals met after the values past the limit were no longer kept.
      {"key order: file after the limit",
       R"({"a":)" + number_array(2100) + R"(,"b":)" + local_file + "}", kRequestTooComplex},
      {"array order: file after the limit", "[" + number_array(2100) + "," + local_file + "]",
       kRequestTooComplex},
      {"array order: file just inside the limit", "[" + number_array(2044) + "," + local_file + "]",
       kRequestLocalFile},
      {"key order: too deep first", R"({"b":)" + local_file + R"(,"a":)" + nested(40) + "}",
       kRequestTooComplex},
      {"key order: file before the deep member",
       R"({"b":)" + nested(40) + R"(,"a":)" + local_file + "}", kRequestLocalFile},
      {"the type of a member deeper than the limit", nested(32, local_file), kRequestLocalFile},
      {"a repeated key replaces a refused value", R"({"a":)" + local_file + R"(,"a":1})", ""},
      {"a repeated key brings a refusal", R"({"a":1,"a":)" + local_file + "}", kRequestLocalFile},
      {"a repeated type of another kind", R"({"@type":"inputFileLocal","@type":1})", ""},
      {"the last of a repeated key counts", R"({"@type":"inputFileLocal","@type":"getMe"})", ""},
      {"white space around the value", " \n\t{\"@type\":\"getMe\"}\r\n ", ""},
      {"an array passes the checks", "[1,2]", ""},
      {"a string passes the checks", "\"getMe\"", ""},
      {"the empty text", "", kRequestInvalidJson},
      {"text after the value", R"({"@type":"getMe"} x)", kRequestInvalidJson},
      {"two values", R"({} {})", kRequestInvalidJson},
      {"a comment", R"({"@type":"getMe"} // x)", kRequestInvalidJson},
      {"NaN", R"({"v":NaN})", kRequestInvalidJson},
      {"invalid UTF-8 in a string", "{\"v\":\"\xC3\x28\"}", kRequestInvalidJson},
      {"a raw NUL", std::string("{\"v\":\"a\0b\"}", 11), kRequestInvalidJson},
      {"an unclosed nest", nested(40).substr(0, 60), kRequestInvalidJson},
  };
  // SCOPED_TRACE puts the row's name in any failure message, since every row runs through the same
  // EXPECT_EQ.
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.text), c.expected);
  }
}

// Past the limit the one-pass intake stops reading: a text of more than 2,048
// values is refused even where reading the rest would have found something
// else, and nothing after the 2,049th value is looked at.
TEST(TdlibRequestChecks, IntakeStopsAtTheValuePastTheLimit) {
  // The same refused file request as in the table, reused here to show where the walk and the
  // intake part ways.
  const std::string local_file = R"({"@type":"inputFileLocal","path":"/etc/passwd"})";
  // `walk` is what parsing the whole text and then walking the tree gives, and `intake` what the
  // one-pass reader gives. Each row shows them differing because the intake stops at the 2,049th
  // value.
  const struct {
    std::string name;
    std::string text;
    std::string_view walk;    // the tree walked in full
    std::string_view intake;  // the one-pass intake
  } cases[] = {
      {"a repeated key replaces an oversized value",
       R"({"a":)" + number_array(3000) + R"(,"a":[1,2],"@type":"getMe"})", "", kRequestTooComplex},
      {"a member written after the limit sorts first",
       R"({"b":)" + number_array(2100) + R"(,"a":)" + local_file + "}", kRequestLocalFile,
       kRequestTooComplex},
      {"malformed after the limit", number_array(2100) + ",", kRequestInvalidJson,
       kRequestTooComplex},
      {"a refusal read before the limit", "[" + local_file + "," + number_array(2100) + ",",
       kRequestInvalidJson, kRequestLocalFile},
  };
  // Every row expects the intake to fail. The walk may pass, as in the first row: the oversized
  // array there is replaced by the later `[1,2]`, a value the intake never reaches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_tdlib_request(c.text);
    // A parse failure is wrapped into a Status so that parse and walk errors compare as a single
    // text.
    Status walked = parsed ? validate_tdlib_request(*parsed) : Status(fail(parsed.error()));
    EXPECT_EQ(walked ? "" : walked.error(), c.walk);
    auto intake = intake_tdlib_request(c.text);
    ASSERT_FALSE(intake.ok());
    EXPECT_EQ(intake.error(), c.intake);
  }
}

TEST(TdlibRequestChecks, WrittenCompactlyWithSortedKeysAndExactIntegers) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {R"(  { "b" : 1 , "a" : [ 1 , 2 ] , "@type" : "x" , "B" : null } )",
       R"({"@type":"x","B":null,"a":[1,2],"b":1})"},
      {R"({"max":9223372036854775807,"min":-9223372036854775808,"u":18446744073709551615})",
       R"({"max":9223372036854775807,"min":-9223372036854775808,"u":18446744073709551615})"},
      {R"({"big":18446744073709551616})", R"({"big":1.8446744073709552e+19})"},
      {R"({"f":0.1,"g":1.5e3,"h":-0.0})", R"({"f":0.1,"g":1500.0,"h":-0.0})"},
      {R"({"dup":1,"dup":2})", R"({"dup":2})"},
      {R"({"e":"\u00e9\ud83d\ude00","n":"a\u0000b"})",
       "{\"e\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"n\":\"a\\u0000b\"}"},
      {R"({"z":{"y":1,"x":2}})", R"({"z":{"x":2,"y":1}})"},
  };
  // Each input must pass the checks and be written exactly as `out`.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    // Combines the checks and the writing in one call, giving the text that would reach TDLib.
    auto written = check_and_write_tdlib_request(c.in);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, c.out);
  }
}

// 1e400 lies outside the range of a double, so the number has no finite value and the whole text
// counts as invalid JSON rather than being written as infinity.
TEST(TdlibRequestChecks, ANumberWithoutAFiniteValueIsNoJson) {
  for (std::string_view text : {R"({"v":1e400})", R"({"v":-1e400})"}) {
    auto written = check_and_write_tdlib_request(text);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), kRequestInvalidJson);
  }
}

// Fixture for `inject_tdlib_parameters`, with a valid key and credentials that the tests drop or
// spoil one at a time.
class InjectParameters : public ::testing::Test {
 protected:
  // 32 bytes of 0x01, standard Base64.
  const std::string key_ = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
  // api_id 12345 and api_hash "hash0123" are the values that must replace whatever the page sent.
  const TelegramAppCredentials credentials_{12345, "hash0123"};

  // Parses, injects the credentials, the key and the fixed directories "/data/db" and
  // "/data/files", then writes the compact text. The result is the text TDLib would receive, or
  // the first error met.
  Result<std::string> inject(std::string_view text, std::optional<TelegramAppCredentials> creds,
                             std::string_view key) {
    auto value = parse_tdlib_request(text);
    // A parse error is passed on as the result's error, so no injection is tried.
    if (!value) return fail(value.error());
    // An injection refusal becomes the result's error, as the tests below check by its text.
    OV_TRY_STATUS(inject_tdlib_parameters(*value, creds, key, "/data/db", "/data/files"));
    return write_tdlib_request(*value);
  }
};

// The checks let arrays, strings and numbers through, but injection refuses anything that is not
// an object, including null.
TEST_F(InjectParameters, EveryRequestMustBeAnObject) {
  for (std::string_view text : {"[1,2]", "\"getMe\"", "1", "null"}) {
    SCOPED_TRACE(std::string(text));
    auto r = inject(text, credentials_, key_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kRequestNotObject);
  }
}

// A request of another type passes untouched, even with no credentials, no key and a
// "database_directory" of the page's own.
TEST_F(InjectParameters, OtherRequestsStayAsTheyAre) {
  auto r = inject(R"({"@type":"getMe","database_directory":"/page"})", std::nullopt, "");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, R"({"@type":"getMe","database_directory":"/page"})");
}

// Credentials are checked before anything else: a valid key does not help when they are absent.
TEST_F(InjectParameters, WithoutCredentialsSetTdlibParametersIsRefused) {
  auto r = inject(R"({"@type":"setTdlibParameters"})", std::nullopt, key_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kCredentialsMissing);
}

// Four texts are refused as keys: the empty text, a short one, the valid key cut to 43 characters,
// and one that differs from the valid key in its last character before '='.
TEST_F(InjectParameters, AKeyThatIsNoValidKeyIsRefused) {
  for (std::string_view key :
       {std::string_view(""), std::string_view("AQEB"), std::string_view(key_).substr(0, 43),
        std::string_view("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQF=")}) {
    SCOPED_TRACE(std::string(key));
    auto r = inject(R"({"@type":"setTdlibParameters"})", credentials_, key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kDatabaseKeyUnavailable);
  }
}

// The credentials, both directories and the encryption key are overwritten. "use_test_dc" and
// "system_language_code" keep the page's values, and the written text lists the keys in sorted
// order.
TEST_F(InjectParameters, TheNativeValuesReplaceThePagesOwn) {
  auto r = inject(R"({"@type":"setTdlibParameters","api_id":1,"api_hash":"page",
                      "database_directory":"/page/db","files_directory":"/page/files",
                      "database_encryption_key":"cGFnZQ==","use_test_dc":false,
                      "system_language_code":"ru"})",
                  credentials_, key_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, R"({"@type":"setTdlibParameters","api_hash":"hash0123","api_id":12345,)"
                R"("database_directory":"/data/db","database_encryption_key":")" +
                    key_ +
                    R"(","files_directory":"/data/files","system_language_code":"ru",)"
                    R"("use_test_dc":false})");
}

}  // namespace
}  // namespace ov::telegram
