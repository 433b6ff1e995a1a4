/*
 * Turns the start-up values into JSON string literals and splices them into the bridge script.
 * `bridge_values` starts from the struct's default texts and replaces each one with its value
 * encoded by `json_string`, keeping the default when encoding fails. `fill_bridge` then swaps each
 * placeholder token for the matching text.
 */
#include "bridge/bridge.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace ov::bridge {
namespace {

// Returns the encoded text, or `fallback` unchanged when `text` is not valid UTF-8; callers pass
// the field's own default in, so a failure leaves that field as it was.
std::string json_or(std::string_view text, std::string fallback) {
  auto json = json_string(text);
  return json.ok() ? std::move(json).value() : std::move(fallback);
}

}  // namespace

// nlohmann/json's serializer escapes exactly this way without ASCII-only
// output (control characters as the short escapes or \u00xx in lowercase),
// and refuses malformed UTF-8 with an exception.
Result<std::string> json_string(std::string_view text) {
  try {
    // Wrapping the text in a JSON string value and dumping it gives the quoted literal; for
    // example, a"b becomes "a\"b", quotes included.
    return nlohmann::json(std::string(text)).dump();
  } catch (const nlohmann::json::exception&) {
    return fail("text is not valid UTF-8");
  }
}

BridgeValues bridge_values(const std::optional<std::string>& session_seed,
                           std::string_view server_origin, std::string_view desktop_os,
                           std::string_view desktop_arch, std::string_view desktop_version) {
  BridgeValues values;
  // Without a session the field keeps the unquoted literal null, not a string.
  if (session_seed) values.session_seed = json_or(*session_seed, std::move(values.session_seed));
  values.server_origin = json_or(server_origin, std::move(values.server_origin));
  values.desktop_os = json_or(desktop_os, std::move(values.desktop_os));
  values.desktop_arch = json_or(desktop_arch, std::move(values.desktop_arch));
  values.desktop_version = json_or(desktop_version, std::move(values.desktop_version));
  return values;
}

std::string fill_bridge(std::string_view script, const BridgeValues& values) {
  // The pointers must stand in the same order as `kPlaceholders`, because the loop pairs them by
  // index.
  const std::array<const std::string*, kPlaceholders.size()> texts = {
      &values.session_seed, &values.server_origin, &values.desktop_os, &values.desktop_arch,
      &values.desktop_version};
  std::string out(script);
  for (std::size_t i = 0; i < kPlaceholders.size(); ++i) {
    // Each search starts from the beginning of the whole output, and only the first match is
    // replaced, so a second copy of a token stays in the text.
    const std::size_t at = out.find(kPlaceholders[i]);
    if (at != std::string::npos) out.replace(at, kPlaceholders[i].size(), *texts[i]);
  }
  return out;
}

}  // namespace ov::bridge
