#include "platform/xdg/desktop_entry.h"

#include <optional>

namespace ov::platform::xdg {
namespace {

// The value of `key` in the [Desktop Entry] group, when present (the last
// one, should the key be repeated).
std::optional<std::string_view> desktop_entry_value(std::string_view content,
                                                    std::string_view key) {
  bool in_group = false;
  std::optional<std::string_view> value;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != key) continue;
    std::string_view v = line.substr(eq + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    value = v;
  }
  return value;
}

}  // namespace

bool autostart_entry_switched_off(std::string_view text) {
  return desktop_entry_value(text, "Hidden") == "true" ||
         desktop_entry_value(text, "X-GNOME-Autostart-enabled") == "false";
}

}  // namespace ov::platform::xdg
