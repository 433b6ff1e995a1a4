#include "platform/windows/autostart_registry.h"

namespace ov::platform::windows {
namespace {

std::string command_line_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, every backslash is doubled.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

}  // namespace

bool approval_disabled(std::span<const std::uint8_t> entry) {
  return !entry.empty() && (entry[0] & 1U) != 0;
}

std::array<std::uint8_t, kApprovalEntrySize> approval_enabled_entry() {
  std::array<std::uint8_t, kApprovalEntrySize> entry{};
  entry[0] = static_cast<std::uint8_t>(kApprovalEnabled);
  return entry;
}

std::string run_value(std::string_view executable, std::span<const std::string> args) {
  // A path holds no quote, so plain quotes around it always read back.
  std::string value = "\"" + std::string(executable) + "\"";
  for (const auto& arg : args) value += " " + command_line_argument(arg);
  return value;
}

}  // namespace ov::platform::windows
