// What a page request goes through before it reaches `td_send`: the size
// limit and parsing (intake), the shape checks (`validate_tdlib_request`), the
// native values written into `setTdlibParameters` (`inject_tdlib_parameters`)
// and the compact text TDLib receives (`write_tdlib_request`).
//
// Parsed requests are `nlohmann::json` values, whose objects are maps ordered
// by key in byte order, so the written text has its members in ascending key
// order. Integers that fit a signed or unsigned 64-bit integer stay exact;
// any other number is the nearest double and is written in its shortest form.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "src/telegram/telegram_state.h"

namespace ov::telegram {

using RequestJson = nlohmann::json;

inline constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxRequestNodes = 2048;
inline constexpr std::size_t kMaxRequestDepth = 32;  // the top-level value is depth 0

inline constexpr std::string_view kRequestTooLarge = "TDLib request exceeds 4 MiB";
inline constexpr std::string_view kRequestInvalidJson = "TDLib request is invalid JSON";
inline constexpr std::string_view kRequestTooComplex =
    "TDLib request provider extension is too complex";
inline constexpr std::string_view kRequestLocalFile =
    "TDLib request contains a renderer-forbidden local file capability";
inline constexpr std::string_view kRequestLogging = "TDLib logging administration is native-only";
inline constexpr std::string_view kRequestNotObject = "TDLib request must be a JSON object";
inline constexpr std::string_view kCredentialsMissing =
    "Telegram application credentials are not configured";
inline constexpr std::string_view kDatabaseKeyUnavailable = "Telegram database key is unavailable";
inline constexpr std::string_view kRequestNotSerializable = "TDLib request could not be serialized";

// Intake: refuses a text over kMaxRequestBytes without looking at it, then
// parses it as one JSON value (white space around it allowed, nothing else
// after it; a repeated key keeps its last value). Values deeper than one
// level below the depth limit are not kept: the check refuses their parent
// container before it would look at them, so the tree stays small even for a
// text of deeply nested brackets.
Result<RequestJson> parse_tdlib_request(std::string_view text);

// The walk over the tree: every value counts one node (member names do not);
// more than kMaxRequestNodes nodes, or a value deeper than kMaxRequestDepth,
// is kRequestTooComplex, tested before anything else at each value. An
// object whose "@type" is "inputFileLocal", "inputFileGenerated" or
// "logStreamFile" anywhere is kRequestLocalFile; a top-level "@type" of
// "setLogStream", "setLogVerbosityLevel" or "setLogTagVerbosityLevel" is
// kRequestLogging. Arrays are walked in order, objects in key order; the
// first error ends the walk.
Status validate_tdlib_request(const RequestJson& value, std::size_t depth, std::size_t& nodes);
inline Status validate_tdlib_request(const RequestJson& value) {
  std::size_t nodes = 0;
  return validate_tdlib_request(value, 0, nodes);
}

// Intake and checks in one pass over the text, as `telegram_send` runs them:
// the outcome of parse_tdlib_request followed by validate_tdlib_request, for
// every text of at most kMaxRequestNodes values. The limits are checked while
// the text is parsed, so a refused request never costs more than an accepted
// one of the same size: the parse stops where the value after the limit
// starts (values counted in text order, repeated keys and values nested
// deeper than the limit included), and the request is refused with what the
// walk meets among the values read (a container left open counting as over
// the limit), else kRequestTooComplex. Such a text is
// therefore refused even when repeated keys would bring its tree under the
// limit, and the rest of it is not read (a malformed rest is not reported).
Result<RequestJson> intake_tdlib_request(std::string_view text);

// Every request must be an object (kRequestNotObject). For
// "setTdlibParameters" only: without credentials kCredentialsMissing; the
// credentials go into "api_id" and "api_hash"; a key that is not a valid
// database key is kDatabaseKeyUnavailable; the key and the two folders go
// into "database_encryption_key", "database_directory" and "files_directory".
// Whatever the page gave under those five names is replaced.
Status inject_tdlib_parameters(RequestJson& value,
                               const std::optional<TelegramAppCredentials>& credentials,
                               std::string_view database_key, std::string_view database_path,
                               std::string_view files_path);

// Compact JSON text (no white space, members in ascending key order), or
// kRequestNotSerializable. (A number without a finite double value, such as
// 1e400, never gets here: intake refuses it as invalid JSON.)
Result<std::string> write_tdlib_request(const RequestJson& value);

// The whole road of a request that does not need a client: intake, checks
// and writing out (used by the benchmark and by tests of the text forms).
Result<std::string> check_and_write_tdlib_request(std::string_view text);

}  // namespace ov::telegram
