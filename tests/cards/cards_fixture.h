// The client as `run` configures it, on the headless shell, set up as the
// event loop does (three windows, tray, the watchdog thread), with the
// watchdog on a clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/headless_app.h"
#include "src/lib/run.h"
#include "src/lib/services/message_watchdog.h"
#include "tests/cards/manual_clock.h"

namespace ov::cards_test {

using headless::HeadlessApp;
using headless::HeadlessWindow;
using shell::Json;

class Cards : public ::testing::Test {
 protected:
  // Builds and starts the app; a test that wants other monitors calls it
  // again before anything else.
  void SetUp() override { start(); }

  void start(headless::Options options = {}) {
    app_.reset();
    auto built =
        headless::build_headless_app(make_app_builder("/* bridge */"), nullptr, std::move(options));
    ASSERT_TRUE(built.ok());
    app_ = std::move(built).value();
    auto& watchdog = app_->state<DesktopMessageNotificationWatchdog>();
    auto clock = std::make_shared<ManualClock>(watchdog);
    clock_ = clock.get();
    watchdog.use_clock(std::move(clock));
    Status s = app_->start();
    ASSERT_TRUE(s.ok()) << s.error();
    settle();
  }

  Result<Json> call(std::string_view command, Json args = Json::object(),
                    std::string_view label = "main") {
    auto answer = app_->call(label, command, std::move(args));
    clock_->slot_changed();
    settle();
    return answer;
  }
  // A call that must resolve with null.
  void ok(std::string_view command, Json args = Json::object()) {
    auto r = call(command, std::move(args));
    ASSERT_TRUE(r.ok()) << command << ": " << r.error();
    EXPECT_EQ(r.value(), Json(nullptr)) << command;
  }

  // Waits until the watchdog thread has looked at the present, then runs
  // what it handed to the main thread.
  void settle() {
    ASSERT_TRUE(
        app_->pump_until([&] { return clock_->thread_settled(); }, std::chrono::seconds(10)))
        << "the watchdog thread did not settle";
    app_->pump();
  }
  void advance(std::chrono::nanoseconds step) {
    clock_->advance(step);
    settle();
  }

  HeadlessWindow& window(std::string_view label) {
    HeadlessWindow* w = app_->headless_window(label);
    if (w == nullptr) ADD_FAILURE() << "no window " << label;
    return *w;
  }
  HeadlessWindow& message_window() { return window("message-notification"); }
  HeadlessWindow& call_window() { return window("call-notification"); }

  // The payloads of `event` that the web view `label` received, in order.
  std::vector<Json> received(std::string_view label, std::string_view event) {
    std::vector<Json> out;
    for (const auto& e : window(label).events())
      if (e.event == event) out.push_back(e.payload);
    return out;
  }

  std::unique_ptr<HeadlessApp> app_;
  ManualClock* clock_ = nullptr;
};

}  // namespace ov::cards_test
