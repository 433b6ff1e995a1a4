// Finding, closing and checking top-level windows on $DISPLAY by title, as
// a window manager sees them. Other programs may share the display: with a
// process id other than 0 only that process's windows count (GTK records
// it in _NET_WM_PID).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::gtk_test {

// Each call opens `display` (empty: $DISPLAY) for its own look-up.

// Closing a window as a window manager does: a WM_DELETE_WINDOW message to
// the window. False when no window with exactly that title exists.
bool request_close_by_title(const std::string& title, long pid, const std::string& display = {});

// Whether a window with exactly that title is mapped and viewable.
bool viewable_by_title(const std::string& title, long pid, const std::string& display = {});

// Where a viewable window with exactly that title lies on the screen, in the
// X server's pixels: its top-left corner in root coordinates and its size.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::optional<WindowGeometry> window_geometry_by_title(const std::string& title, long pid,
                                                       const std::string& display = {});

// One image of a window's _NET_WM_ICON: ARGB pixels, rows top to bottom.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;
};
// The images of the window's _NET_WM_ICON in their order; empty when there
// is no such window or property (or the property is malformed).
std::vector<WindowIcon> window_icons_by_title(const std::string& title, long pid,
                                              const std::string& display = {});

// Whether some client owns the selection `name` (e.g. "_NET_SYSTEM_TRAY_S0").
bool selection_owned(const std::string& name, const std::string& display = {});

// Whether a window of process `pid` that speaks XEmbed (it has _XEMBED_INFO)
// sits inside another client's window rather than at the root: an icon a
// system tray has embedded.
bool xembed_window_embedded(long pid, const std::string& display = {});

}  // namespace ov::gtk_test
