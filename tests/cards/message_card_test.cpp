// The message card and its watchdog through the page commands, on the
// headless shell with the client's own setup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "src/lib/services/deep_links.h"
#include "src/lib/services/message_notification.h"
#include "tests/cards/cards_fixture.h"

namespace ov::cards_test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMessageEvent = "ov://desktop-message-notification";

Json notify(std::uint32_t count, Json chat_id = nullptr, Json sender = nullptr,
            Json preview = nullptr) {
  return Json{{"count", count}, {"chatId", chat_id}, {"sender", sender}, {"preview", preview}};
}

std::string repeat(std::string_view piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

using MessageCard = Cards;

TEST_F(MessageCard, ShowsTheCardAtTheCornerAndHandsItToTheReadyPage) {
  ok("desktop_message_notification_ready");
  ok("notify_unread", notify(0));
  EXPECT_TRUE(message_window().visible());
  EXPECT_FALSE(message_window().focused());
  // 1920 x 1040 work area, 404 x 124 card, 18 px margin.
  EXPECT_EQ(message_window().position(), (shell::PhysicalPosition{1498, 898}));
  auto seen = received("message-notification", kMessageEvent);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].dump(),
            R"({"id":1,"count":1,"sender":null,"body":"Новое сообщение","hasPreview":false})");
  // Only the card's own page gets it.
  EXPECT_TRUE(received("main", kMessageEvent).empty());
  EXPECT_TRUE(received("call-notification", kMessageEvent).empty());
}

TEST_F(MessageCard, BeforeReadyNothingIsEmittedAndReadyHandsOverTheHeldCard) {
  ok("desktop_message_notification_ready");  // nothing held: nothing emitted
  EXPECT_TRUE(received("message-notification", kMessageEvent).empty());
  start();  // a fresh client whose card page has not announced itself
  ok("notify_unread", notify(3, 42, "Анна", nullptr));
  EXPECT_TRUE(message_window().visible());
  EXPECT_TRUE(received("message-notification", kMessageEvent).empty());
  ok("desktop_message_notification_ready");
  auto seen = received("message-notification", kMessageEvent);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].dump(),
            R"({"id":1,"count":3,"sender":"Анна","body":"3 новых сообщения","hasPreview":false})");
  // A reloaded page asks again and gets the same card; the window is not shown again.
  auto shows = message_window().operations().size();
  ok("desktop_message_notification_ready");
  EXPECT_EQ(received("message-notification", kMessageEvent).size(), 2u);
  EXPECT_EQ(message_window().operations().size(), shows);
}

TEST_F(MessageCard, BodyAndTextRules) {
  ok("desktop_message_notification_ready");
  struct Case {
    Json args;
    const char* payload;
  } cases[] = {
      {notify(5),
       R"({"id":1,"count":5,"sender":null,"body":"5 новых сообщений","hasPreview":false})"},
      {notify(21),
       R"({"id":2,"count":21,"sender":null,"body":"21 новое сообщение","hasPreview":false})"},
      {notify(2, nullptr, " \t Иван \n  Петров  ", " \n \r\n "),
       R"({"id":3,"count":2,"sender":"Иван Петров","body":"2 новых сообщения","hasPreview":false})"},
      {notify(1, nullptr, nullptr, "  привет,\n\nмир  "),
       R"({"id":4,"count":1,"sender":null,"body":"привет, мир","hasPreview":true})"},
      {notify(4, nullptr, "", "\u00a0\u2003\u3000"),
       R"({"id":5,"count":4,"sender":null,"body":"4 новых сообщения","hasPreview":false})"},
  };
  for (const auto& c : cases) {
    ok("notify_unread", c.args);
    EXPECT_EQ(received("message-notification", kMessageEvent).back().dump(), c.payload);
  }
}

TEST_F(MessageCard, LongTextsAreCutByCharacters) {
  ok("desktop_message_notification_ready");
  const std::string sender72 = repeat("s", 72);
  const std::string sender73 = repeat("s", 72) + "t";
  const std::string preview181 = repeat("ж", 181);
  ok("notify_unread", notify(1, nullptr, sender72, preview181));
  auto p = received("message-notification", kMessageEvent).back();
  EXPECT_EQ(p["sender"], sender72);
  EXPECT_EQ(p["body"], repeat("ж", 180) + "…");
  ok("notify_unread", notify(1, nullptr, sender73, repeat("ж", 180)));
  p = received("message-notification", kMessageEvent).back();
  EXPECT_EQ(p["sender"], sender72 + "…");
  EXPECT_EQ(p["body"], repeat("ж", 180));
}

TEST_F(MessageCard, OpenHidesTheCardShowsTheMainWindowAndDeliversTheChat) {
  ok("notify_unread", notify(1, 77));
  window("main").minimize();
  (void)window("main").hide();
  ok("desktop_message_notification_open", {{"id", 2}});  // not the held card
  EXPECT_TRUE(message_window().visible());
  ok("desktop_message_notification_open", {{"id", 1}});
  EXPECT_FALSE(message_window().visible());
  EXPECT_TRUE(window("main").visible());
  EXPECT_FALSE(window("main").minimized());
  EXPECT_TRUE(window("main").focused());
  auto navigate = received("main", "ov://navigate");
  ASSERT_EQ(navigate.size(), 1u);
  EXPECT_EQ(navigate[0]["hash"], "#/chat/77");
  EXPECT_TRUE(received("message-notification", "ov://navigate").empty());
  {
    auto& links = app_->state<PendingDeepLinks>();
    std::lock_guard lock(links.mutex);
    ASSERT_EQ(links.queue.size(), 1u);
    EXPECT_EQ(links.queue.front().hash, "#/chat/77");
  }
  // The card is gone: a second open does nothing.
  ok("desktop_message_notification_open", {{"id", 1}});
  EXPECT_EQ(received("main", "ov://navigate").size(), 1u);
}

TEST_F(MessageCard, ACardWithoutAPositiveChatHasNoRoute) {
  for (Json chat : {Json(nullptr), Json(0), Json(-5)}) {
    SCOPED_TRACE(chat.dump());
    ok("notify_unread", notify(1, chat));
    auto id = app_->state<DesktopMessageNotification>().last_id;
    ok("desktop_message_notification_open", {{"id", id}});
    EXPECT_FALSE(message_window().visible());
    EXPECT_TRUE(window("main").visible());
  }
  EXPECT_TRUE(received("main", "ov://navigate").empty());
}

TEST_F(MessageCard, DismissHidesOnlyTheHeldCard) {
  ok("notify_unread", notify(1));
  ok("notify_unread", notify(2));
  ok("desktop_message_notification_dismiss", {{"id", 1}});
  EXPECT_TRUE(message_window().visible());
  ok("desktop_message_notification_dismiss", {{"id", 2}});
  EXPECT_FALSE(message_window().visible());
  ok("desktop_message_notification_dismiss", {{"id", 2}});
}

TEST_F(MessageCard, AFailedHideIsReported) {
  ok("notify_unread", notify(1));
  message_window().fail_next("hide", "hide went wrong");
  auto r = call("desktop_message_notification_dismiss", {{"id", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "hide went wrong");
}

TEST_F(MessageCard, AFailedStepRejectsButKeepsTheCardAndArmsNothing) {
  for (const char* step : {"set_position", "show"}) {
    SCOPED_TRACE(step);
    start();
    message_window().fail_next(step, std::string(step) + " went wrong");
    auto r = call("notify_unread", notify(6));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string(step) + " went wrong");
    EXPECT_FALSE(app_->state<DesktopMessageNotificationWatchdog>().slot.has_value());
    // The card is held: the page gets it when it is ready.
    ok("desktop_message_notification_ready");
    auto seen = received("message-notification", kMessageEvent);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["count"], 6);
  }
}

TEST_F(MessageCard, TheIdWrapsToOneAfterTheLargest) {
  app_->state<DesktopMessageNotification>().last_id = std::numeric_limits<std::uint64_t>::max();
  ok("desktop_message_notification_ready");
  ok("notify_unread", notify(1));
  EXPECT_EQ(received("message-notification", kMessageEvent).back()["id"], 1);
}

TEST_F(MessageCard, ArgumentsAreCheckedBeforeAnythingHappens) {
  auto r = call("notify_unread", {{"count", -1}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `count` for command `notify_unread`: invalid value: integer `-1`, "
            "expected u32");
  EXPECT_FALSE(message_window().visible());
  EXPECT_EQ(app_->state<DesktopMessageNotification>().last_id, 0u);
}

// ---- The watchdog -------------------------------------------------------------

using Watchdog = Cards;

TEST_F(Watchdog, TheThreadIsNamedAndRunsFromSetup) {
  // The only thread setup starts besides the main one: look it up by name.
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps 15 bytes of a thread's name.
    if (name == std::string(kMessageWatchdogThreadName).substr(0, 15)) found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(Watchdog, ACardNobodyRefreshesGoesAfterNineSeconds) {
  ok("notify_unread", notify(1));
  advance(8999ms);
  EXPECT_TRUE(message_window().visible());
  advance(1ms);
  EXPECT_FALSE(message_window().visible());
  EXPECT_FALSE(app_->state<DesktopMessageNotification>().card.has_value());
  EXPECT_FALSE(app_->state<DesktopMessageNotificationWatchdog>().slot.has_value());
}

TEST_F(Watchdog, ARefreshMovesTheDeadlineToNineSecondsAfterIt) {
  ok("notify_unread", notify(1));
  for (int i = 0; i < 4; ++i) {
    advance(5s);
    ok("desktop_message_notification_watchdog_refresh", {{"id", 1}});
  }
  EXPECT_TRUE(message_window().visible());                           // 20 s after it was shown
  ok("desktop_message_notification_watchdog_refresh", {{"id", 9}});  // another id: nothing
  advance(8999ms);
  EXPECT_TRUE(message_window().visible());
  advance(1ms);
  EXPECT_FALSE(message_window().visible());
}

TEST_F(Watchdog, ANewCardReplacesTheOldDeadline) {
  ok("notify_unread", notify(1));
  advance(5s);
  ok("notify_unread", notify(2));
  advance(4s);  // the first card's deadline
  EXPECT_TRUE(message_window().visible());
  advance(4999ms);
  EXPECT_TRUE(message_window().visible());
  advance(1ms);
  EXPECT_FALSE(message_window().visible());
}

TEST_F(Watchdog, OpenAndDismissCancelTheDeadline) {
  for (const char* command :
       {"desktop_message_notification_open", "desktop_message_notification_dismiss"}) {
    SCOPED_TRACE(command);
    start();
    ok("notify_unread", notify(1));
    ok(command, {{"id", 1}});
    EXPECT_FALSE(app_->state<DesktopMessageNotificationWatchdog>().slot.has_value());
    ASSERT_TRUE(message_window().show().ok());  // as if someone showed it again
    advance(10s);
    EXPECT_TRUE(message_window().visible());
  }
}

TEST_F(Watchdog, AnExpiryForAReplacedCardDoesNothing) {
  // The slot expires for card 1 while card 2 is held (as when the thread
  // loses the race with a new notification): the dismissal finds another id.
  ok("notify_unread", notify(1));
  auto& state = app_->state<DesktopMessageNotification>();
  {
    std::lock_guard lock(state.mutex);
    state.card->id = 2;
    state.last_id = 2;
  }
  advance(9s);
  EXPECT_TRUE(message_window().visible());
  EXPECT_TRUE(state.card.has_value());
}

}  // namespace
}  // namespace ov::cards_test
