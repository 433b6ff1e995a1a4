#include "platform/windows/autostart_registry.h"

#include "platform/windows/command_line.h"

namespace ov::platform::windows {

bool approval_disabled(std::span<const std::uint8_t> entry) {
  return !entry.empty() && (entry[0] & 1U) != 0;
}

std::array<std::uint8_t, kApprovalEntrySize> approval_enabled_entry() {
  std::array<std::uint8_t, kApprovalEntrySize> entry{};
  entry[0] = static_cast<std::uint8_t>(kApprovalEnabled);
  return entry;
}

std::optional<std::string> run_value(std::string_view executable,
                                     std::span<const std::string> args) {
  return command_line(executable, args);
}

}  // namespace ov::platform::windows
