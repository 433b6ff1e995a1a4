// What the receive loop needs to know about one text from `td_receive`:
// which TDLib client it belongs to ("@client_id"), whether it reports that
// client closed (an "updateAuthorizationState" whose "authorization_state"
// is an object of "@type" "authorizationStateClosed") and whether it reports
// the client's connection state (the "@type" "updateConnectionState").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::telegram {

struct TdlibOutputHeader {
  std::int32_t client_id = 0;
  bool reports_closed = false;
  bool reports_connection_state = false;
  friend bool operator==(const TdlibOutputHeader&, const TdlibOutputHeader&) = default;
};

// The header of `text`, or none when the output cannot be routed: the text
// is not one JSON object (which also covers text that is no UTF-8), or its
// "@client_id" is missing, not a number, written with a fraction or an
// exponent, or outside the signed 32-bit range. A repeated member counts
// with its last value.
//
// Reads the text in one pass without building its tree: only the members
// named above are looked at, so routing a large update costs one scan.
std::optional<TdlibOutputHeader> scan_tdlib_output(std::string_view text);

// The same answer from a full parse into a JSON tree (kept as the reference
// for the scan and for the benchmark that compares the two).
std::optional<TdlibOutputHeader> parse_tdlib_output(std::string_view text);

}  // namespace ov::telegram
