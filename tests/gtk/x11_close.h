// Closing a window as a window manager does: a WM_DELETE_WINDOW message to the
// X window with the given title.
#pragma once

#include <string>

namespace ov::gtk_test {

// False when no window with exactly that title is mapped on $DISPLAY.
bool request_close_by_title(const std::string& title);

}  // namespace ov::gtk_test

namespace ov::gtk_test {

// Whether a window with exactly that title is mapped and viewable.
bool viewable_by_title(const std::string& title);

}  // namespace ov::gtk_test
