// Where the cards go: the corner of the work area of the main window's
// monitor, margins and gap converted at the monitor's scale, the message
// card above a held call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/lib/services/call_notification.h"
#include "src/lib/services/card_placement.h"
#include "src/lib/setup.h"
#include "tests/cards/cards_fixture.h"

namespace ov::cards_test {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;

Monitor monitor(const char* name, PhysicalPosition at, shell::PhysicalSize size,
                PhysicalPosition work_at, shell::PhysicalSize work, double scale) {
  return Monitor{name, at, size, work_at, work, scale};
}

headless::Options one_monitor(Monitor m) {
  headless::Options o;
  o.monitors = {std::move(m)};
  return o;
}

Json incoming() { return Json{{"callId", "c"}, {"peerId", 7}, {"name", "Н"}, {"video", false}}; }

TEST(LogicalToPhysical, RoundsHalvesAwayFromZeroAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double logical, scale;
    std::int32_t physical;
  } cases[] = {
      {18, 1.0, 18},
      {18, 1.25, 23},
      {18, 1.5, 27},
      {18, 1.75, 32},
      {12, 1.0, 12},
      {12, 1.25, 15},
      {12, 1.5, 18},
      {12, 1.75, 21},
      {18, 0.0, 0},
      {18, -2.0, 0},
      {0.4, 1.0, 0},
      {0.5, 1.0, 1},
      {18, nan, 0},
      {18, inf, 2147483647},
      {18, -inf, 0},
      {1e12, 1.0, 2147483647},
      {2147483647.4, 1.0, 2147483647},
  };
  for (const auto& c : cases)
    EXPECT_EQ(logical_to_physical(c.logical, c.scale), c.physical) << c.logical << " x " << c.scale;
}

TEST(BottomRightAnchor, StaysInsideTheWorkAreaAndCapsLargeValues) {
  Monitor m = monitor("M", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1);
  EXPECT_EQ(bottom_right_anchor(m, {404, 124}, 18, 0), (PhysicalPosition{1498, 898}));
  EXPECT_EQ(bottom_right_anchor(m, {404, 124}, 18, 238), (PhysicalPosition{1498, 660}));
  EXPECT_EQ(bottom_right_anchor(m, {404, 124}, 18, 5000), (PhysicalPosition{1498, 0}));
  Monitor narrow = monitor("N", {0, 0}, {400, 100}, {100, 50}, {300, 100}, 1);
  EXPECT_EQ(bottom_right_anchor(narrow, {404, 124}, 18, 0), (PhysicalPosition{100, 50}));
  Monitor huge =
      monitor("H", {0, 0}, {1, 1}, {2147483000, 2147483000}, {4294967295u, 4294967295u}, 1);
  EXPECT_EQ(bottom_right_anchor(huge, {404, 124}, 18, 0),
            (PhysicalPosition{2147483647, 2147483647}));
  Monitor negative = monitor("L", {-1920, -200}, {1920, 1080}, {-1920, -200}, {1920, 1040}, 1);
  EXPECT_EQ(bottom_right_anchor(negative, {404, 124}, 18, 0), (PhysicalPosition{-422, 698}));
}

using Placement = Cards;

// Card sizes follow the monitor's scale (the windows are created there);
// margin 18 and gap 12 logical pixels convert with the same scale.
TEST_F(Placement, BothCardsAtEachScale) {
  struct Case {
    double scale;
    PhysicalPosition message, call, message_above;
  } cases[] = {
      // 404 x 124 and 428 x 226; margin 18, gap 12.
      {1.0, {1498, 898}, {1474, 796}, {1498, 660}},
      // 505 x 155 and 535 x 283; margin 23 (22.5), gap 15.
      {1.25, {1392, 862}, {1362, 734}, {1392, 564}},
      // 606 x 186 and 642 x 339; margin 27, gap 18.
      {1.5, {1287, 827}, {1251, 674}, {1287, 470}},
      // 707 x 217 and 749 x 396 (395.5); margin 32 (31.5), gap 21.
      {1.75, {1181, 791}, {1139, 612}, {1181, 374}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    start(one_monitor(monitor("M", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, c.scale)));
    ok("notify_unread", {{"count", 1}});
    EXPECT_EQ(message_window().position(), c.message);
    ok("show_incoming_call", incoming());
    EXPECT_EQ(call_window().position(), c.call);
    EXPECT_EQ(message_window().position(), c.message_above);
    // The message card's bottom edge sits the converted gap above the call card's top.
    EXPECT_EQ(
        c.call.y - (c.message_above.y + static_cast<std::int32_t>(message_window().size().height)),
        logical_to_physical(kCardGap, c.scale));
    ok("dismiss_incoming_call", {{"callId", "c"}});
    EXPECT_EQ(message_window().position(), c.message);
  }
}

TEST_F(Placement, AnAnsweredCallSendsTheMessageCardBackToTheCorner) {
  ok("show_incoming_call", incoming());
  ok("notify_unread", {{"count", 1}});  // shown while the call is up: above it
  EXPECT_EQ(message_window().position(), (PhysicalPosition{1498, 660}));
  ok("desktop_call_notification_action", {{"id", 1}, {"action", "answer"}});
  EXPECT_EQ(message_window().position(), (PhysicalPosition{1498, 898}));
}

TEST_F(Placement, AnUnmeasurableCallWindowLeavesTheMessageCardInTheCorner) {
  ok("show_incoming_call", incoming());
  // A call window that cannot be measured: gone altogether (closing a card
  // window is not intercepted).
  EXPECT_TRUE(app_->request_close("call-notification"));
  ok("notify_unread", {{"count", 1}});
  EXPECT_EQ(message_window().position(), (PhysicalPosition{1498, 898}));
  auto r = call("show_incoming_call", incoming());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "desktop call notification window is unavailable");
}

TEST_F(Placement, TheMainWindowsMonitorWins) {
  headless::Options o;
  o.monitors = {monitor("A", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0),
                monitor("B", {1920, -300}, {2560, 1440}, {1920, -300}, {2560, 1400}, 1.5)};
  start(o);
  ASSERT_TRUE(window("main").set_position({2400, 100}).ok());
  ok("show_incoming_call", incoming());
  ok("notify_unread", {{"count", 1}});
  // Windows created on A keep their 404 x 124 and 428 x 226; B's margin is 27, gap 18.
  EXPECT_EQ(call_window().position(),
            (PhysicalPosition{1920 + 2560 - 428 - 27, -300 + 1400 - 226 - 27}));
  EXPECT_EQ(message_window().position(),
            (PhysicalPosition{1920 + 2560 - 404 - 27, -300 + 1400 - 124 - 27 - (226 + 18)}));
  // Back on A, the next placement uses A; the cards already shown stay put.
  ASSERT_TRUE(window("main").set_position({100, 100}).ok());
  EXPECT_EQ(message_window().position().x, 1920 + 2560 - 404 - 27);
  ok("dismiss_incoming_call", {{"callId", "c"}});
  EXPECT_EQ(message_window().position(), (PhysicalPosition{1498, 898}));
}

TEST_F(Placement, ShiftedAndNarrowWorkAreas) {
  struct Case {
    Monitor m;
    PhysicalPosition message, call;
  } cases[] = {
      // Taskbar on the left (60 px) and on top (40 px).
      {monitor("L", {0, 0}, {1920, 1080}, {60, 40}, {1860, 1040}, 1.0), {1498, 938}, {1474, 836}},
      // A work area narrower and lower than either card plus margin.
      {monitor("N", {0, 0}, {420, 300}, {100, 50}, {300, 100}, 1.0), {100, 50}, {100, 50}},
      // Only the width is short.
      {monitor("W", {0, 0}, {430, 1080}, {0, 0}, {430, 1040}, 1.0), {8, 898}, {0, 796}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m.name);
    start(one_monitor(c.m));
    ok("notify_unread", {{"count", 1}});
    EXPECT_EQ(message_window().position(), c.message);
    ok("show_incoming_call", incoming());
    EXPECT_EQ(call_window().position(), c.call);
    EXPECT_GE(message_window().position().x, c.m.work_area_position.x);
    EXPECT_GE(message_window().position().y, c.m.work_area_position.y);
  }
}

TEST_F(Placement, WithoutAMainWindowThePrimaryMonitorIsUsed) {
  headless::Options o;
  o.monitors = {monitor("A", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0),
                monitor("B", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1000}, 1.0)};
  o.primary_monitor = 1;
  auto built = headless::build_headless_app(make_app_builder("/* bridge */"), nullptr, o);
  ASSERT_TRUE(built.ok());
  auto& app = *built.value();
  ASSERT_TRUE(app.create_window(message_notification_window_config()).ok());
  ASSERT_TRUE(app.create_window(call_notification_window_config()).ok());
  ASSERT_TRUE(place_message_notification(app).ok());
  EXPECT_EQ(app.headless_window("message-notification")->position(),
            (PhysicalPosition{1920 + 1280 - 404 - 18, 1000 - 124 - 18}));
  shell::Window* call_window = app.window("call-notification");
  ASSERT_TRUE(place_call_notification(app, *call_window).ok());
  EXPECT_EQ(app.headless_window("call-notification")->position(),
            (PhysicalPosition{1920 + 1280 - 428 - 18, 1000 - 226 - 18}));
}

TEST_F(Placement, NoMonitorMeansNoMoveAndNoError) {
  headless::Options o;
  o.monitors.clear();
  start(o);
  auto before = message_window().operations().size();
  ok("notify_unread", {{"count", 1}});
  ok("show_incoming_call", incoming());
  auto ops = message_window().operations();
  EXPECT_EQ(std::count(ops.begin() + static_cast<long>(before), ops.end(), "set_position"), 0);
  EXPECT_TRUE(message_window().visible());
  EXPECT_TRUE(call_window().visible());
}

TEST_F(Placement, AMissingMessageWindowIsReported) {
  EXPECT_TRUE(app_->request_close("message-notification"));
  auto r = call("notify_unread", {{"count", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "desktop message notification window is unavailable");
  // Showing a call ignores the message card's placement error.
  ok("show_incoming_call", incoming());
}

}  // namespace
}  // namespace ov::cards_test
