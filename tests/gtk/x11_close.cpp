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

bool has_property(Display* display, Window window, const char* name) {
  Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, atom, 0, 1, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data) == Success &&
                     type != None;
  if (data != nullptr) XFree(data);
  return found;
}

// The window has that title and, unless `pid` is 0, belongs to that process.
// A tray icon (an XEmbed window, titled as its program) is not a window the
// user closes.
bool matches(Display* display, Window window, const std::string& title, long pid) {
  return has_title(display, window, title) && (pid == 0 || window_pid(display, window) == pid) &&
         !has_property(display, window, "_XEMBED_INFO");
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

Display* open(const std::string& name) {
  return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

// A window of `pid` with _XEMBED_INFO below a parent other than `root`.
bool find_embedded(Display* display, Window root, Window under, long pid) {
  Window parent = 0, ret_root = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, under, &ret_root, &parent, &children, &n)) return false;
  std::vector<Window> all(children, children + n);
  if (children != nullptr) XFree(children);
  for (Window w : all) {
    if (under != root && window_pid(display, w) == pid && has_property(display, w, "_XEMBED_INFO"))
      return true;
    if (find_embedded(display, root, w, pid)) return true;
  }
  return false;
}

}  // namespace

bool request_close_by_title(const std::string& title, long pid, const std::string& name) {
  Display* display = open(name);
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

std::optional<WindowGeometry> window_geometry_by_title(const std::string& title, long pid,
                                                       const std::string& name) {
  Display* display = open(name);
  if (display == nullptr) return std::nullopt;
  std::optional<WindowGeometry> geometry;
  {
    IgnoreXErrors guard(display);
    const Window root = DefaultRootWindow(display);
    Window window = find(display, root, title, pid);
    XWindowAttributes attributes;
    Window child = 0;
    int x = 0, y = 0;
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) {
      geometry = WindowGeometry{x, y, attributes.width, attributes.height};
    }
  }
  XCloseDisplay(display);
  return geometry;
}

bool viewable_by_title(const std::string& title, long pid, const std::string& name) {
  Display* display = open(name);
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

namespace ov::gtk_test {

std::vector<WindowIcon> window_icons_by_title(const std::string& title, long pid,
                                              const std::string& name) {
  std::vector<WindowIcon> icons;
  Display* display = open(name);
  if (display == nullptr) return icons;
  {
    IgnoreXErrors guard(display);
    if (Window window = find(display, DefaultRootWindow(display), title, pid)) {
      Atom atom = XInternAtom(display, "_NET_WM_ICON", False);
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // Xlib hands 32-bit items as longs; the length is in 32-bit units.
      if (XGetWindowProperty(display, window, atom, 0, 1 << 24, False, XA_CARDINAL, &type, &format,
                             &count, &after, &data) == Success &&
          data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        std::size_t at = 0;
        while (at + 2 <= count) {
          WindowIcon icon;
          icon.width = static_cast<std::uint32_t>(items[at]);
          icon.height = static_cast<std::uint32_t>(items[at + 1]);
          at += 2;
          const std::size_t pixels = std::size_t{icon.width} * icon.height;
          if (pixels == 0 || pixels > count - at) {
            icons.clear();
            break;
          }
          for (std::size_t i = 0; i < pixels; ++i) {
            icon.argb.push_back(static_cast<std::uint32_t>(items[at + i]));
          }
          at += pixels;
          icons.push_back(std::move(icon));
        }
      }
      if (data != nullptr) XFree(data);
    }
  }
  XCloseDisplay(display);
  return icons;
}

bool selection_owned(const std::string& selection, const std::string& name) {
  Display* display = open(name);
  if (display == nullptr) return false;
  const bool owned =
      XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
  XCloseDisplay(display);
  return owned;
}

bool xembed_window_embedded(long pid, const std::string& name) {
  Display* display = open(name);
  if (display == nullptr) return false;
  bool embedded = false;
  {
    IgnoreXErrors guard(display);
    Window root = DefaultRootWindow(display);
    embedded = find_embedded(display, root, root, pid);
  }
  XCloseDisplay(display);
  return embedded;
}

}  // namespace ov::gtk_test
