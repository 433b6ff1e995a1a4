#include "src/lib/services/card_placement.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "src/lib/services/call_notification.h"
#include "src/lib/services/message_notification.h"
#include "src/lib/setup.h"

namespace ov {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t edge(std::int64_t start, std::uint32_t extent, std::uint32_t size, std::int64_t margin,
                  std::int64_t extra) {
  std::int64_t value = start + std::int64_t{extent} - std::int64_t{size} - margin - extra;
  if (value > kInt32Max) value = kInt32Max;
  if (value < start) value = start;
  return static_cast<std::int32_t>(value);
}

bool call_is_held(shell::App& app) {
  auto& calls = app.state<DesktopCallNotification>();
  std::lock_guard lock(calls.mutex);
  return calls.call.has_value();
}

}  // namespace

std::int32_t logical_to_physical(double logical, double scale) {
  const double value = std::round(logical * scale);  // halves away from zero
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(kInt32Max)) return static_cast<std::int32_t>(kInt32Max);
  // Anything below 1 (negative infinity included) is not positive.
  if (value < 1) return 0;
  return static_cast<std::int32_t>(value);
}

shell::PhysicalPosition bottom_right_anchor(const shell::Monitor& monitor,
                                            shell::PhysicalSize outer, std::int32_t margin,
                                            std::int64_t extra_bottom) {
  return {edge(monitor.work_area_position.x, monitor.work_area_size.width, outer.width, margin, 0),
          edge(monitor.work_area_position.y, monitor.work_area_size.height, outer.height, margin,
               extra_bottom)};
}

std::optional<shell::Monitor> card_monitor(shell::App& app, const shell::Window& fallback) {
  if (shell::Window* main = app.window(kMainWindow)) {
    auto current = main->current_monitor();
    if (current.ok() && current.value()) return *current.value();
  }
  auto primary = fallback.primary_monitor();
  if (primary.ok() && primary.value()) return *primary.value();
  return std::nullopt;
}

Status place_message_notification(shell::App& app) {
  shell::Window* window = app.window(kMessageNotificationWindow);
  if (window == nullptr) return fail(std::string(kMessageWindowUnavailable));
  std::optional<shell::Monitor> monitor = card_monitor(app, *window);
  if (!monitor) return ok_status();
  OV_TRY(shell::PhysicalSize outer, window->outer_size());
  const std::int32_t margin = logical_to_physical(kCardMargin, monitor->scale_factor);

  std::int64_t extra = 0;
  if (call_is_held(app)) {
    if (shell::Window* call_window = app.window(kCallNotificationWindow)) {
      auto call_outer = call_window->outer_size();
      if (call_outer.ok()) {
        extra =
            std::int64_t{call_outer->height} + logical_to_physical(kCardGap, monitor->scale_factor);
        if (extra <= 0) extra = 0;
      }
    }
  }
  return window->set_position(bottom_right_anchor(*monitor, outer, margin, extra));
}

Status place_call_notification(shell::App& app, shell::Window& call_window) {
  std::optional<shell::Monitor> monitor = card_monitor(app, call_window);
  if (!monitor) return ok_status();
  OV_TRY(shell::PhysicalSize outer, call_window.outer_size());
  const std::int32_t margin = logical_to_physical(kCardMargin, monitor->scale_factor);
  return call_window.set_position(bottom_right_anchor(*monitor, outer, margin, 0));
}

}  // namespace ov
