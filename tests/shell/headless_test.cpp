// The headless shell itself: what tests elsewhere rely on.
#include <gtest/gtest.h>

#include <thread>

#include "platform/headless/headless_app.h"

namespace ov::headless {
namespace {

using namespace std::chrono_literals;

shell::WindowConfig window(std::string label, bool visible = true) {
  shell::WindowConfig c;
  c.label = std::move(label);
  c.visible = visible;
  return c;
}

TEST(Headless, EmitReachesEveryWebViewEmitToOnlyOne) {
  auto app = build_headless_app(shell::AppBuilder{}).value();
  ASSERT_TRUE(app->create_window(window("main")).ok());
  ASSERT_TRUE(app->create_window(window("card", false)).ok());
  std::vector<shell::Json> heard;
  app->listen("ov://navigate", [&](const shell::Json& p) { heard.push_back(p); });
  ASSERT_TRUE(app->emit("ov://desktop-message-notification", {{"id", 1}}).ok());
  ASSERT_TRUE(app->emit_to("main", "ov://navigate", {{"id", "1"}}).ok());
  ASSERT_TRUE(app->emit_to("nobody", "ov://navigate", {{"id", "2"}}).ok());
  EXPECT_EQ(app->headless_window("main")->events().size(), 2u);
  ASSERT_EQ(app->headless_window("card")->events().size(), 1u);
  EXPECT_EQ(app->headless_window("card")->events()[0].event, "ov://desktop-message-notification");
  // Native listeners hear every event, to one web view or none too, and the
  // pages' events.
  EXPECT_EQ(heard, (std::vector<shell::Json>{{{"id", "1"}}, {{"id", "2"}}}));
  app->page_emit("ov://navigate", {{"id", "3"}});
  ASSERT_EQ(heard.size(), 3u);
}

TEST(Headless, MainThreadWorkRunsWhenTheTestPumps) {
  auto app = build_headless_app(shell::AppBuilder{}).value();
  std::thread::id ran_on;
  std::thread other([&] { app->run_on_main([&] { ran_on = std::this_thread::get_id(); }); });
  other.join();
  EXPECT_EQ(ran_on, std::thread::id());
  EXPECT_EQ(app->pump(), 1u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(HeadlessDeathTest, WindowOperationsOffTheMainThreadAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto app = build_headless_app(shell::AppBuilder{}).value();
        auto* w = app->create_window(window("main")).value();
        std::thread([&] { (void)w->hide(); }).join();
      },
      "window operation hide on 'main' called off the main thread");
}

TEST(Headless, RefusesDuplicateLabelsProxiesOfOtherSchemesAndBadIcons) {
  auto app = build_headless_app(shell::AppBuilder{}).value();
  ASSERT_TRUE(app->create_window(window("main")).ok());
  EXPECT_FALSE(app->create_window(window("main")).ok());
  auto proxied = window("other");
  proxied.proxy = shell::WindowConfig::Proxy{"ftp", "h", 1};
  EXPECT_FALSE(app->create_window(proxied).ok());
  shell::TrayConfig tray;
  tray.icon_png = {1, 2, 3};
  EXPECT_FALSE(app->create_tray(tray).ok());
}

TEST(Headless, UnhandledCommandsAreNotFound) {
  shell::AppBuilder builder;
  builder.invoke_handler = [](shell::App&, shell::Invocation& call) {
    if (call.command != "known") return false;
    call.responder.resolve(call.webview_label);
    return true;
  };
  auto app = build_headless_app(std::move(builder)).value();
  EXPECT_EQ(app->call("call-notification", "known").value(), "call-notification");
  EXPECT_EQ(app->call("main", "unknown").error(), "Command unknown not found");
}

TEST(Headless, ArgumentsNestedPastTheChannelsBoundAreRefusedUnread) {
  int invoked = 0;
  shell::AppBuilder builder;
  builder.invoke_handler = [&invoked](shell::App&, shell::Invocation& call) {
    ++invoked;
    call.responder.resolve(std::get<shell::Json>(call.payload));
    return true;
  };
  auto app = build_headless_app(std::move(builder)).value();
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  for (std::size_t depth : {shell::kMaxPayloadDepth + 1, std::size_t{100000}}) {
    auto answer = app->invoke_text("main", "echo", nested(depth)).wait(std::chrono::seconds(5));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error(), shell::kPayloadTooDeep);
  }
  EXPECT_EQ(invoked, 0);
  auto deepest = app->invoke_text("main", "echo", nested(shell::kMaxPayloadDepth))
                     .wait(std::chrono::seconds(5));
  ASSERT_TRUE(deepest.has_value() && deepest->ok());
  EXPECT_EQ(deepest->value().dump(), nested(shell::kMaxPayloadDepth));
  EXPECT_EQ(invoked, 1);
}

TEST(Headless, WindowMonitorsFollowThePosition) {
  Options options;
  options.monitors = {shell::Monitor{"A", {0, 0}, {1000, 1000}, {0, 0}, {1000, 960}, 1.0},
                      shell::Monitor{"B", {1000, 0}, {2000, 1000}, {1000, 0}, {2000, 1000}, 1.5}};
  auto app = build_headless_app(shell::AppBuilder{}, nullptr, options).value();
  auto* w = app->create_window(window("main")).value();
  EXPECT_EQ(w->current_monitor().value()->name, "A");
  ASSERT_TRUE(w->set_position({1500, 100}).ok());
  EXPECT_EQ(w->current_monitor().value()->name, "B");
  EXPECT_EQ(w->scale_factor().value(), 1.5);
  EXPECT_EQ(w->primary_monitor().value()->name, "A");
}

}  // namespace
}  // namespace ov::headless
