// Reading "@client_id", the closed report and the connection state's report
// out of TDLib's output: the one-pass scan the receive loop uses, checked
// against a full parse.
#include "src/telegram/tdlib_output.h"

#include <gtest/gtest.h>

#include <string>

namespace ov::telegram {
namespace {

// One row of the table: a name for SCOPED_TRACE, the raw text TDLib might print, and the header
// both readers must return, std::nullopt wherever the text must be refused.
struct OutputCase {
  std::string name;
  std::string text;
  std::optional<TdlibOutputHeader> expected;
};

// Spliced into several cases so the closed state's object stays the same each time and only where
// it sits in the outer object changes.
const std::string kClosedState = R"({"@type":"authorizationStateClosed"})";

// Each row goes to both readers, so a disagreement shows up under the row's name with the reader
// that strayed.
TEST(TdlibOutputHeader, ScanAndFullParseAgree) {
  // From the rows below, the braces give the client id, whether the text is the closed report, and
  // (set only in the connection state row) whether it is the connection state's report.
  const TdlibOutputHeader open1{1, false};
  // The rows fix these rules. The id is read only as a top-level member and only as a JSON integer
  // within int32, so 2147483647 passes, 2147483648 is refused, and 1.0 and 1e0 are refused
  // although whole. The whole text must be one object, with nothing after it and in valid UTF-8.
  // Where a key repeats, the last one counts even when it is unusable. The closed flag needs the
  // top-level "@type" to be updateAuthorizationState and "authorization_state" to be an object
  // whose own "@type" is authorizationStateClosed.
  const OutputCase cases[] = {
      {"an answer", R"({"@type":"ok","@client_id":1})", open1},
      {"the id first", R"({"@client_id":7,"@type":"updateOption","value":{"a":[1,{"b":2}]}})",
       TdlibOutputHeader{7, false}},
      {"negative", R"({"@client_id":-5})", TdlibOutputHeader{-5, false}},
      {"the largest id", R"({"@client_id":2147483647})", TdlibOutputHeader{2147483647, false}},
      {"the smallest id", R"({"@client_id":-2147483648})", TdlibOutputHeader{-2147483648, false}},
      {"above 2^31-1", R"({"@client_id":2147483648})", std::nullopt},
      {"below -2^31", R"({"@client_id":-2147483649})", std::nullopt},
      {"far above", R"({"@client_id":18446744073709551615})", std::nullopt},
      {"above 2^64", R"({"@client_id":18446744073709551616})", std::nullopt},
      {"as text", R"({"@client_id":"1"})", std::nullopt},
      {"a fraction", R"({"@client_id":1.5})", std::nullopt},
      {"whole but with a fraction part", R"({"@client_id":1.0})", std::nullopt},
      {"with an exponent", R"({"@client_id":1e0})", std::nullopt},
      {"null", R"({"@client_id":null})", std::nullopt},
      {"an object", R"({"@client_id":{"id":1}})", std::nullopt},
      {"missing", R"({"@type":"ok"})", std::nullopt},
      {"only nested", R"({"inner":{"@client_id":1}})", std::nullopt},
      {"the last of two wins", R"({"@client_id":"x","@client_id":3})", TdlibOutputHeader{3, false}},
      {"the last of two wins, unusable", R"({"@client_id":3,"@client_id":"x"})", std::nullopt},
      {"an array", R"([{"@client_id":1}])", std::nullopt},
      {"a number", "1", std::nullopt},
      {"not JSON", R"({"@client_id":1)", std::nullopt},
      {"text after the object", R"({"@client_id":1} {})", std::nullopt},
      {"no UTF-8", "{\"@client_id\":1,\"t\":\"\xFF\"}", std::nullopt},
      {"the empty text", "", std::nullopt},
      {"closed",
       R"({"@type":"updateAuthorizationState","authorization_state":)" + kClosedState +
           R"(,"@client_id":4})",
       TdlibOutputHeader{4, true}},
      {"closed, state first",
       R"({"authorization_state":{"x":[{"@type":"no"}],"@type":"authorizationStateClosed"},)"
       R"("@client_id":4,"@type":"updateAuthorizationState"})",
       TdlibOutputHeader{4, true}},
      {"another state",
       R"({"@type":"updateAuthorizationState","authorization_state":)"
       R"({"@type":"authorizationStateClosing"},"@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"closed but another update",
       R"({"@type":"updateOption","authorization_state":)" + kClosedState + R"(,"@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"the state as text",
       R"({"@type":"updateAuthorizationState",)"
       R"("authorization_state":"authorizationStateClosed","@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"the closed type only deeper",
       R"({"@type":"updateAuthorizationState",)"
       R"("authorization_state":{"inner":)" +
           kClosedState + R"(},"@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"a later state replaces the closed one",
       R"({"@type":"updateAuthorizationState",)"
       R"("authorization_state":)" +
           kClosedState +
           R"(,"authorization_state":{"@type":"x"},)"
           R"("@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"the connection state",
       R"({"@type":"updateConnectionState","state":{"@type":"connectionStateConnecting"},)"
       R"("@client_id":4})",
       TdlibOutputHeader{4, false, true}},
      {"the connection state's type only deeper",
       R"({"@type":"updateOption","value":{"@type":"updateConnectionState"},"@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"the connection update's name as another member",
       R"({"@type":"ok","updateConnectionState":1,"@client_id":4})", TdlibOutputHeader{4, false}},
      {"a later type replaces the connection update",
       R"({"@type":"updateConnectionState","@type":"updateOption","@client_id":4})",
       TdlibOutputHeader{4, false}},
      {"the type as a number", R"({"@type":7,"@client_id":4})", TdlibOutputHeader{4, false}},
      {"a later type replaces the update",
       R"({"@type":"updateAuthorizationState",)"
       R"("authorization_state":)" +
           kClosedState + R"(,"@type":"updateOption","@client_id":4})",
       TdlibOutputHeader{4, false}},
  };
  // A wrong id and a wrong flag both fail the same EXPECT_EQ, because the headers are compared
  // whole.
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The one-pass scan the receive loop relies on.
    EXPECT_EQ(scan_tdlib_output(c.text), c.expected);
    // The full parse, the reference the scan must match on every row, the refusals included.
    EXPECT_EQ(parse_tdlib_output(c.text), c.expected);
  }
}

}  // namespace
}  // namespace ov::telegram
