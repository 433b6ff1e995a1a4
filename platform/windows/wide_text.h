// UTF-8 texts of the core as the NUL-terminated UTF-16 strings the Windows
// API takes, and back. Internal to the Windows backends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::windows {

// The UTF-16 form of `utf8`, or none when it is not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8);
// The UTF-8 form of `wide`, or none when it holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view wide);
// The UTF-8 form of `wide`; an unpaired surrogate becomes U+FFFD (for system
// messages and paths shown in errors, never for stored values).
std::string to_utf8_lossy(std::wstring_view wide);

// The system's message for an error code (FormatMessageW), without its line
// break, or "Windows error code {code}" when the system has none.
std::string system_error_text(unsigned long code);

}  // namespace ov::platform::windows
