// The page bridge: the client's own script that the shell installs in the main
// web view, and the filling of its five start-up values.
//
// The stored script holds five placeholder tokens, each once and each where a
// JavaScript expression is expected. At start-up each is replaced by the JSON
// text of its value (a JSON string, or the literal null for a missing
// session), so the page reads them as literals.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::bridge {

inline constexpr std::string_view kSessionSeedToken = "__OV_SESSION_SEED__";
inline constexpr std::string_view kServerOriginToken = "__OV_SERVER_ORIGIN__";
inline constexpr std::string_view kDesktopOsToken = "__OV_DESKTOP_OS__";
inline constexpr std::string_view kDesktopArchToken = "__OV_DESKTOP_ARCH__";
inline constexpr std::string_view kDesktopVersionToken = "__OV_DESKTOP_VERSION__";

// The tokens in the order `fill_bridge` replaces them. The script holds them
// in the opposite order, so a later token always stands before the text
// inserted for an earlier one and inserted values are never searched.
inline constexpr std::array<std::string_view, 5> kPlaceholders = {
    kSessionSeedToken, kServerOriginToken, kDesktopOsToken, kDesktopArchToken,
    kDesktopVersionToken};

// The stored script, as built from the sections under bridge/src/ (unfilled).
std::string_view bridge_script();

// `text` as a JSON string: quotation mark and reverse solidus escaped, control
// characters below U+0020 as \b \t \n \f \r or \u00XX (lowercase hex), and
// nothing else ("/" and non-ASCII characters stay as they are). Fails when
// `text` is not valid UTF-8, since the result could not be read back as the
// same text.
Result<std::string> json_string(std::string_view text);

// The JSON texts filled in for the five placeholders.
struct BridgeValues {
  std::string session_seed = "null";
  std::string server_origin = "\"\"";
  std::string desktop_os = "\"desktop\"";
  std::string desktop_arch = "\"unknown\"";
  std::string desktop_version = "\"0.0.0\"";
};

// Builds the JSON texts from the start-up values: the session as a JSON string
// (null without one), the other four as JSON strings. A value that cannot be
// written keeps its fixed fallback (null, "", "desktop", "unknown", "0.0.0").
BridgeValues bridge_values(const std::optional<std::string>& session_seed,
                           std::string_view server_origin, std::string_view desktop_os,
                           std::string_view desktop_arch, std::string_view desktop_version);

// Replaces the first occurrence of each placeholder, in the order of
// `kPlaceholders`, each replacement working on the result of the previous one
// and replacing at most one occurrence. A placeholder that does not occur
// leaves the text unchanged.
std::string fill_bridge(std::string_view script, const BridgeValues& values);

}  // namespace ov::bridge
