// The host parser: IPv6 literals, opaque hosts, domains (through ICU's
// UTS #46 for domain-to-ASCII) and IPv4 addresses in every form the
// standard accepts (decimal, octal, hexadecimal, 1 to 4 parts).
#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/common/panic.h"
#include "base/url/internal.h"

namespace ov::url {
namespace detail {
namespace {

// The host code points that are never allowed, checked against the raw text of opaque hosts and,
// through is_forbidden_domain_char, against domains after conversion to ASCII.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  // Adds C0 controls, '%' and DEL to the host set; it runs on the ASCII result of domain_to_ascii,
  // so a '%' that survives percent-decoding is still rejected.
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----------------------------------------------------------------

using IPv6Address = std::array<std::uint16_t, 8>;

// Writes pieces left to right into address; compress remembers the piece index where "::" stood,
// and the pieces parsed after it are moved to the end once input runs out. at() yields -1 past the
// end, so every lookahead stays in range.
std::optional<IPv6Address> parse_ipv6(std::string_view input) {
  IPv6Address address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  // A leading ':' must start "::": for "::1" p becomes 2 and compress and piece_index become 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    // A ninth piece is never allowed.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // Only one "::" may appear; reaching a ':' here means the previous piece's ':' was followed
      // by another.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits are read, so a fifth digit is left unread and rejected at the
    // separator check below.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char32_t>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char32_t>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The hex digits just read are re-read as the first decimal number of an embedded IPv4
      // address.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail needs two free pieces, so at most pieces 0 to 5 may precede it.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char32_t>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char32_t>(at(p)))) {
          const int number = at(p) - '0';
          // A number may be "0" but may not start with 0 and go on, so "01" fails.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ':' after a piece must be followed by more input, so a trailing single ':' fails while
    // "1::" passes.
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // For "1::2" the parse leaves {1,2,0,...}, compress 1 and piece_index 2; one swap moves the 2
  // into piece 7, giving {1,0,0,0,0,0,0,2}.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const IPv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting best at 1 means only runs of two or more zeros are compressed; the strict comparison
  // keeps the first of equal runs.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  // Set after the "::" is written; it skips the rest of that zero run and is cleared at the first
  // nonzero piece, which the run's maximality guarantees comes next.
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The preceding piece already wrote its ':', so one more makes "::"; {1,0,0,0,0,0,0,2} gives
      // "[1::2]" and {1,0,...,0} gives "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are skipped, and shift 0 always writes a digit, so a zero piece prints
      // "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ----------------------------------------------------------------

// Parses one part of an IPv4 address: decimal, "0x" hexadecimal or "0"
// octal. Values are capped just above 2^32 so that oversized parts still
// compare as too large without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part fails, so "1..2" is not an address.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex; any other leading '0' followed by more characters selects octal; a
  // lone "0" stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Reached only for a bare "0x", which counts as zero.
  if (input.empty()) return 0;
  // Once the value passes 2^32 it stays at 2^32 + 1, which every limit in parse_ipv4 rejects, so
  // long digit strings cannot overflow.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    // A digit outside the radix fails the whole part: "09" fails as octal and "0x1g" fails as hex.
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// Always returns at least one part: "" gives one empty part and "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // One trailing dot is ignored, so "1.2.3." ends in "3"; an empty input or a bare "." is not a
  // number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
    // An all-digit label counts even when it is not valid as a number: "08" fails as octal, so
    // such a host goes to parse_ipv4 and fails there rather than becoming a domain.
    if (all_digits) return true;
  }
  // Otherwise hex or octal forms count too: "0x1f" and "0x" do, "foo" does not.
  return parse_ipv4_number(last).has_value();
}

Result<ParsedHost> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // A single trailing dot is dropped, as in ends_in_a_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kErrInvalidIPv4);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return fail(kErrInvalidIPv4);
    numbers.push_back(*n);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kErrInvalidIPv4);
  }
  // The last part fills the bytes left over: one part allows values below 2^32, two below 2^24,
  // three below 2^16, four below 2^8.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kErrInvalidIPv4);
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) text.push_back('.');
  }
  return ParsedHost{HostKind::kIPv4, std::move(text)};
}

// ---- Domains -------------------------------------------------------------

const UIDNA* uts46() {
  // Opened once on first use through a function-local static; the handle is kept for the life of
  // the process, and a failure to open panics instead of returning an error.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status) || opened == nullptr) {
      ov::panic(std::string("ICU UTS #46 is unavailable: ") + u_errorName(status));
    }
    return opened;
  }();
  return idna;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  // A bracketed host is always parsed as IPv6, for special and non-special schemes alike; a lone
  // "[" fails.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(kErrInvalidIPv6);
    const std::optional<IPv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(kErrInvalidIPv6);
    return ParsedHost{HostKind::kIPv6, serialize_ipv6(*address)};
  }
  // Opaque hosts are checked on their raw bytes, are not percent-decoded, and may be empty.
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
        return fail(kErrInvalidDomainChar);
      }
    }
    if (input.empty()) return ParsedHost{HostKind::kEmpty, {}};
    return ParsedHost{HostKind::kOpaque, percent_encode(input, EncodeSet::kC0Control)};
  }
  // Percent-decoding comes before IDNA, so encoded bytes go through the same mapping and checks as
  // literal ones.
  const std::string domain = utf8_decode_lossy(percent_decode(input));
  OV_TRY(std::string ascii, domain_to_ascii(domain));
  for (char c : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
      return fail(kErrInvalidDomainChar);
    }
  }
  // A domain whose last label is numeric is parsed as IPv4 and either becomes an address or fails;
  // it never falls through to a domain.
  if (ends_in_a_number(ascii)) return parse_ipv4(ascii);
  return ParsedHost{HostKind::kDomain, std::move(ascii)};
}

}  // namespace detail

Result<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain is only lower-cased: with STD3 rules, hyphen checks and
  // length checks off, UTS #46 changes nothing else in ASCII. Labels already
  // in Punycode ("xn--...") are taken as they stand, without decoding and
  // re-checking them, as browsers do and as the conformance data expects.
  if (detail::is_ascii(domain)) {
    std::string lower(domain);
    for (char& c : lower) c = static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(c)));
    // Only a truly empty input fails here; "." is not empty.
    if (lower.empty()) return fail(detail::kErrEmptyHost);
    return lower;
  }
  // Keeps the buffer size computed below and the lengths passed to ICU within int32_t.
  if (domain.size() > INT32_MAX / 4) return fail(detail::kErrInvalidIdn);
  // Errors that the URL Standard's flags turn off: CheckHyphens=false and
  // VerifyDnsLength=false.
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                     UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                     UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  // A first guess at the output size; if it is too small ICU reports the needed length and a
  // single retry uses it.
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(detail::uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // One extra byte leaves room for ICU's terminating NUL.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail(detail::kErrInvalidIdn);
    // Only errors outside kIgnored fail, so a label with a leading hyphen or one longer than DNS
    // allows still converts.
    if ((info.errors & ~kIgnored) != 0) return fail(detail::kErrInvalidIdn);
    out.resize(static_cast<std::size_t>(length));
    // Input that maps entirely to nothing leaves an empty result, reported as an empty host.
    if (out.empty()) return fail(detail::kErrEmptyHost);
    return out;
  }
  // Reached only when the resized buffer overflows again.
  return fail(detail::kErrInvalidIdn);
}

}  // namespace ov::url
