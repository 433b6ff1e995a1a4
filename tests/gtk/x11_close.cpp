#include "tests/gtk/x11_close.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <vector>

namespace ov::gtk_test {
namespace {

// A window can go away between the moment it is listed and the moment it
// is asked for its title; Xlib's default handler would end the whole test
// program on the error that follows. While one of these look-ups runs, an
// error only makes that request fail.
int ignore_error(Display*, XErrorEvent*) { return 0; }

class IgnoreXErrors {
 public:
  explicit IgnoreXErrors(Display* display)
      : display_(display), old_(XSetErrorHandler(ignore_error)) {}
  ~IgnoreXErrors() {
    XSync(display_, False);
    XSetErrorHandler(old_);
  }
  IgnoreXErrors(const IgnoreXErrors&) = delete;
  IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

 private:
  Display* display_;
  XErrorHandler old_;
};

bool has_title(Display* display, Window window, const std::string& title) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool match = false;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    match = title == std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return match;
}

// The process that made the window, as GTK records it; 0 when unknown.
long window_pid(Display* display, Window window) {
  Atom net_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

// The window has that title and, unless `pid` is 0, belongs to that process.
bool matches(Display* display, Window window, const std::string& title, long pid) {
  return has_title(display, window, title) && (pid == 0 || window_pid(display, window) == pid);
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The window with that title (of process `pid` unless 0), a viewable one
// when there are several.
Window find_any(Display* display, Window root, const std::string& title, long pid,
                bool want_viewable) {
  Window parent = 0, ret_root = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, root, &ret_root, &parent, &children, &n)) return 0;
  std::vector<Window> all(children, children + n);
  if (children != nullptr) XFree(children);
  for (Window w : all) {
    if (matches(display, w, title, pid) && (!want_viewable || viewable(display, w))) return w;
    if (Window inner = find_any(display, w, title, pid, want_viewable)) return inner;
  }
  return 0;
}

Window find(Display* display, Window root, const std::string& title, long pid) {
  if (Window w = find_any(display, root, title, pid, true)) return w;
  return find_any(display, root, title, pid, false);
}

}  // namespace

bool request_close_by_title(const std::string& title, long pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool sent = false;
  {
    IgnoreXErrors guard(display);
    if (Window window = find(display, DefaultRootWindow(display), title, pid)) {
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    }
  }
  XCloseDisplay(display);
  return sent;
}

}  // namespace ov::gtk_test

namespace ov::gtk_test {

bool viewable_by_title(const std::string& title, long pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool shown = false;
  {
    IgnoreXErrors guard(display);
    Window window = find(display, DefaultRootWindow(display), title, pid);
    shown = window != 0 && viewable(display, window);
  }
  XCloseDisplay(display);
  return shown;
}

}  // namespace ov::gtk_test
