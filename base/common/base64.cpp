#include "base/common/base64.h"

#include <array>

namespace ov {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Every byte value to its 6-bit value, or kNotInAlphabet: all 256 entries,
// so a byte above 0x7F is looked up like any other and refused.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (std::size_t i = 0; i < kStandard.size(); ++i)
    table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kDecode = make_decode_table();

std::uint8_t value_of(char c) { return kDecode[static_cast<unsigned char>(c)]; }

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  const std::size_t full = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  std::string out;
  // Sized once: an encoded secret is never copied by a reallocation.
  out.reserve(4 * full + (rest == 0 ? 0 : (pad ? 4 : rest + 1)));
  std::size_t i = 0;
  for (std::size_t n = 0; n < full; ++n, i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandard, /*pad=*/true);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafe, /*pad=*/false);
}

bool is_base64_char(char c) { return value_of(c) != kNotInAlphabet; }

std::optional<std::size_t> base64_decode_canonical(std::string_view text,
                                                   std::span<std::uint8_t> out) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (out.size() < base64_decoded_capacity(text.size())) return std::nullopt;
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const char c2 = text[at + 2];
    const char c3 = text[at + 3];
    // "=" stands only in the last quantum: "xx==" or "xxx=".
    const std::size_t padding = !last ? 0 : c3 != '=' ? 0 : c2 == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const std::uint8_t six = value_of(text[at + k]);
      if (six == kNotInAlphabet) return std::nullopt;
      v |= std::uint32_t{six} << (18 - 6 * k);
    }
    out[written++] = static_cast<std::uint8_t>(v >> 16);
    if (padding == 2) {
      if ((v & 0xFFFF) != 0) return std::nullopt;  // unused bits of the second character
      break;
    }
    out[written++] = static_cast<std::uint8_t>(v >> 8);
    if (padding == 1) {
      if ((v & 0xFF) != 0) return std::nullopt;  // unused bits of the third character
      break;
    }
    out[written++] = static_cast<std::uint8_t>(v);
  }
  return written;
}

}  // namespace ov
