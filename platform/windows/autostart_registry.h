// The auto-start registration on Windows, kept as plain data for the Windows
// backend. Compiled on every platform; no Windows header.
//
// The registration is a value of the current user's Run key, named after the
// application (the product name) and starting the executable; the system's
// startup-approval list keeps an entry of the same name for it, through which
// the user switches it off in the system's startup settings:
// - is-enabled: true only when the Run value exists and the approval entry,
//   when there is one, does not mark it as disabled (`approval_disabled`);
// - enable: writes the Run value (`run_value`), and rewrites an existing
//   approval entry as `approval_enabled_entry`, so a registration the user
//   switched off is on again;
// - disable: deletes the Run value (and the approval entry, ignoring its
//   absence); a missing Run value fails with the system's text for
//   `kNotFoundError`.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::platform::windows {

struct AutostartRegistry {
  std::string_view root;              // the predefined key, by its constant's name
  std::string_view run_key;           // under `root`
  std::string_view approval_key;      // under `root`
  std::uint32_t run_value_type;       // REG_SZ
  std::uint32_t approval_value_type;  // REG_BINARY
};

inline constexpr AutostartRegistry kAutostartRegistry = {
    "HKEY_CURRENT_USER",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
    1,
    3,
};

// ERROR_FILE_NOT_FOUND: what deleting a missing value fails with.
inline constexpr std::uint32_t kNotFoundError = 2;

// An approval entry: a 32-bit little-endian state, then the time it was
// switched off (a FILETIME, zero while on). An odd state means off.
inline constexpr std::size_t kApprovalEntrySize = 12;
inline constexpr std::uint32_t kApprovalEnabled = 2;

// Whether an approval entry marks the registration as switched off by the
// user. An empty entry marks nothing.
bool approval_disabled(std::span<const std::uint8_t> entry);

// The entry enable writes over an existing one: on, no time.
std::array<std::uint8_t, kApprovalEntrySize> approval_enabled_entry();

// The Run value's text: the executable in double quotes, then each argument
// after a space, quoted as the C runtime splits a command line (double quotes
// around an argument with white space or a quote, backslashes before a quote
// doubled; see command_line.h). None when the executable cannot be named on
// a command line (empty, or holding a quote or a control character).
std::optional<std::string> run_value(std::string_view executable,
                                     std::span<const std::string> args);

}  // namespace ov::platform::windows
