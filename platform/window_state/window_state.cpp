#include "platform/window_state/window_state.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/fs/data_file.h"

namespace ov::window_state {

using shell::Json;

WindowStateStore::WindowStateStore(std::filesystem::path file, std::uint32_t flags)
    : file_(std::move(file)), flags_(flags) {}

namespace {

constexpr const char* kPhysicalUnit = "physical";

// An integral JSON number within [low, high]. Files of earlier versions wrote
// sizes as doubles ("1024.0"): a double with an integral value counts.
// Anything else (1e300, 1.5, a string) is refused before any conversion.
Result<std::int32_t> integer_in_range(const Json& window, const char* key, std::int64_t low,
                                      std::int64_t high) {
  auto it = window.find(key);
  if (it == window.end() || !it->is_number()) return fail(std::string("missing number ") + key);
  bool in_range = false;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    in_range = u <= static_cast<std::uint64_t>(high);
    if (in_range) value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
    in_range = value >= low && value <= high;
  } else {
    const double d = it->get<double>();
    in_range = std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(low) &&
               d <= static_cast<double>(high);
    if (in_range) value = static_cast<std::int64_t>(d);
  }
  if (!in_range) return fail(std::string(key) + " is out of range");
  return static_cast<std::int32_t>(value);
}

Result<SavedWindow> parse_window(const Json& v) {
  if (!v.is_object()) return fail("a window's state is not an object");
  constexpr std::int64_t kMinPosition = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
  SavedWindow w;
  auto flag = [&](const char* key, bool& out) -> Status {
    auto it = v.find(key);
    if (it == v.end() || !it->is_boolean()) return fail(std::string("missing boolean ") + key);
    out = it->get<bool>();
    return {};
  };
  OV_TRY(w.width, integer_in_range(v, "width", 0, kMaxWindowSide));
  OV_TRY(w.height, integer_in_range(v, "height", 0, kMaxWindowSide));
  OV_TRY(w.x, integer_in_range(v, "x", kMinPosition, kMaxPosition));
  OV_TRY(w.y, integer_in_range(v, "y", kMinPosition, kMaxPosition));
  OV_TRY_STATUS(flag("maximized", w.maximized));
  OV_TRY_STATUS(flag("visible", w.visible));
  OV_TRY_STATUS(flag("decorated", w.decorated));
  OV_TRY_STATUS(flag("fullscreen", w.fullscreen));
  if (auto unit = v.find("unit"); unit != v.end()) {
    if (!unit->is_string() || unit->get_ref<const std::string&>() != kPhysicalUnit)
      return fail("unit is not \"physical\"");
  } else {
    w.physical_size = false;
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

// A rectangle in physical pixels, wide enough for any sum of the above.
struct Area {
  std::int64_t x = 0, y = 0, width = 0, height = 0;
};

Area work_area(const shell::Monitor& m) {
  // A monitor that reports no work area is all work area.
  if (m.work_area_size.width == 0 || m.work_area_size.height == 0)
    return {m.position.x, m.position.y, m.size.width, m.size.height};
  return {m.work_area_position.x, m.work_area_position.y, m.work_area_size.width,
          m.work_area_size.height};
}

std::int64_t overlap(const Area& a, const Area& b) {
  const std::int64_t w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const std::int64_t h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The monitor whose whole area the saved frame overlaps most, when at least
// a 16 x 16 corner of it lies on one.
std::optional<shell::Monitor> monitor_showing(const std::vector<shell::Monitor>& monitors,
                                              const Area& frame) {
  std::optional<shell::Monitor> best;
  std::int64_t best_overlap = 0;
  for (const auto& m : monitors) {
    const Area whole{m.position.x, m.position.y, m.size.width, m.size.height};
    const std::int64_t w =
        std::min(frame.x + frame.width, whole.x + whole.width) - std::max(frame.x, whole.x);
    const std::int64_t h =
        std::min(frame.y + frame.height, whole.y + whole.height) - std::max(frame.y, whole.y);
    if (w < 16 || h < 16) continue;
    if (const std::int64_t o = overlap(frame, whole); o > best_overlap) {
      best_overlap = o;
      best = m;
    }
  }
  return best;
}

// `start` moved so that [start, start + length) lies in [low, low + room);
// a length larger than the room starts at `low`. A frame is at least one
// pixel long, so `start` always lies in the room.
std::int64_t fit(std::int64_t start, std::int64_t length, std::int64_t low, std::int64_t room) {
  length = std::max<std::int64_t>(length, 1);
  if (length >= room) return low;
  return std::clamp(start, low, low + room - length);
}

}  // namespace

Result<std::map<std::string, SavedWindow>> parse_window_state(std::string_view text) {
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return fail("not a window-state file");
  std::map<std::string, SavedWindow> windows;
  for (auto it = root.begin(); it != root.end(); ++it) {
    auto w = parse_window(it.value());
    if (!w) return fail("window " + it.key() + ": " + w.error());
    windows.emplace(it.key(), *w);
  }
  return windows;
}

std::string write_window_state(const std::map<std::string, SavedWindow>& windows) {
  Json root = Json::object();
  for (const auto& [label, w] : windows) {
    root[label] = {{"width", w.width},
                   {"height", w.height},
                   {"x", w.x},
                   {"y", w.y},
                   {"maximized", w.maximized},
                   {"visible", w.visible},
                   {"decorated", w.decorated},
                   {"fullscreen", w.fullscreen}};
    // A record of an earlier version not captured since keeps its unit.
    if (w.physical_size) root[label]["unit"] = kPhysicalUnit;
  }
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status WindowStateStore::load() {
  (void)fs::remove_stale_temporaries(file_);
  auto fd = fs::open_data_file(file_, O_RDONLY);
  if (!fd) {
    if (fd.error().code == ENOENT) return {};
    return fail(file_.string() + ": " + fd.error().text);
  }
  auto text = fs::read_capped(fd->get(), kMaxStateFileBytes, "larger than a window-state file");
  if (!text) return fail(file_.string() + ": " + text.error().text);
  auto windows = parse_window_state(text.value());
  if (!windows) return fail(file_.string() + ": " + windows.error());
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows).value();
  return {};
}

Status WindowStateStore::save() const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = write_window_state(windows_);
  }
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return fail(file_.string() + ": " + ec.message());
  if (auto written = fs::replace_file(file_, text); !written) {
    return fail(file_.string() + ": " + written.error().text);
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
    if (size) {
      auto side = [](std::uint32_t physical) {
        return static_cast<std::int32_t>(std::min<std::uint32_t>(physical, kMaxWindowSide));
      };
      next.width = side(size->width);
      next.height = side(size->height);
      next.physical_size = true;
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

  const auto monitors = monitors_of(window);
  auto scale_factor = window.scale_factor();
  double s =
      scale_factor && std::isfinite(*scale_factor) && *scale_factor > 0 ? *scale_factor : 1.0;
  // The saved size in physical pixels; a record of an earlier version holds
  // logical ones, at the scale the window has now.
  auto physical = [&](std::int32_t side) -> std::int64_t {
    return saved->physical_size ? side : std::llround(side * s);
  };
  std::int64_t width = physical(saved->width);
  std::int64_t height = physical(saved->height);
  const Area frame{saved->x, saved->y, std::max<std::int64_t>(width, 16),
                   std::max<std::int64_t>(height, 16)};
  // The monitor the window goes back to, and the area it must fit in: that
  // monitor's work area, else the primary monitor's (where the shell places
  // a window without a position).
  std::optional<shell::Monitor> target = monitor_showing(monitors, frame);
  const bool shown = target.has_value();
  if (!target) {
    if (auto primary = window.primary_monitor(); primary && *primary) {
      target = **primary;
    } else if (!monitors.empty()) {
      target = monitors.front();
    }
  }
  if (target && std::isfinite(target->scale_factor) && target->scale_factor > 0)
    s = target->scale_factor;

  if ((flags_ & kSize) != 0 && width > 0 && height > 0) {
    if (target) {
      const Area area = work_area(*target);
      width = std::min<std::int64_t>(width, std::max<std::int64_t>(1, area.width));
      height = std::min<std::int64_t>(height, std::max<std::int64_t>(1, area.height));
    }
    // In logical pixels, within what a window system takes.
    auto logical = [&](std::int64_t side) {
      return std::clamp(std::round(static_cast<double>(side) / s), 1.0,
                        static_cast<double>(kMaxWindowSide));
    };
    (void)window.set_size({logical(width), logical(height)});
  }
  if ((flags_ & kPosition) != 0 && shown) {
    const Area area = work_area(*target);
    std::int64_t frame_width = width;
    std::int64_t frame_height = height;
    // Without a recorded size the window keeps its own: that is what must fit.
    if (!(width > 0 && height > 0)) {
      if (auto own = window.outer_size()) {
        frame_width = own->width;
        frame_height = own->height;
      }
    }
    const std::int64_t x = fit(saved->x, frame_width, area.x, area.width);
    const std::int64_t y = fit(saved->y, frame_height, area.y, area.height);
    (void)window.set_position({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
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
