// The incoming-call card through the page commands, on the headless shell
// with the client's own setup.
#include <gtest/gtest.h>

#include <string>

#include "src/lib/services/call_notification.h"
#include "tests/cards/cards_fixture.h"

namespace ov::cards_test {
namespace {

constexpr std::string_view kCallEvent = "ov://desktop-call-notification";
constexpr std::string_view kAction = "ov://desktop-call-action";

Json incoming(Json call_id, std::int64_t peer, std::string name, bool video = false) {
  return Json{{"callId", call_id}, {"peerId", peer}, {"name", name}, {"video", video}};
}

using CallCard = Cards;

TEST_F(CallCard, ShowsTheCallAndKeepsItsIdForTheSameCallId) {
  ok("desktop_call_notification_ready");
  ok("show_incoming_call", incoming("  call-1 \n", 7, "Мария", false));
  EXPECT_TRUE(call_window().visible());
  EXPECT_FALSE(call_window().focused());
  EXPECT_EQ(call_window().position(), (shell::PhysicalPosition{1474, 796}));
  ok("show_incoming_call", incoming("call-1", 8, "Мария Иванова", true));  // a retried show
  auto seen = received("call-notification", kCallEvent);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].dump(), R"({"id":1,"name":"Мария","video":false})");
  EXPECT_EQ(seen[1].dump(), R"({"id":1,"name":"Мария Иванова","video":true})");
  // Only the call card's page gets it.
  EXPECT_TRUE(received("main", kCallEvent).empty());
  EXPECT_TRUE(received("message-notification", kCallEvent).empty());
  auto& held = app_->state<DesktopCallNotification>().call;
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->call_id, "call-1");
  EXPECT_EQ(held->peer_id, 8);

  ok("show_incoming_call", incoming("call-2", 9, "Олег"));
  EXPECT_EQ(received("call-notification", kCallEvent).back()["id"], 2);
  ok("desktop_call_notification_action", {{"id", 1}, {"action", "answer"}});  // the old card
  EXPECT_TRUE(call_window().visible());
  EXPECT_TRUE(received("main", kAction).empty());
}

TEST_F(CallCard, BeforeReadyNothingIsEmitted) {
  ok("desktop_call_notification_ready");  // nothing held
  EXPECT_TRUE(received("call-notification", kCallEvent).empty());
  start();
  ok("show_incoming_call", incoming("c", 7, "Н"));
  EXPECT_TRUE(call_window().visible());
  EXPECT_TRUE(received("call-notification", kCallEvent).empty());
  ok("desktop_call_notification_ready");
  EXPECT_EQ(received("call-notification", kCallEvent).size(), 1u);
}

TEST_F(CallCard, TheNameRule) {
  ok("desktop_call_notification_ready");
  std::string n72(72, 'n');
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", "Пользователь Orvella"},
      {" \t\u2028 ", "Пользователь Orvella"},
      {"  Анна\n\nКаренина ", "Анна Каренина"},
      {n72, n72},
      {n72 + "x", n72 + "…"},
  };
  for (const auto& c : cases) {
    ok("show_incoming_call", incoming("c", 7, c.name));
    EXPECT_EQ(received("call-notification", kCallEvent).back()["name"], c.shown) << c.name;
  }
}

TEST_F(CallCard, AnInvalidIdentityChangesNothing) {
  ok("show_incoming_call", incoming("held", 7, "Н"));
  for (const Json& args : {incoming("", 7, "Н"), incoming(" \n\t", 7, "Н"), incoming("x", 0, "Н"),
                           incoming("x", -3, "Н")}) {
    auto r = call("show_incoming_call", args);
    ASSERT_FALSE(r.ok()) << args.dump();
    EXPECT_EQ(r.error(), "invalid incoming call identity");
  }
  EXPECT_EQ(app_->state<DesktopCallNotification>().call->call_id, "held");
  EXPECT_EQ(app_->state<DesktopCallNotification>().last_id, 1u);
  EXPECT_TRUE(call_window().visible());
}

TEST_F(CallCard, DismissMatchesTheTrimmedCallId) {
  ok("show_incoming_call", incoming(" abc ", 7, "Н"));
  for (const char* other : {"", "   ", "abcd", "ABC"}) {
    ok("dismiss_incoming_call", {{"callId", other}});
    EXPECT_TRUE(call_window().visible()) << other;
  }
  ok("dismiss_incoming_call", {{"callId", "\tabc\n"}});
  EXPECT_FALSE(call_window().visible());
  EXPECT_FALSE(app_->state<DesktopCallNotification>().call.has_value());
}

TEST_F(CallCard, AFailedHideIsReportedAndTheMessageCardStays) {
  ok("notify_unread", {{"count", 1}});
  ok("show_incoming_call", incoming("c", 7, "Н"));
  auto above = message_window().position();
  call_window().fail_next("hide", "cannot hide");
  auto r = call("dismiss_incoming_call", {{"callId", "c"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot hide");
  EXPECT_EQ(message_window().position(), above);
}

TEST_F(CallCard, ActionsAreNormalisedAndReachOnlyTheMainPage) {
  ok("show_incoming_call", incoming("c", 4242, "Н"));
  window("main").minimize();
  ok("desktop_call_notification_action", {{"id", 1}, {"action", "  ANSWER\n"}});
  EXPECT_FALSE(call_window().visible());
  EXPECT_TRUE(window("main").focused());
  EXPECT_FALSE(window("main").minimized());
  auto actions = received("main", kAction);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].dump(), R"({"action":"answer","chatId":4242})");
  EXPECT_TRUE(received("call-notification", kAction).empty());
  EXPECT_TRUE(received("message-notification", kAction).empty());

  ok("show_incoming_call", incoming("d", 5, "Н"));
  ok("desktop_call_notification_action", {{"id", 2}, {"action", "Decline"}});
  EXPECT_EQ(received("main", kAction).back().dump(), R"({"action":"decline","chatId":5})");
}

TEST_F(CallCard, AnUnsupportedActionIsRefusedFirst) {
  for (const char* action : {"", "hangup", "answer now", "ANSWÉR", "ansver"}) {
    auto r = call("desktop_call_notification_action", {{"id", 99}, {"action", action}});
    ASSERT_FALSE(r.ok()) << action;
    EXPECT_EQ(r.error(), "unsupported call notification action");
  }
  ok("show_incoming_call", incoming("c", 7, "Н"));
  auto r = call("desktop_call_notification_action", {{"id", 1}, {"action", "mute"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(call_window().visible());
}

}  // namespace
}  // namespace ov::cards_test
