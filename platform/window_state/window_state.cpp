#include "platform/window_state/window_state.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace ov::window_state {

using shell::Json;

WindowStateStore::WindowStateStore(std::filesystem::path file, std::uint32_t flags)
    : file_(std::move(file)), flags_(flags) {}

namespace {

Result<SavedWindow> parse_window(const Json& v) {
  if (!v.is_object()) return fail("a window's state is not an object");
  SavedWindow w;
  auto number = [&](const char* key, auto& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number()) return fail(std::string("missing number ") + key);
    out = it->get<std::remove_reference_t<decltype(out)>>();
    return {};
  };
  auto flag = [&](const char* key, bool& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || !it->is_boolean()) return fail(std::string("missing boolean ") + key);
    out = it->get<bool>();
    return {};
  };
  OV_TRY_STATUS(number("width", w.width));
  OV_TRY_STATUS(number("height", w.height));
  OV_TRY_STATUS(number("x", w.x));
  OV_TRY_STATUS(number("y", w.y));
  OV_TRY_STATUS(flag("maximized", w.maximized));
  OV_TRY_STATUS(flag("visible", w.visible));
  OV_TRY_STATUS(flag("decorated", w.decorated));
  OV_TRY_STATUS(flag("fullscreen", w.fullscreen));
  if (!std::isfinite(w.width) || !std::isfinite(w.height) || w.width < 0 || w.height < 0) {
    return fail("a window's size is out of range");
  }
  return w;
}

// Every monitor the window knows of; a shell that cannot list them all still
// names the primary and the current one.
std::vector<shell::Monitor> monitors_of(const shell::Window& window) {
  if (auto all = window.available_monitors(); all && !all->empty()) return *all;
  std::vector<shell::Monitor> some;
  for (auto m : {window.primary_monitor(), window.current_monitor()}) {
    if (m && *m) some.push_back(**m);
  }
  return some;
}

bool shown_on_a_monitor(const shell::Window& window, const SavedWindow& saved) {
  auto monitors = monitors_of(window);
  if (monitors.empty()) return false;
  auto scale = window.scale_factor();
  double s = scale ? *scale : 1.0;
  // At least a 16 x 16 corner of the frame must lie on some monitor.
  const std::int64_t left = saved.x, top = saved.y;
  const std::int64_t right = left + static_cast<std::int64_t>(std::max(saved.width * s, 16.0));
  const std::int64_t bottom = top + static_cast<std::int64_t>(std::max(saved.height * s, 16.0));
  for (const auto& m : monitors) {
    std::int64_t mx = m.position.x, my = m.position.y;
    std::int64_t mr = mx + m.size.width, mb = my + m.size.height;
    std::int64_t w = std::min(right, mr) - std::max(left, mx);
    std::int64_t h = std::min(bottom, mb) - std::max(top, my);
    if (w >= 16 && h >= 16) return true;
  }
  return false;
}

}  // namespace

Status WindowStateStore::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec) && !ec) return {};
    return fail("cannot read " + file_.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  Json root = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) {
    return fail(file_.string() + " is not a window-state file");
  }
  std::map<std::string, SavedWindow> windows;
  for (auto it = root.begin(); it != root.end(); ++it) {
    auto w = parse_window(it.value());
    if (!w) return fail(file_.string() + ": window " + it.key() + ": " + w.error());
    windows.emplace(it.key(), *w);
  }
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
  return {};
}

Status WindowStateStore::save() const {
  Json root = Json::object();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, w] : windows_) {
      root[label] = {{"width", w.width},
                     {"height", w.height},
                     {"x", w.x},
                     {"y", w.y},
                     {"maximized", w.maximized},
                     {"visible", w.visible},
                     {"decorated", w.decorated},
                     {"fullscreen", w.fullscreen}};
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto temp = file_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + temp.string() + ": " + std::strerror(errno));
    out << root.dump(2, ' ', false, Json::error_handler_t::replace);
    out.flush();
    if (!out) return fail("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return fail("cannot replace " + file_.string());
  }
  return {};
}

void WindowStateStore::capture(const shell::Window& window) {
  SavedWindow next;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window.label());
    if (it != windows_.end()) next = it->second;
  }
  auto maximized = window.is_maximized();
  auto fullscreen = window.is_fullscreen();
  auto minimized = window.is_minimized();
  if (maximized) next.maximized = *maximized;
  if (fullscreen) next.fullscreen = *fullscreen;
  if (auto visible = window.is_visible()) next.visible = *visible;
  if (auto decorated = window.is_decorated()) next.decorated = *decorated;
  bool normal =
      !(maximized && *maximized) && !(fullscreen && *fullscreen) && !(minimized && *minimized);
  // A hidden window's geometry is not current on every window system.
  bool visible = next.visible;
  if (normal && visible) {
    auto size = window.inner_size();
    if (!size) size = window.outer_size();
    auto scale = window.scale_factor();
    if (size && scale && *scale > 0) {
      next.width = size->width / *scale;
      next.height = size->height / *scale;
    }
    if (auto position = window.outer_position()) {
      next.x = position->x;
      next.y = position->y;
    }
  }
  std::lock_guard lock(mutex_);
  windows_[window.label()] = next;
}

bool WindowStateStore::restore(shell::Window& window) const {
  auto saved = this->saved(window.label());
  if (!saved) return false;
  if ((flags_ & kDecorations) != 0) (void)window.set_decorations(saved->decorated);
  if ((flags_ & kSize) != 0 && saved->width > 0 && saved->height > 0) {
    (void)window.set_size({saved->width, saved->height});
  }
  if ((flags_ & kPosition) != 0 && shown_on_a_monitor(window, *saved)) {
    (void)window.set_position({saved->x, saved->y});
  }
  if ((flags_ & kMaximized) != 0 && saved->maximized) (void)window.set_maximized(true);
  if ((flags_ & kFullscreen) != 0 && saved->fullscreen) (void)window.set_fullscreen(true);
  return true;
}

std::optional<SavedWindow> WindowStateStore::saved(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

}  // namespace ov::window_state
