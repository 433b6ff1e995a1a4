#include "bridge/bridge.h"

#include <cstddef>
#include <cstdint>

namespace ov::bridge {
namespace {

// Length of the UTF-8 sequence starting at `text[i]`, or 0 when it is not a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

std::string json_or(std::string_view text, std::string fallback) {
  auto json = json_string(text);
  return json.ok() ? std::move(json).value() : std::move(fallback);
}

}  // namespace

Result<std::string> json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(128);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return fail("text is not valid UTF-8");
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0f]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

BridgeValues bridge_values(const std::optional<std::string>& session_seed,
                           std::string_view server_origin, std::string_view desktop_os,
                           std::string_view desktop_arch, std::string_view desktop_version) {
  BridgeValues values;
  if (session_seed) values.session_seed = json_or(*session_seed, std::move(values.session_seed));
  values.server_origin = json_or(server_origin, std::move(values.server_origin));
  values.desktop_os = json_or(desktop_os, std::move(values.desktop_os));
  values.desktop_arch = json_or(desktop_arch, std::move(values.desktop_arch));
  values.desktop_version = json_or(desktop_version, std::move(values.desktop_version));
  return values;
}

std::string fill_bridge(std::string_view script, const BridgeValues& values) {
  const std::array<const std::string*, kPlaceholders.size()> texts = {
      &values.session_seed, &values.server_origin, &values.desktop_os, &values.desktop_arch,
      &values.desktop_version};
  std::string out(script);
  for (std::size_t i = 0; i < kPlaceholders.size(); ++i) {
    const std::size_t at = out.find(kPlaceholders[i]);
    if (at != std::string::npos) out.replace(at, kPlaceholders[i].size(), *texts[i]);
  }
  return out;
}

}  // namespace ov::bridge
