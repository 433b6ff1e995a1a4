// Managed state of the message notification card and of its watchdog. The two
// locks are never held together, nor during a window operation or an event
// emission.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ov {

struct MessageNotificationCard {
  std::optional<std::string> sender;   // normalised, at most 72 characters + "…"
  std::optional<std::string> preview;  // normalised, at most 180 characters + "…"
  std::optional<std::string> route;    // "#/chat/<id>" for a positive chat id
  std::uint64_t id = 0;                // never 0
  std::uint32_t count = 1;             // at least 1
};

struct DesktopMessageNotification {
  std::mutex mutex;
  // Guarded by `mutex`:
  std::optional<MessageNotificationCard> card;  // none at start
  std::uint64_t last_id = 0;
  bool ready = false;  // the card page announced itself; never reset
};

// The one armed deadline of the watchdog thread, "ov-message-notification-watchdog".
struct DesktopMessageNotificationWatchdog {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable wake;  // paired with `mutex`; notified when `slot` changes
  // Guarded by `mutex`: (card id, deadline), none when disarmed (at start).
  std::optional<std::pair<std::uint64_t, Clock::time_point>> slot;
};

}  // namespace ov
