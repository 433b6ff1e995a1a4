/*
 * Decodes single UTF-8 code points at either end of a text and builds trimming, truncation and
 * escaping on top of that. decode_first holds the well-formedness rules. decode_last finds the
 * lead byte and defers to decode_first. trim_white_space and escape walk the text with these two
 * functions, while utf8_prefix needs only the continuation test.
 */
#include "base/version/unicode.h"

namespace ov::unicode {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

// Length of the sequence announced by a lead byte, 0 for a byte that cannot lead.
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes 0x80..0xBF and the lead bytes 0xC0, 0xC1 and 0xF5 and above all give 0.
  // Excluding 0xC0 and 0xC1 already rules out overlong two-byte forms.
  if (lead < 0x80U) return 1;
  if (lead >= 0xC2U && lead <= 0xDFU) return 2;
  if (lead >= 0xE0U && lead <= 0xEFU) return 3;
  if (lead >= 0xF0U && lead <= 0xF4U) return 4;
  return 0;
}

}  // namespace

std::optional<DecodedChar> decode_first(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = sequence_length(lead);
  if (length == 0 || text.size() < length) return std::nullopt;
  if (length == 1) return DecodedChar{lead, 1};

  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For C3
  // A9, 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = U+00E9.
  char32_t code_point = lead & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return std::nullopt;
    code_point = (code_point << 6) | (byte & 0x3FU);
  }
  // Reject overlong forms, UTF-16 surrogates and values past U+10FFFF.
  if (length == 3 && (code_point < 0x800U || (code_point >= 0xD800U && code_point <= 0xDFFFU)))
    return std::nullopt;
  if (length == 4 && (code_point < 0x10000U || code_point > 0x10FFFFU)) return std::nullopt;
  return DecodedChar{code_point, length};
}

std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[max] exists because size > max. If that byte continues a sequence, cut backs up to the
  // sequence's lead so the whole sequence is dropped. With 61 C3 A9 and max 2, cut stops at 1,
  // giving "a".
  std::size_t cut = max;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

std::optional<DecodedChar> decode_last(std::string_view text) {
  // Walk back over at most three continuation bytes to the lead byte.
  std::size_t start = text.size();
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    --start;
    if (!is_continuation(static_cast<unsigned char>(text[start]))) {
      auto decoded = decode_first(text.substr(start));
      // The sequence must end exactly at the end of the text. A lead followed by too many or too
      // few continuation bytes gives nothing.
      if (decoded && decoded->length == text.size() - start) return decoded;
      return std::nullopt;
    }
  }
  // Four trailing continuation bytes cannot belong to one sequence.
  return std::nullopt;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09U && c <= 0x0DU) || c == 0x20U || c == 0x85U || c == 0xA0U || c == 0x1680U ||
         (c >= 0x2000U && c <= 0x200AU) || c == 0x2028U || c == 0x2029U || c == 0x202FU ||
         c == 0x205FU || c == 0x3000U;
}

std::string_view trim_white_space(std::string_view text) {
  while (true) {
    const auto first = decode_first(text);
    if (!first || !is_white_space(first->code_point)) break;
    text.remove_prefix(first->length);
  }
  while (true) {
    const auto last = decode_last(text);
    if (!last || !is_white_space(last->code_point)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void append_escape(std::string& out, std::string_view prefix, unsigned value) {
  out += prefix;
  out += kHex[(value >> 4) & 0x0F];
  out += kHex[value & 0x0F];
}

// Bytes that are not well-formed UTF-8 as "\xHH"; with `controls`, the
// control characters as "\u00HH".
std::string escape(std::string_view text, bool controls) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (const auto decoded = decode_first(text)) {
      const char32_t c = decoded->code_point;
      // Only these two ranges are rewritten. c is at most 0x9F here, so two hex digits hold it.
      if (controls && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
        append_escape(out, "\\u00", static_cast<unsigned>(c));
      } else {
        out.append(text.substr(0, decoded->length));
      }
      text.remove_prefix(decoded->length);
      continue;
    }
    // A byte that starts no valid sequence is escaped alone and decoding resumes at the next byte,
    // so one bad byte does not swallow the valid text after it.
    append_escape(out, "\\x", static_cast<unsigned char>(text.front()));
    text.remove_prefix(1);
  }
  return out;
}

}  // namespace

std::string escape_invalid_utf8(std::string_view text) { return escape(text, false); }

std::string escape_for_line(std::string_view text) { return escape(text, true); }

}  // namespace ov::unicode
