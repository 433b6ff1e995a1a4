// Finding, closing and checking top-level windows on $DISPLAY by title, as
// a window manager sees them. Other programs may share the display: with a
// process id other than 0 only that process's windows count (GTK records
// it in _NET_WM_PID).
#pragma once

#include <string>

namespace ov::gtk_test {

// Closing a window as a window manager does: a WM_DELETE_WINDOW message to
// the window. False when no window with exactly that title exists.
bool request_close_by_title(const std::string& title, long pid);

// Whether a window with exactly that title is mapped and viewable.
bool viewable_by_title(const std::string& title, long pid);

}  // namespace ov::gtk_test
