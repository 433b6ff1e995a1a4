// URL parsing as the WHATWG URL Standard defines it: the basic URL parser
// (special and non-special schemes, opaque paths, opaque hosts, IPv4 and IPv6
// hosts, the percent-encode sets), the standard getters, origins, and
// application/x-www-form-urlencoded parsing.
//
// Written here because no C++ library that follows the URL Standard is
// packaged for Debian; domain-to-ASCII is delegated to ICU's UTS #46
// implementation. Inputs are UTF-8; invalid UTF-8 is read as U+FFFD, exactly
// as the standard's UTF-8 decoder does, so every byte string is safe to parse.
//
// Typical use:
//   auto url = ov::url::parse("orvella://chat/42?x=1#top");
//   if (!url) return ov::fail(url.error());   // "relative URL without a base", ...
//   url->scheme();          // "orvella"
//   url->hostname();        // "chat"
//   url->path_segments();   // {"42"}
//   url->query_pairs();     // {{"x", "1"}}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/common/result.h"

namespace ov::url {

// What kind of host a URL has. `kNone` is the standard's null host (for
// example "mailto:x" or "sc:/path"); `kEmpty` is the empty host ("file:///p",
// "sc:///p").
enum class HostKind { kNone, kDomain, kIPv4, kIPv6, kOpaque, kEmpty };

// A tuple origin (scheme, host, port). Opaque origins have no value of this
// type: `Url::tuple_origin` returns nullopt for them, and two opaque origins
// are never the same origin.
struct Origin {
  std::string scheme;                 // "https"
  std::string host;                   // serialised host: "example.org", "[::1]"
  std::optional<std::uint16_t> port;  // null for the scheme's default port

  std::string serialize() const;  // "https://example.org:8443"
  friend bool operator==(const Origin&, const Origin&) = default;
};

// One parsed URL record, made by `parse` (a default-constructed Url is empty:
// no scheme, no host). Accessors returning references are free; the others
// build a text.
class Url {
 public:
  // --- The URL API getters, byte for byte as a browser's URL object gives them.
  std::string href() const;                                  // the serialised URL
  std::string protocol() const;                              // "https:"
  const std::string& username() const { return username_; }  // percent-encoded
  const std::string& password() const { return password_; }  // percent-encoded
  std::string host() const;  // hostname plus ":port" when there is a port
  const std::string& hostname() const { return host_; }  // "" when there is no host
  std::string port() const;                              // "" when null (absent or the default)
  std::string pathname() const;
  std::string search() const;  // "" or "?" + query (an empty query gives "")
  std::string hash() const;    // "" or "#" + fragment
  std::string origin() const;  // serialised origin, "null" when opaque

  // --- The record's components.
  const std::string& scheme() const { return scheme_; }  // lower case, without ":"
  bool is_special() const;                               // http, https, ws, wss, ftp, file
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::kNone; }
  // The port as written, or nullopt when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The port, or the scheme's default port (80 for http, 443 for https, ...).
  std::optional<std::uint16_t> port_or_default() const;
  // An opaque path is one that does not start with "/" after a scheme without
  // a host ("mailto:a@b", "orvella:chat"); it has no segments.
  bool has_opaque_path() const { return opaque_path_; }
  // The path's segments, still percent-encoded; empty for an opaque path.
  // "/a//b/" gives {"a", "", "b", ""}.
  const std::vector<std::string>& path_segments() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }        // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"

  // The origin as a tuple, or nullopt for an opaque origin (file:, custom
  // schemes, blob: URLs not wrapping an http(s) URL).
  std::optional<Origin> tuple_origin() const;
  // The query read as application/x-www-form-urlencoded (the URL's
  // searchParams); empty when there is no query.
  std::vector<std::pair<std::string, std::string>> query_pairs() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::kNone;
  std::string host_;  // serialised host; empty unless host_kind_ is a real host
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;   // used when opaque_path_
  std::vector<std::string> path_;  // used otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as an absolute URL, or as a URL relative to `base`. The
// error is a short English text naming the failure, for example
// "relative URL without a base", "invalid port number", "empty host",
// "invalid international domain name", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character".
Result<Url> parse(std::string_view input);
Result<Url> parse(std::string_view input, const Url& base);
// Parses `base` first, then `input` against it: the two-argument form of the
// URL constructor. A base that does not parse fails with "invalid base URL: "
// and the base's error.
Result<Url> parse(std::string_view input, std::string_view base);

// A range of bytes of a text: [begin, end).
struct ByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Where `parse(input)` (or, with `base`, `parse(input, *base)`) reads a user
// name and password: the bytes of `input` from the authority's first code
// point up to its last "@" (not included), tabs and newlines the parser
// drops included. Nullopt when it reads none: no authority, no "@" in it, or
// nothing before the "@". The parse itself may still fail after the user
// information (an empty host, a bad port or host): the range is the one it
// read. A text to show without its credentials replaces this range.
std::optional<ByteRange> userinfo_range(std::string_view input, const Url* base = nullptr);

// The percent-encode sets of the standard, smallest first; each set holds
// the one before it.
enum class EncodeSet {
  kC0Control,       // C0 controls and everything above "~"
  kFragment,        // + space " < > `
  kQuery,           // C0 control set + space " # < >
  kSpecialQuery,    // query set + '
  kPath,            // query set + ? ^ ` { }
  kUserinfo,        // path set + / : ; = @ [ \ ] |
  kComponent,       // userinfo set + $ % & + ,   (leaves A-Z a-z 0-9 - . _ ~ ! ' ( ) *)
  kFormUrlencoded,  // component set + ! ' ( ) ~  (leaves A-Z a-z 0-9 - . _ *)
};

// Percent-encodes the UTF-8 form of `text` with the given set, writing "%XX"
// in upper-case hexadecimal. Invalid UTF-8 is first read as U+FFFD. With
// `space_as_plus` a space becomes "+" (form encoding).
std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus = false);

// Percent-decodes to bytes as the standard does: "%" followed by two
// hexadecimal digits becomes that byte, any other "%" stays as it is. The
// result may not be valid UTF-8 (see `utf8_decode_lossy`).
std::string percent_decode(std::string_view text);

// Strict percent-decoding: like `percent_decode`, but a "%" that is not
// followed by two hexadecimal digits makes the whole result nullopt.
std::optional<std::string> percent_decode_strict(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Reads `bytes` as UTF-8, replacing each invalid sequence with U+FFFD the
// way the standard's decoder does; the result is valid UTF-8. A leading BOM
// is kept ("UTF-8 decode without BOM").
std::string utf8_decode_lossy(std::string_view bytes);

// application/x-www-form-urlencoded parsing: split at "&", skip empty
// pieces, split each at its first "=", "+" becomes space, percent-decode,
// read as UTF-8 with replacement. Pairs come back in order, duplicates kept.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);

// application/x-www-form-urlencoded serialisation (URLSearchParams' text).
std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& pairs);

// The standard's domain to ASCII with beStrict false: UTS #46 ToASCII with
// CheckBidi, CheckJoiners, nontransitional processing, no STD3 rules, no
// hyphen checks and no DNS length checks. `domain` is UTF-8. Errors:
// "invalid international domain name", or "empty host" when the result is
// empty. It does not apply the host parser's further checks (forbidden
// characters, IPv4).
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace ov::url
