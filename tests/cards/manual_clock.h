// A watchdog clock the test moves by hand. Its waits return only when woken
// (the clock moving wakes the thread too), and it tells the test when the
// watchdog thread has looked at the slot at the present time and gone back
// to waiting, so a test can see that nothing happened without sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "src/lib/services/message_watchdog.h"

namespace ov::cards_test {

class ManualClock final : public WatchdogClock {
 public:
  explicit ManualClock(DesktopMessageNotificationWatchdog& watchdog) : watchdog_(watchdog) {}

  time_point now() override { return now_; }  // called with the watchdog's mutex held
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) override {
    park(lock, wake);
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  time_point) override {
    park(lock, wake);
  }

  // Moves the time on and wakes the thread.
  void advance(std::chrono::nanoseconds step) {
    {
      std::lock_guard lock(watchdog_.mutex);
      now_ += step;
      ++generation_;
    }
    watchdog_.wake.notify_all();
  }

  // True once the thread waits again after having seen the latest time and
  // slot (it re-reads both on every wake-up).
  bool thread_settled() {
    std::lock_guard lock(watchdog_.mutex);
    return waiting_ && seen_generation_ == generation_;
  }
  // After a command armed or cancelled: makes the thread look once more, so
  // `thread_settled` covers the new slot too.
  void slot_changed() {
    {
      std::lock_guard lock(watchdog_.mutex);
      ++generation_;
    }
    watchdog_.wake.notify_all();
  }

 private:
  void park(std::unique_lock<std::mutex>& lock, std::condition_variable& wake) {
    waiting_ = true;
    seen_generation_ = generation_;
    wake.wait(lock);
    waiting_ = false;
  }

  DesktopMessageNotificationWatchdog& watchdog_;
  // Guarded by the watchdog's mutex:
  time_point now_ = time_point{} + std::chrono::hours(1000);
  unsigned long generation_ = 0;
  unsigned long seen_generation_ = ~0ul;
  bool waiting_ = false;
};

}  // namespace ov::cards_test
