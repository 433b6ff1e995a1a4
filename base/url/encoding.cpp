// UTF-8 decoding, the percent-encode sets, percent-decoding and the
// application/x-www-form-urlencoded parser and serialiser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/url/internal.h"
#include "base/url/url.h"

namespace ov::url {
namespace detail {
namespace {

// U+FFFD, the replacement character, stands in for each invalid sequence.
constexpr char32_t kReplacement = 0xFFFD;

// The standard's UTF-8 decoder: calls `emit` for every code point, with
// U+FFFD for each maximal invalid subsequence. Returns false when any
// replacement was made. An `emit` that takes two arguments is also given
// the offset in `bytes` where the code point's sequence starts.
template <class Emit>
bool decode_utf8_each(std::string_view bytes, Emit&& emit_at) {
  // needed and seen count the continuation bytes of the current sequence; lower and upper bound
  // the next continuation byte.
  bool clean = true;
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  std::size_t i = 0;
  std::size_t start = 0;  // where the current sequence began
  auto emit = [&](char32_t c) {
    // Chosen at compile time, so a one-argument emit needs no offset.
    if constexpr (std::is_invocable_v<Emit&, char32_t, std::size_t>) {
      emit_at(c, start);
    } else {
      emit_at(c);
    }
  };
  while (i < bytes.size()) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      start = i;
      ++i;
      if (byte <= 0x7F) {
        emit(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // 0xE0 needs a second byte of at least 0xA0 to rule out overlong forms, and 0xED one of at
        // most 0x9F to rule out the surrogates U+D800 to U+DFFF.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // 0xF0 needs a second byte of at least 0x90 to rule out overlong forms, and 0xF4 one of at
        // most 0x8F to stay at or below U+10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        emit(kReplacement);
        clean = false;
      }
      continue;
    }
    // Example: bytes E2 41 emit U+FFFD for E2, then 41 is read again as 'A'.
    if (byte < lower || byte > upper) {
      // The byte is not consumed: it starts the next sequence.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      emit(kReplacement);
      clean = false;
      continue;
    }
    ++i;
    // Only the first continuation byte has narrowed bounds; the ones after it take 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    // Example: E2 82 AC gives 0x2, then 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      emit(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence yields one more replacement.
  if (needed != 0) {
    emit(kReplacement);
    clean = false;
  }
  return clean;
}

// One bit per ASCII code point for each encode set; every non-ASCII code
// point is in every set.
struct AsciiSet {
  // Indexed by byte value; true means the byte is percent-encoded.
  std::array<bool, 128> in{};
};

constexpr AsciiSet make_set(EncodeSet set) {
  AsciiSet s;
  // Every set starts from the C0 controls and DEL; from the query set on each adds to the one
  // before, while the fragment and special-query sets branch off.
  for (int c = 0; c < 0x20; ++c) s.in[c] = true;
  s.in[0x7F] = true;
  auto add = [&s](std::string_view chars) {
    for (char c : chars) s.in[static_cast<unsigned char>(c)] = true;
  };
  if (set == EncodeSet::kFragment) {
    add(" \"<>`");
    return s;
  }
  if (set == EncodeSet::kC0Control) return s;
  add(" \"#<>");  // query set
  if (set == EncodeSet::kQuery) return s;
  if (set == EncodeSet::kSpecialQuery) {
    add("'");
    return s;
  }
  add("?^`{}");  // path set
  if (set == EncodeSet::kPath) return s;
  add("/:;=@[\\]|");  // userinfo set
  if (set == EncodeSet::kUserinfo) return s;
  add("$%&+,");  // component set
  if (set == EncodeSet::kComponent) return s;
  add("!'()~");  // application/x-www-form-urlencoded set
  return s;
}

// Looked up by the enumerator cast to an index, so the entries must stay in the enumerators'
// numeric order.
constexpr std::array<AsciiSet, 8> kSets = {
    make_set(EncodeSet::kC0Control), make_set(EncodeSet::kFragment),
    make_set(EncodeSet::kQuery),     make_set(EncodeSet::kSpecialQuery),
    make_set(EncodeSet::kPath),      make_set(EncodeSet::kUserinfo),
    make_set(EncodeSet::kComponent), make_set(EncodeSet::kFormUrlencoded),
};

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Upper-case hexadecimal, as in %2F.
void append_byte_encoded(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexUpper[byte >> 4]);
  out.push_back(kHexUpper[byte & 0x0F]);
}

bool is_hex_byte(char c) { return is_ascii_hex_digit(static_cast<unsigned char>(c)); }

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  // Writes one to four bytes; example: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // At most one code point per byte, so bytes.size() bounds the result.
  out.reserve(bytes.size());
  decode_utf8_each(bytes, [&out](char32_t c) { out.push_back(c); });
  return out;
}

std::u32string decode_utf8(std::string_view bytes, std::vector<std::size_t>& starts) {
  std::u32string out;
  out.reserve(bytes.size());
  starts.clear();
  starts.reserve(bytes.size());
  // starts[i] is the byte offset where out[i]'s sequence began; for a replacement it is where the
  // invalid bytes began.
  decode_utf8_each(bytes, [&](char32_t c, std::size_t start) {
    out.push_back(c);
    starts.push_back(start);
  });
  return out;
}

void append_percent_encoded_utf8(std::string& out, std::string_view valid_utf8, EncodeSet set) {
  const AsciiSet& ascii = kSets[static_cast<std::size_t>(set)];
  for (char ch : valid_utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    // Every byte of a multi-byte sequence is encoded, so é (C3 A9) becomes %C3%A9.
    if (byte >= 0x80 || ascii.in[byte]) {
      append_byte_encoded(out, byte);
    } else {
      out.push_back(ch);
    }
  }
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  // ASCII outside the set is copied as it is; anything else is written as UTF-8 and encoded byte
  // by byte.
  if (c < 0x80 && !kSets[static_cast<std::size_t>(set)].in[c]) {
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string utf8;
  append_utf8(utf8, c);
  append_percent_encoded_utf8(out, utf8, set);
}

}  // namespace detail

std::string percent_encode(std::string_view text, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(text.size());
  // Invalid input decodes to U+FFFD first, which is then encoded, so a lone 0xFF becomes
  // %EF%BF%BD.
  detail::decode_utf8_each(text, [&](char32_t c) {
    if (space_as_plus && c == ' ') {
      out.push_back('+');
    } else {
      detail::append_percent_encoded(out, c, set);
    }
  });
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A % not followed by two hex digits is kept literally: "%4" and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size() && detail::is_hex_byte(text[i + 1]) &&
        detail::is_hex_byte(text[i + 2])) {
      // Example: %2F gives 2 * 16 + 15 = 47, which is '/'.
      out.push_back(
          static_cast<char>(detail::hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                            detail::hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Fails on the first malformed escape; otherwise the lenient decoder does the work, since both
    // give the same result here.
    if (i + 2 >= text.size() || !detail::is_hex_byte(text[i + 1]) ||
        !detail::is_hex_byte(text[i + 2])) {
      return std::nullopt;
    }
    i += 2;
  }
  return percent_decode(text);
}

bool is_valid_utf8(std::string_view bytes) {
  return detail::decode_utf8_each(bytes, [](char32_t) {});
}

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  detail::decode_utf8_each(bytes, [&out](char32_t c) { detail::append_utf8(out, c); });
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view part) {
    // '+' becomes a space before percent-decoding, so %2B still yields a literal '+'.
    std::string plus_free(part);
    for (char& c : plus_free) {
      if (c == '+') c = ' ';
    }
    return utf8_decode_lossy(percent_decode(plus_free));
  };
  std::size_t start = 0;
  // The <= reaches the piece after the last '&', or the whole input when there is none; empty
  // pieces from "&&" are skipped.
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      // A piece with no '=' is all name with an empty value: "a&b=1" yields (a, "") and (b, "1").
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out.push_back('&');
    first = false;
    // Spaces become '+', and a real '+' is in the form set, so it is written as %2B.
    out += percent_encode(name, EncodeSet::kFormUrlencoded, true);
    out.push_back('=');
    out += percent_encode(value, EncodeSet::kFormUrlencoded, true);
  }
  return out;
}

}  // namespace ov::url
