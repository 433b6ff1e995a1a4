#include "src/lib/services/message_watchdog.h"

#include "src/lib/services/message_notification.h"

namespace ov {
namespace {

class MonotonicClock final : public WatchdogClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) override {
    wake.wait(lock);
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point deadline) override {
    // The condition variable waits on the same steady clock, so no duration
    // is formed and none can overflow.
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<WatchdogClock> monotonic_watchdog_clock() {
  static const std::shared_ptr<WatchdogClock> clock = std::make_shared<MonotonicClock>();
  return clock;
}

DesktopMessageNotificationWatchdog::~DesktopMessageNotificationWatchdog() { stop(); }

void DesktopMessageNotificationWatchdog::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  if (auto join = std::exchange(join_, nullptr)) join();
}

void DesktopMessageNotificationWatchdog::use_clock(std::shared_ptr<WatchdogClock> c) {
  {
    std::lock_guard lock(mutex);
    clock = std::move(c);
  }
  wake.notify_all();
}

void DesktopMessageNotificationWatchdog::adopt_thread(std::function<void()> join) {
  join_ = std::move(join);
}

void arm_message_watchdog(DesktopMessageNotificationWatchdog& watchdog, std::uint64_t id) {
  {
    std::lock_guard lock(watchdog.mutex);
    watchdog.slot.emplace(id, watchdog.clock->now() + kMessageWatchdogTimeout);
  }
  watchdog.wake.notify_one();
}

void cancel_message_watchdog(DesktopMessageNotificationWatchdog& watchdog, std::uint64_t id) {
  {
    std::lock_guard lock(watchdog.mutex);
    if (!watchdog.slot || watchdog.slot->first != id) return;
    watchdog.slot.reset();
  }
  watchdog.wake.notify_one();
}

void run_message_watchdog(DesktopMessageNotificationWatchdog& watchdog,
                          const std::function<void(std::uint64_t id)>& expired) {
  for (;;) {
    std::uint64_t id = 0;
    {
      std::unique_lock lock(watchdog.mutex);
      for (;;) {
        if (watchdog.stopping) return;
        if (!watchdog.slot) {
          watchdog.clock->wait(lock, watchdog.wake);
          continue;
        }
        auto [armed_id, deadline] = *watchdog.slot;
        if (watchdog.clock->now() >= deadline) {
          id = armed_id;
          break;
        }
        watchdog.clock->wait_until(lock, watchdog.wake, deadline);
      }
      watchdog.slot.reset();
    }
    expired(id);
  }
}

void message_notification_watchdog(shell::App& app) {
  run_message_watchdog(app.state<DesktopMessageNotificationWatchdog>(), [&app](std::uint64_t id) {
    app.run_on_main([&app, id] { (void)dismiss_message_notification(app, id); });
  });
}

}  // namespace ov
