// Starting the client with the user's session: one registration per user,
// which starts a program at login. The shell's auto-start facility
// (platform/plugins) keeps it for the running program.
//
// Linux (platform/xdg/): the XDG autostart entry
// `$XDG_CONFIG_HOME/autostart/<identifier>.desktop` (`$HOME/.config` when
// XDG_CONFIG_HOME is unset or not absolute), switched off by the user with
// `Hidden=true` or `X-GNOME-Autostart-enabled=false`; read only as a regular
// file of at most 64 KiB, never through a link, and replaced whole.
//
// Windows (platform/windows/autostart.cpp): a value named after the product
// under the current user's Run key, and the entry of the same name in the
// system's startup-approval list, through which the user switches it off
// (the layout: platform/windows/autostart_registry.h).
//
// Errors are texts: the system's error text, after the file or registry
// value it concerns where there is one. Threads: any, one call at a time
// per registration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/common/result.h"

namespace ov::platform {

// What the registration starts, and the names it is kept under.
struct AutostartProgram {
  std::string identifier;            // "app.orvella.desktop": the XDG entry's file name
  std::string product_name;          // "Orvella": the Run value's name, the entry's Name
  std::filesystem::path executable;  // absolute
  std::vector<std::string> arguments;
};

// True while the registration exists and the user has not switched it off.
Result<bool> autostart_is_enabled(const AutostartProgram& program);
// Writes the registration anew (also over one the user switched off, which is
// then on again).
Status autostart_enable(const AutostartProgram& program);
// Removes the registration; fails with the system's not-found text when
// there is none.
Status autostart_disable(const AutostartProgram& program);

}  // namespace ov::platform
