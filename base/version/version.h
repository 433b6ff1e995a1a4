// The client's version text and the lenient version precedence every
// version-aware part of the shell shares. Neither function can fail: every
// text is accepted and read as far as it goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The client version: the build version when it is non-empty after trimming
// white space (returned as stored, untrimmed), otherwise the package version.
std::string app_version_string();

// The same rule over explicit texts; `app_version_string()` passes the build's
// constants (ov::build::kBuildVersion, ov::build::kPackageVersion).
std::string app_version_string(std::string_view build_version, std::string_view package_version);

// True exactly when `a` has lower precedence than `b`. Each text is read
// leniently: white space trimmed, leading lower-case "v"s dropped, build
// metadata after "+" dropped, core "major.minor.patch" with missing or
// non-numeric pieces read as 0, the pre-release after the first "-".
// Components of any length compare exactly.
bool version_is_less(std::string_view a, std::string_view b);

// `text` without its leading zeros ("0" when only zeros remain), or nothing
// when `text` is empty or holds anything but the ASCII digits 0-9.
std::optional<std::string> numeric_identifier(std::string_view text);

}  // namespace ov
