// Reading an autostart entry that the user's session may have changed.
#pragma once

#include <string_view>

namespace ov::platform::xdg {

// Whether an autostart entry's text marks it as switched off by the user:
// `Hidden=true` or `X-GNOME-Autostart-enabled=false` in its [Desktop Entry]
// group (the last of a repeated key counts; white space around the "=" and
// at the end of the value is ignored). Any bytes are read; lines end at a
// line feed, a carriage return before it is dropped.
bool autostart_entry_switched_off(std::string_view text);

}  // namespace ov::platform::xdg
