// Pieces shared by the parts of the URL parser; not part of the module's API.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "base/url/url.h"

namespace ov::url::detail {

// Error texts, one per kind of failure the parser reports.
inline constexpr const char* kErrRelativeWithoutBase = "relative URL without a base";
inline constexpr const char* kErrRelativeWithOpaqueBase =
    "relative URL with a base that has an opaque path";
inline constexpr const char* kErrEmptyHost = "empty host";
inline constexpr const char* kErrInvalidPort = "invalid port number";
inline constexpr const char* kErrInvalidIdn = "invalid international domain name";
inline constexpr const char* kErrInvalidDomainChar = "invalid domain character";
inline constexpr const char* kErrInvalidIPv4 = "invalid IPv4 address";
inline constexpr const char* kErrInvalidIPv6 = "invalid IPv6 address";
inline constexpr const char* kErrTooLong = "URL is too long";

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Decodes UTF-8 to code points; each invalid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view bytes);
// The same, with the offset in `bytes` where each code point's sequence
// starts in `starts` (one entry a code point).
std::u32string decode_utf8(std::string_view bytes, std::vector<std::size_t>& starts);

// Appends `c` to `out`, percent-encoding its UTF-8 bytes when `c` is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// The same for a whole text that is known to be valid UTF-8 (built by the
// parser): encoding byte by byte then equals encoding code point by code point.
void append_percent_encoded_utf8(std::string& out, std::string_view valid_utf8, EncodeSet set);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
inline int hex_value(char32_t c) {
  return is_ascii_digit(c) ? static_cast<int>(c - '0') : static_cast<int>((c | 0x20) - 'a' + 10);
}

// A parsed host: its kind and its serialisation.
struct ParsedHost {
  HostKind kind = HostKind::kNone;
  std::string text;
};

// The host parser. `input` is the UTF-8 text between the authority's
// delimiters; `is_opaque` is true for non-special schemes.
Result<ParsedHost> parse_host(std::string_view input, bool is_opaque);

}  // namespace ov::url::detail
