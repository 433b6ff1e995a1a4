// The message card's watchdog: one deadline, 9 seconds after the card was
// shown or last refreshed, kept by the thread "ov-message-notification-watchdog"
// that setup starts for the life of the process. When the deadline passes the
// card with that id is dismissed, unless it was replaced, opened or dismissed
// in the meantime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/shell.h"

namespace ov {

inline constexpr std::chrono::seconds kMessageWatchdogTimeout{9};
inline constexpr const char* kMessageWatchdogThreadName = "ov-message-notification-watchdog";

// The watchdog's time source and its way of waiting. The client uses the
// monotonic clock; a test puts a clock in its place that it moves by hand.
// Both waits are called with the watchdog's mutex held in `lock` and may
// return early (the caller always looks at the slot again).
class WatchdogClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WatchdogClock() = default;
  virtual time_point now() = 0;
  // Until woken.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) = 0;
  // Until woken or until this clock reaches `deadline`.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          time_point deadline) = 0;
};

// std::chrono::steady_clock: a change of the system time moves no deadline.
std::shared_ptr<WatchdogClock> monotonic_watchdog_clock();

// Managed state shared by the card commands (arm, cancel) and the watchdog
// thread. Its mutex is held only to read or write the slot and during the
// thread's waits; no other lock is taken while it is held.
struct DesktopMessageNotificationWatchdog {
  using time_point = WatchdogClock::time_point;

  DesktopMessageNotificationWatchdog() = default;
  explicit DesktopMessageNotificationWatchdog(std::shared_ptr<WatchdogClock> c)
      : clock(std::move(c)) {}
  // Stops the thread (when one was handed over with `adopt_thread`) and waits
  // for it: the app's end of its threads (base/common/state_registry.h) and,
  // failing that, the destructor. The client's process ends without either.
  ~DesktopMessageNotificationWatchdog();
  void stop();
  DesktopMessageNotificationWatchdog(const DesktopMessageNotificationWatchdog&) = delete;
  DesktopMessageNotificationWatchdog& operator=(const DesktopMessageNotificationWatchdog&) = delete;

  // Replaces the clock (a test does so before the thread starts).
  void use_clock(std::shared_ptr<WatchdogClock> c);
  // Keeps the way to wait for the thread's end, called by the destructor.
  void adopt_thread(std::function<void()> join);

  std::mutex mutex;
  std::condition_variable wake;  // paired with `mutex`; notified when `slot` changes
  // Guarded by `mutex`:
  std::optional<std::pair<std::uint64_t, time_point>> slot;  // (card id, deadline); none at start
  std::shared_ptr<WatchdogClock> clock = monotonic_watchdog_clock();
  bool stopping = false;

 private:
  std::function<void()> join_;
};

// deadline := now + 9 s; the slot := (id, deadline), replacing what was there;
// wakes the thread.
void arm_message_watchdog(DesktopMessageNotificationWatchdog& watchdog, std::uint64_t id);

// Disarms the slot when it holds `id` (and wakes the thread); else nothing.
void cancel_message_watchdog(DesktopMessageNotificationWatchdog& watchdog, std::uint64_t id);

// The thread's loop: waits for an armed deadline to pass, disarms the slot
// and calls `expired` with the card id (no lock held), forever, until the
// state is being destroyed.
void run_message_watchdog(DesktopMessageNotificationWatchdog& watchdog,
                          const std::function<void(std::uint64_t id)>& expired);

// The body of the thread "ov-message-notification-watchdog": the loop over
// the app's watchdog state; each expiry dismisses that card on the main
// thread, where window operations run (its error is dropped).
void message_notification_watchdog(shell::App& app);

}  // namespace ov
