// The cards end to end in the real client: the GTK backend under Xvfb, the
// client's own setup (three windows, the watchdog thread, the tray), its
// command dispatcher and page bridge, with test card pages that keep the
// card contract (tests/cards_e2e/pages, served from the shell's own origin
// in place of the web bundle). One client for the whole binary (GTK is
// initialised once per process); the tests pump its main loop themselves.
// The message card's watchdog runs on a clock of the test's own that stands
// still: a card a slow machine shows for longer than the watchdog's nine
// seconds stays (the watchdog's deadlines are tested in tests/cards).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "config/asset_table.h"
#include "config/startup_context.h"
#include "platform/gtk/internal.h"
#include "src/lib/services/card_placement.h"
#include "src/lib/services/message_watchdog.h"
#include "src/lib/startup_steps.h"
#include "tests/cards/manual_clock.h"
#include "tests/gtk/program_client.h"
#include "tests/gtk/support.h"

namespace ov::cards_e2e {

config::AssetTable card_pages();

namespace {

using gtk_test::pump_for;
using gtk_test::pump_until;
using gtk_test::run_js;
using json = nlohmann::ordered_json;

class Client : public ::testing::Environment {
 public:
  static shell::App* app() { return app_; }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    char pattern[] = "/tmp/ov-cards-e2e.XXXXXX";
    home_ = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    unsetenv("OV_PROXY");

    static const config::AssetTable pages = card_pages();
    auto started = gtk_test::start_program_client(
        std::make_shared<const config::StartupContext>(config::generated_context(pages)));
    ASSERT_TRUE(started) << started.error();
    app_ = started.value();
    auto& watchdog = app_->state<DesktopMessageNotificationWatchdog>();
    watchdog.use_clock(std::make_shared<cards_test::ManualClock>(watchdog));
    ASSERT_TRUE(gtk_test::wait_for_page(*app_, "main")) << "main did not load";
    // The cards hold no page until they are first shown.
    pump_for(std::chrono::milliseconds(500));
    for (const char* label : {"message-notification", "call-notification"}) {
      auto* card = dynamic_cast<gtk::GtkShellApp&>(*app_).gtk_window_by_label(label);
      ASSERT_NE(card, nullptr) << label;
      cards_made_at_start_ = cards_made_at_start_ || card->web_view() != nullptr;
    }
  }
  static inline bool cards_made_at_start_ = false;

  // The client itself is never taken down (it lives as long as the
  // process), but its threads end before static objects go after `main`;
  // its folders go.
  void TearDown() override {
    if (app_ != nullptr) app_->stop_threads();
    if (home_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  static inline shell::App* app_ = nullptr;
  std::filesystem::path home_;
};

class Cards : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_NE(Client::app(), nullptr);
  }
  shell::App& app() { return *Client::app(); }
  shell::Window& window(const char* label) { return *app().window(label); }

  // Runs `body` in the web view `label` and parses what it returns.
  json js(const char* label, const std::string& body) {
    auto text = run_js(app(), label, body);
    EXPECT_TRUE(text) << (text ? "" : text.error());
    return text ? json::parse(*text) : json();
  }
  // A command invoked by the page in `label`: its answer, or {"error": text}.
  json invoke(const char* label, const std::string& command, const json& args) {
    return js(label, "try { return { ok: await window.__OVSHELL__.core.invoke(" +
                         json(command).dump() + ", " + args.dump() +
                         ") }; } catch (e) { return { error: String(e) }; }");
  }

  // The corner of the main window's monitor for a window of `label`'s size,
  // `extra` pixels higher.
  shell::PhysicalPosition corner(const char* label, std::int64_t extra = 0) {
    auto monitor = window("main").current_monitor();
    EXPECT_TRUE(monitor.ok() && monitor.value().has_value());
    const shell::Monitor& m = *monitor.value();
    auto size = window(label).outer_size();
    EXPECT_TRUE(size.ok());
    const std::int32_t margin = logical_to_physical(kCardMargin, m.scale_factor);
    return {m.work_area_position.x + static_cast<std::int32_t>(m.work_area_size.width) -
                static_cast<std::int32_t>(size->width) - margin,
            static_cast<std::int32_t>(m.work_area_position.y +
                                      static_cast<std::int64_t>(m.work_area_size.height) -
                                      size->height - margin - extra)};
  }

  bool placed_at(const char* label, shell::PhysicalPosition want) {
    return pump_until(
        [&] {
          auto at = window(label).outer_position();
          return at.ok() && at.value() == want;
        },
        std::chrono::seconds(5));
  }
  // Inner and outer size as the window layer reports them.
  struct Sizes {
    shell::PhysicalSize inner;
    shell::PhysicalSize outer;
    friend bool operator==(const Sizes&, const Sizes&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Sizes& s) {
      return out << "inner " << s.inner.width << "x" << s.inner.height << ", outer "
                 << s.outer.width << "x" << s.outer.height;
    }
  };
  Sizes size_of(const char* label) {
    auto inner = window(label).inner_size();
    auto outer = window(label).outer_size();
    EXPECT_TRUE(inner.ok() && outer.ok());
    return {inner.ok() ? inner.value() : shell::PhysicalSize{},
            outer.ok() ? outer.value() : shell::PhysicalSize{}};
  }
  bool visible(const char* label) {
    auto v = window(label).is_visible();
    return v.ok() && v.value();
  }
  // The card page of `label` has loaded and listens to its event.
  void page_listens(const char* label) {
    ASSERT_TRUE(gtk_test::wait_for_page(app(), label)) << label << " did not load";
    ASSERT_TRUE(pump_until([&] {
      auto listening = run_js(app(), label, "return window.listening");
      return listening && *listening == "true";
    })) << label
        << " does not listen";
  }
};

// In file order: the card page has not announced itself before the first
// notification.
TEST_F(Cards, NotifyShowsTheCardAtTheCornerAndThePageGetsItAfterReady) {
  EXPECT_FALSE(Client::cards_made_at_start_);
  EXPECT_FALSE(visible("message-notification"));
  // Placement measures the card while it is still hidden.
  EXPECT_EQ(size_of("message-notification"), (Sizes{{404, 124}, {404, 124}}));
  json r =
      invoke("main", "notify_unread",
             {{"count", 2}, {"chatId", 5}, {"sender", "  Анна\nКаренина "}, {"preview", nullptr}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  EXPECT_TRUE(visible("message-notification"));
  // The card has the size it was built with, and sits in the corner of
  // Xvfb's one 1920 x 1080 screen (no panel): 18 px from the right and the
  // bottom edge.
  EXPECT_TRUE(placed_at("message-notification", corner("message-notification")));
  EXPECT_EQ(size_of("message-notification"), (Sizes{{404, 124}, {404, 124}}));
  EXPECT_EQ(window("message-notification").outer_position().value(),
            (shell::PhysicalPosition{1920 - 404 - 18, 1080 - 124 - 18}));

  // The card's page is made with its first show.
  page_listens("message-notification");
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(js("message-notification", "return window.received.length"), 0);

  EXPECT_EQ(js("message-notification", "return await window.announce()"), nullptr);
  ASSERT_TRUE(
      pump_until([&] { return js("message-notification", "return window.received.length") == 1; }));
  json payload = js("message-notification", "return window.received[0]");
  EXPECT_EQ(
      payload.dump(),
      R"({"id":1,"count":2,"sender":"Анна Каренина","body":"2 новых сообщения","hasPreview":false})");
  EXPECT_EQ(js("message-notification", "return document.getElementById('body').textContent"),
            "2 новых сообщения");

  // Ready now: the next card comes with its notification.
  r = invoke("main", "notify_unread", {{"count", 1}, {"chatId", 5}, {"preview", "Привет"}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  ASSERT_TRUE(
      pump_until([&] { return js("message-notification", "return window.received.length") == 2; }));
  EXPECT_EQ(js("message-notification", "return window.received[1].body"), "Привет");
}

TEST_F(Cards, TheCallCardPushesTheMessageCardUpAndItsButtonReachesTheMainPage) {
  EXPECT_FALSE(visible("call-notification"));
  EXPECT_EQ(size_of("call-notification"), (Sizes{{428, 226}, {428, 226}}));
  EXPECT_EQ(js("main", R"(
      window.actions = [];
      window.addEventListener('ov:native-call-notification-action', (e) => window.actions.push(e.detail));
      return true;)"),
            true);
  json r = invoke("main", "show_incoming_call",
                  {{"callId", "call-7"}, {"peerId", 77}, {"name", ""}, {"video", true}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  EXPECT_TRUE(visible("call-notification"));
  EXPECT_TRUE(placed_at("call-notification", corner("call-notification")));
  EXPECT_EQ(size_of("call-notification"), (Sizes{{428, 226}, {428, 226}}));
  EXPECT_EQ(window("call-notification").outer_position().value(),
            (shell::PhysicalPosition{1920 - 428 - 18, 1080 - 226 - 18}));
  auto call_size = window("call-notification").outer_size();
  ASSERT_TRUE(call_size.ok());
  EXPECT_TRUE(placed_at("message-notification",
                        corner("message-notification", std::int64_t{call_size->height} + 12)));
  // The message card's bottom edge 12 px above the call card's top edge.
  EXPECT_EQ(window("message-notification").outer_position().value(),
            (shell::PhysicalPosition{1920 - 404 - 18, 1080 - 18 - 226 - 12 - 124}));
  // The call page, made with the card's first show, gets the held call once
  // it announces itself.
  page_listens("call-notification");
  EXPECT_EQ(js("call-notification", "return await window.announce()"), nullptr);
  ASSERT_TRUE(
      pump_until([&] { return js("call-notification", "return window.received.length") == 1; }));
  EXPECT_EQ(js("call-notification", "return window.received[0]").dump(),
            R"({"id":1,"name":"Пользователь Orvella","video":true})");

  r = invoke("call-notification", "desktop_call_notification_action",
             {{"id", 1}, {"action", " Answer "}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  EXPECT_FALSE(visible("call-notification"));
  EXPECT_TRUE(placed_at("message-notification", corner("message-notification")));
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.actions.length") == 1; }));
  EXPECT_EQ(js("main", "return window.actions[0]").dump(), R"({"action":"answer","chatId":77})");
}

TEST_F(Cards, OpeningTheCardHidesItAndQueuesItsChatForTheMainPage) {
  json r = invoke("main", "notify_unread", {{"count", 1}, {"chatId", 4242}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  ASSERT_TRUE(pump_until([&] {
    return js("message-notification", "return window.received.at(-1).count") == 1 &&
           visible("message-notification");
  }));
  json id = js("message-notification", "return window.received.at(-1).id");
  r = invoke("message-notification", "desktop_message_notification_open", {{"id", id}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  EXPECT_FALSE(visible("message-notification"));
  EXPECT_TRUE(visible("main"));
  // The main page's bridge takes the delivered route and goes to the chat.
  EXPECT_TRUE(pump_until([&] { return js("main", "return location.hash") == "#/chat/4242"; }))
      << js("main", "return location.hash").dump();
}

TEST_F(Cards, DismissFromTheCardPageHidesIt) {
  json r = invoke("main", "notify_unread", {{"count", 3}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  EXPECT_TRUE(visible("message-notification"));
  ASSERT_TRUE(pump_until([&] {
    return js("message-notification", "return window.received.at(-1).body") == "3 новых сообщения";
  }));
  json id = js("message-notification", "return window.received.at(-1).id");
  r = invoke("message-notification", "desktop_message_notification_dismiss", {{"id", id}});
  EXPECT_EQ(r, json({{"ok", nullptr}}));
  EXPECT_FALSE(visible("message-notification"));
}

// A card page shows other people's text: it reaches its card commands and
// nothing else, with a lease the main page claimed or without one.
TEST_F(Cards, ACardPageReachesOnlyTheCardCommands) {
  json lease = invoke("main", "connector_vault_claim",
                      {{"scope", "cards-e2e." + std::to_string(::getpid())}});
  ASSERT_TRUE(lease.contains("ok")) << lease.dump();
  const json options = {{"logVerbosity", 0}, {"vaultCapability", lease["ok"]}};
  const std::pair<const char*, json> refused[] = {
      {"connector_vault_read", {{"lease", lease["ok"]}, {"name", "token"}}},
      {"connector_vault_write",
       {{"lease", lease["ok"]}, {"name", "token"}, {"valueBase64", "AAAA"}}},
      {"connector_vault_claim", {{"scope", "cards-e2e.card"}}},
      {"connector_vault_release", {{"lease", lease["ok"]}}},
      {"keyring_set", {{"value", "from a card"}}},
      {"keyring_delete", json::object()},
      {"telegram_create", {{"options", options}}},
      {"telegram_info", json::object()},
      {"take_native_crashes", json::object()},
      {"pending_deep_links", json::object()},
      {"set_unread", {{"count", 7}}},
      {"show_incoming_call", {{"callId", "c"}, {"peerId", 1}, {"name", "n"}, {"video", false}}},
      {"app_version", json::object()},
  };
  for (const char* card : {"message-notification", "call-notification"}) {
    for (const auto& [command, args] : refused) {
      SCOPED_TRACE(std::string(card) + " " + command);
      EXPECT_EQ(invoke(card, command, args),
                json({{"error",
                       std::string("command ") + command + " is not allowed in window " + card}}));
    }
  }
  // Their own commands answer (an id that is not the held one changes nothing).
  EXPECT_EQ(invoke("message-notification", "desktop_message_notification_dismiss", {{"id", 0}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("call-notification", "desktop_call_notification_action",
                   {{"id", 0}, {"action", "decline"}}),
            json({{"ok", nullptr}}));
  // The main page's lease is still its own.
  EXPECT_EQ(invoke("main", "connector_vault_release", {{"lease", lease["ok"]}}),
            json({{"ok", nullptr}}));
  EXPECT_FALSE(visible("call-notification"));
}

// Each card window's page acts on its own card only and hears only its own
// events, whatever it listens to: the message card's page reaches the four
// message-card commands and hears the message card, the call card's page the
// two call-card commands and the call; the call's button, the routes and the
// deep links (a sign-in link's token among them) reach the main page only.
// The message card cannot answer the ringing call for the user, nor the call
// card open the message card's chat.
TEST_F(Cards, EachCardActsOnItsOwnCardOnlyAndHearsOnlyItsOwnEvents) {
  const char* const kMessage = "message-notification";
  const char* const kCall = "call-notification";
  // Both cards held and on screen, their pages made and announced.
  ASSERT_EQ(invoke("main", "notify_unread", {{"count", 1}, {"chatId", 31}}),
            json({{"ok", nullptr}}));
  ASSERT_EQ(invoke("main", "show_incoming_call",
                   {{"callId", "call-table"}, {"peerId", 31}, {"name", "Ева"}, {"video", false}}),
            json({{"ok", nullptr}}));
  for (const char* card : {kMessage, kCall}) {
    page_listens(card);
    EXPECT_EQ(js(card, "return await window.announce()"), nullptr) << card;
  }
  ASSERT_TRUE(pump_until([&] {
    return js(kMessage, "return window.received.at(-1).count") == 1 &&
           js(kCall, "return window.received.at(-1).name") == "Ева";
  }));
  const json message_id = js(kMessage, "return window.received.at(-1).id");
  const json call_id = js(kCall, "return window.received.at(-1).id");

  // Every page listens to every event of the client.
  const json events = {"ov://desktop-message-notification",
                       "ov://desktop-call-notification",
                       "ov://desktop-call-action",
                       "ov://navigate",
                       "deep-link://new-url",
                       "ov://telegram"};
  for (const char* label : {"main", kMessage, kCall}) {
    ASSERT_EQ(js(label,
                 "window.heard = [];"
                 "for (const name of " +
                     events.dump() +
                     ") await window.__OVSHELL__.event.listen(name,"
                     "  (e) => window.heard.push(e.event));"
                     "return true;"),
              true)
        << label;
  }
  // What a page heard, in name order.
  const auto heard = [&](const char* label) { return js(label, "return window.heard.toSorted()"); };

  // The six card commands from each card: its own answer (an id that is not
  // the held card's changes nothing), the other card's are refused before
  // anything happens, with the held ids and a real action.
  struct Row {
    const char* card;
    const char* command;
    json args;
    bool own;
  };
  const Row rows[] = {
      {kMessage, "desktop_message_notification_open", {{"id", 0}}, true},
      {kMessage, "desktop_message_notification_dismiss", {{"id", 0}}, true},
      {kMessage, "desktop_message_notification_watchdog_refresh", {{"id", message_id}}, true},
      {kMessage, "desktop_call_notification_ready", json::object(), false},
      {kMessage,
       "desktop_call_notification_action",
       {{"id", call_id}, {"action", "answer"}},
       false},
      {kCall, "desktop_call_notification_action", {{"id", 0}, {"action", "decline"}}, true},
      {kCall, "desktop_message_notification_ready", json::object(), false},
      {kCall, "desktop_message_notification_open", {{"id", message_id}}, false},
      {kCall, "desktop_message_notification_dismiss", {{"id", message_id}}, false},
      {kCall, "desktop_message_notification_watchdog_refresh", {{"id", message_id}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.card) + " " + row.command);
    EXPECT_EQ(invoke(row.card, row.command, row.args),
              row.own ? json({{"ok", nullptr}})
                      : json({{"error", std::string("command ") + row.command +
                                            " is not allowed in window " + row.card}}));
  }
  // Both cards still held and shown; nobody heard a thing.
  EXPECT_TRUE(visible(kMessage));
  EXPECT_TRUE(visible(kCall));
  pump_for(std::chrono::milliseconds(300));
  for (const char* label : {"main", kMessage, kCall})
    EXPECT_EQ(heard(label), json::array()) << label;

  // The events, each from where it starts.
  ASSERT_EQ(invoke("main", "notify_unread", {{"count", 2}, {"chatId", 32}}),
            json({{"ok", nullptr}}));
  ASSERT_EQ(invoke("main", "show_incoming_call",
                   {{"callId", "call-table-2"}, {"peerId", 32}, {"name", "Ян"}, {"video", true}}),
            json({{"ok", nullptr}}));
  ASSERT_TRUE(pump_until([&] {
    return js(kMessage, "return window.heard.length") == 1 &&
           js(kCall, "return window.heard.length") == 1;
  }));
  const json next_call = js(kCall, "return window.received.at(-1).id");
  EXPECT_EQ(
      invoke(kCall, "desktop_call_notification_action", {{"id", next_call}, {"action", "answer"}}),
      json({{"ok", nullptr}}));
  const json next_message = js(kMessage, "return window.received.at(-1).id");
  EXPECT_EQ(invoke(kMessage, "desktop_message_notification_open", {{"id", next_message}}),
            json({{"ok", nullptr}}));
  on_second_instance(app(), {"orvella-desktop", "orvella://auth/qr/sign-in-token-31"}, "/");
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.heard.length") == 5; }))
      << heard("main").dump();
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(heard("main"), json::array({"deep-link://new-url", "ov://desktop-call-action",
                                        "ov://navigate", "ov://navigate", "ov://navigate"}));
  EXPECT_EQ(heard(kMessage), json::array({"ov://desktop-message-notification"}));
  EXPECT_EQ(heard(kCall), json::array({"ov://desktop-call-notification"}));
  EXPECT_TRUE(pump_until(
      [&] { return js("main", "return location.hash") == "#/auth/qr/sign-in-token-31"; }));
}

}  // namespace
}  // namespace ov::cards_e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ov::cards_e2e::Client);
  return RUN_ALL_TESTS();
}
