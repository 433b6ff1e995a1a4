// The pending deep-link queue and its delivery on the headless shell: ids,
// the cap of 32, acknowledgement, the two commands, the start-up links, the
// deep-link facility's event and "ov://navigate" reaching the main web view
// only, announcements held while 32 wait for the page, and second starts
// larger than a person starts.
#include <gtest/gtest.h>

#include <limits>

#include "config/asset_table.h"
#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/plugins.h"
#include "src/lib/run.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/startup_steps.h"

namespace ov {
namespace {

using headless::HeadlessApp;
using shell::Json;

std::vector<std::string> ids_of(PendingDeepLinks& links) {
  std::vector<std::string> ids;
  for (const auto& e : pending_deep_link_entries(links)) ids.push_back(e.id);
  return ids;
}

std::vector<std::string> range_ids(int first, int last) {
  std::vector<std::string> ids;
  for (int i = first; i <= last; ++i) ids.push_back(std::to_string(i));
  return ids;
}

// ---- The queue ----------------------------------------------------------------

TEST(PendingDeepLinkQueue, ThirtyThreePushesKeepIdsTwoToThirtyThree) {
  PendingDeepLinks links;
  for (int i = 1; i <= 33; ++i) {
    PendingDeepLink entry = push_pending_deep_link(links, "#/chat/" + std::to_string(i));
    EXPECT_EQ(entry.id, std::to_string(i));
  }
  EXPECT_EQ(ids_of(links), range_ids(2, 33));
  EXPECT_EQ(pending_deep_link_entries(links).front().hash, "#/chat/2");
  // Id 1 was dropped as the oldest: acknowledging it changes nothing.
  acknowledge_pending_deep_link(links, "1");
  EXPECT_EQ(ids_of(links), range_ids(2, 33));
}

TEST(PendingDeepLinkQueue, AcknowledgementRemovesExactlyThatEntry) {
  PendingDeepLinks links;
  for (int i = 1; i <= 5; ++i) push_pending_deep_link(links, "#/user/" + std::to_string(i));
  EXPECT_EQ(pending_deep_link_entries(links), pending_deep_link_entries(links));
  for (const char* not_matching : {"05", " 5", "5 ", "+5", "", "0", "6", "５"}) {
    acknowledge_pending_deep_link(links, not_matching);
    EXPECT_EQ(ids_of(links), range_ids(1, 5)) << "'" << not_matching << "'";
  }
  acknowledge_pending_deep_link(links, "3");
  EXPECT_EQ(ids_of(links), (std::vector<std::string>{"1", "2", "4", "5"}));
  acknowledge_pending_deep_link(links, "3");
  EXPECT_EQ(ids_of(links), (std::vector<std::string>{"1", "2", "4", "5"}));
}

TEST(PendingDeepLinkQueue, TheIdAfterTheLargestIsOne) {
  PendingDeepLinks links;
  links.last_id = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(push_pending_deep_link(links, "#/a").id, "18446744073709551615");
  EXPECT_EQ(push_pending_deep_link(links, "#/b").id, "1");
  EXPECT_EQ(push_pending_deep_link(links, "#/c").id, "2");
}

TEST(PendingDeepLinkQueue, EntriesAsThePageSeesThem) {
  PendingDeepLinks links;
  push_pending_deep_link(links, "#/chat/7");
  auto answer = pending_deep_links(links);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().dump(), R"([{"id":"1","hash":"#/chat/7"}])");
  EXPECT_TRUE(acknowledge_pending_deep_link(links, "1").empty());
  EXPECT_EQ(pending_deep_links(links).value(), Json::array());
}

TEST(DeepLinkEventPayload, OnlyAnArrayOfUrlsIsAccepted) {
  EXPECT_EQ(deep_link_event_urls(Json::array({"ORVELLA://chat/1", "https://EXAMPLE.org"})),
            (std::vector<std::string>{"orvella://chat/1", "https://example.org/"}));
  EXPECT_EQ(deep_link_event_urls(Json::array()), std::vector<std::string>{});
  for (const Json& bad : {Json("orvella://chat/1"), Json(nullptr), Json::object(),
                          Json::array({"orvella://chat/1", 5}), Json::array({"not a url"}),
                          Json::array({"orvella://chat/1", "/relative/path"})}) {
    EXPECT_FALSE(deep_link_event_urls(bad).has_value()) << bad.dump();
  }
}

// ---- On the headless shell ------------------------------------------------------

class Delivery : public ::testing::Test {
 protected:
  std::unique_ptr<HeadlessApp> started(std::vector<std::string> args = {"orvella-desktop"}) {
    headless::Options options;
    options.args = std::move(args);
    auto app = headless::build_headless_app(make_app_builder("/* bridge */"), nullptr, options);
    EXPECT_TRUE(app.ok());
    Status s = app.value()->start();
    EXPECT_TRUE(s.ok()) << s.error();
    return std::move(app).value();
  }

  static std::vector<headless::EmittedEvent> navigations(HeadlessApp& app, std::string_view label) {
    std::vector<headless::EmittedEvent> out;
    for (auto& e : app.headless_window(label)->events())
      if (e.event == kNavigateEvent) out.push_back(e);
    return out;
  }

  static Json entry(std::string id, std::string hash) {
    return Json{{"id", std::move(id)}, {"hash", std::move(hash)}};
  }
};

TEST_F(Delivery, StartUpLinksAreQueuedWithoutAnEvent) {
  auto app = started({"/opt/orvella/orvella-desktop", "orvella://chat/7", "--flag",
                      "ovpay://invoice/x%20y", "https://example.org/chat/1"});
  auto pending = app->call("main", "pending_deep_links");
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(pending.value(),
            Json::array({entry("1", "#/chat/7"), entry("2", "#/pay/invoice/x%20y")}));
  for (const char* label : {"main", "message-notification", "call-notification"})
    EXPECT_TRUE(navigations(*app, label).empty()) << label;
  // The page pulls the same entries again until it acknowledges them.
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), pending.value());
  EXPECT_EQ(app->call("main", "ack_pending_deep_link", Json{{"id", "1"}}).value(), Json(nullptr));
  EXPECT_EQ(app->call("main", "pending_deep_links").value(),
            Json::array({entry("2", "#/pay/invoice/x%20y")}));
}

TEST_F(Delivery, NoArgumentsQueueNothing) {
  auto app = started();
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array());
}

TEST_F(Delivery, FacilityEventNavigatesTheMainWebViewOnlyAndShowsIt) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");  // hidden, as after closing it
  main->minimize();

  app->page_emit("deep-link://new-url", Json::array({"orvella://chat/1"}));

  ASSERT_EQ(navigations(*app, "main").size(), 1u);
  EXPECT_EQ(navigations(*app, "main")[0].payload, entry("1", "#/chat/1"));
  EXPECT_EQ(navigations(*app, "main")[0].payload.dump(), R"({"id":"1","hash":"#/chat/1"})");
  EXPECT_TRUE(navigations(*app, "message-notification").empty());
  EXPECT_TRUE(navigations(*app, "call-notification").empty());
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(main->minimized());
  EXPECT_TRUE(main->focused());
  // Announced and retained: the entry also waits in the queue.
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array({entry("1", "#/chat/1")}));
}

TEST_F(Delivery, FacilityEventWithoutUrlsIsIgnoredAndShowsNothing) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");
  auto before = main->operations();
  for (const Json& payload : {Json("orvella://chat/1"), Json::object(), Json::array({7}),
                              Json::array({"orvella://chat/1", "no url"})}) {
    app->page_emit("deep-link://new-url", payload);
  }
  EXPECT_EQ(main->operations(), before);
  EXPECT_FALSE(main->visible());
  EXPECT_TRUE(navigations(*app, "main").empty());
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array());
}

TEST_F(Delivery, UrlsWithoutARouteStillBringTheWindowForward) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");
  app->page_emit("deep-link://new-url", Json::array({"https://example.org/"}));
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(navigations(*app, "main").empty());
}

TEST_F(Delivery, SeveralLinksAreDeliveredInOrder) {
  auto app = started();
  handle_deep_link_urls(*app,
                        {"orvella://settings", "nothing", "orvella://user/u1", "orvella://join/j"});
  auto seen = navigations(*app, "main");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].payload, entry("1", "#/settings"));
  EXPECT_EQ(seen[1].payload, entry("2", "#/user/u1"));
  EXPECT_EQ(seen[2].payload, entry("3", "#/join/j"));
}

TEST_F(Delivery, SameLinkTwiceGivesTwoEntriesWithTheSameHash) {
  // What a second start with one link does: the facility's event, then the
  // direct path.
  auto app = started();
  app->page_emit("deep-link://new-url", Json::array({"orvella://chat/5"}));
  handle_deep_link_urls(*app, {"/usr/bin/orvella-desktop", "orvella://chat/5"});
  EXPECT_EQ(app->call("main", "pending_deep_links").value(),
            Json::array({entry("1", "#/chat/5"), entry("2", "#/chat/5")}));
  EXPECT_EQ(navigations(*app, "main").size(), 2u);
}

TEST_F(Delivery, DeliverWithoutAMainWindowStillQueues) {
  auto app = headless::build_headless_app(make_app_builder("")).value();  // no setup: no windows
  EXPECT_TRUE(deliver_deep_link(*app, "#/chat/1").ok());
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array({entry("1", "#/chat/1")}));
}

TEST_F(Delivery, CommandsIgnoreTheirArgumentsAndServeTheMainWindowOnly) {
  auto app = started({"orvella-desktop", "orvella://chat/9"});
  EXPECT_EQ(app->invoke_text("main", "pending_deep_links", R"("text")")
                .wait(std::chrono::seconds(5))
                ->value(),
            Json::array({entry("1", "#/chat/9")}));
  // The card windows' pages take no deep links, nor acknowledge them.
  for (const char* label : {"message-notification", "call-notification"}) {
    EXPECT_EQ(app->call(label, "pending_deep_links").error(),
              std::string("command pending_deep_links is not allowed in window ") + label);
    EXPECT_EQ(app->call(label, "ack_pending_deep_link", Json{{"id", "1"}}).error(),
              std::string("command ack_pending_deep_link is not allowed in window ") + label);
  }
  auto refused = app->call("main", "ack_pending_deep_link", Json{{"id", 1}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "invalid args `id` for command `ack_pending_deep_link`: invalid type: integer `1`, "
            "expected a string");
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array({entry("1", "#/chat/9")}));
  EXPECT_EQ(app->call("main", "ack_pending_deep_link", Json{{"id", "1"}}).value(), Json(nullptr));
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array());
}

// ---- A burst of routes ------------------------------------------------------------

// The page's acknowledgement of one entry.
void ack(HeadlessApp& app, const std::string& id) {
  EXPECT_EQ(app.call("main", "ack_pending_deep_link", Json{{"id", id}}).value(), Json(nullptr));
}

std::vector<std::string> navigated_ids(const std::vector<headless::EmittedEvent>& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.payload["id"].get<std::string>());
  return ids;
}

TEST_F(Delivery, ABurstReachesThePageAsItAcknowledges) {
  auto app = started();
  for (int i = 1; i <= 100; ++i)
    ASSERT_TRUE(deliver_deep_link(*app, "#/chat/" + std::to_string(i)).ok());
  // 32 announcements wait for the page; the queue keeps the newest 32 routes.
  EXPECT_EQ(navigated_ids(navigations(*app, "main")), range_ids(1, 32));
  EXPECT_EQ(ids_of(app->state<PendingDeepLinks>()), range_ids(69, 100));

  // Each acknowledgement lets the oldest held route that is still queued go
  // out; those pushed out of the queue meanwhile never do.
  ack(*app, "1");
  EXPECT_EQ(navigated_ids(navigations(*app, "main")).back(), "69");
  for (int id = 2; id <= 32; ++id) ack(*app, std::to_string(id));
  auto seen = navigations(*app, "main");
  std::vector<std::string> expected = range_ids(1, 32);
  for (const auto& id : range_ids(69, 100)) expected.push_back(id);
  EXPECT_EQ(navigated_ids(seen), expected);
  EXPECT_EQ(seen.back().payload, entry("100", "#/chat/100"));

  // Acknowledged in turn, nothing more goes out, and nothing waits: the next
  // route is announced at once.
  for (int id = 69; id <= 100; ++id) ack(*app, std::to_string(id));
  EXPECT_EQ(navigations(*app, "main").size(), 64u);
  EXPECT_EQ(app->call("main", "pending_deep_links").value(), Json::array());
  ASSERT_TRUE(deliver_deep_link(*app, "#/settings").ok());
  EXPECT_EQ(navigations(*app, "main").back().payload, entry("101", "#/settings"));
}

TEST_F(Delivery, ThePagesReadOfTheQueueReleasesTheHold) {
  auto app = started();
  for (int i = 1; i <= 40; ++i)
    ASSERT_TRUE(deliver_deep_link(*app, "#/user/" + std::to_string(i)).ok());
  EXPECT_EQ(navigations(*app, "main").size(), 32u);
  // A reloaded page reads the queue: it has every entry now, and what waits
  // are its acknowledgements of those.
  EXPECT_EQ(app->call("main", "pending_deep_links").value().size(), 32u);
  for (int id = 1; id <= 8; ++id)  // announced before, no longer queued
    ack(*app, std::to_string(id));
  ASSERT_TRUE(deliver_deep_link(*app, "#/user/41").ok());
  EXPECT_EQ(navigations(*app, "main").size(), 32u);
  ack(*app, "9");
  EXPECT_EQ(navigations(*app, "main").back().payload, entry("41", "#/user/41"));
  EXPECT_EQ(navigations(*app, "main").size(), 33u);
}

// ---- Second starts larger than a person starts ------------------------------------------

TEST_F(Delivery, ASecondStartLargerThanAPersonStartsIsIgnoredWhole) {
  const std::string program = "/usr/bin/orvella-desktop";
  const auto links = [&](int count, std::size_t length = 0) {
    std::vector<std::string> args{program};
    for (int i = 1; i <= count; ++i) {
      std::string link = "orvella://chat/" + std::to_string(i);
      if (length > link.size()) link += std::string(length - link.size(), 'x');
      args.push_back(std::move(link));
    }
    return args;
  };
  // 32 arguments and 64 KiB in all: taken.
  std::vector<std::string> fits = links(31);
  std::size_t bytes = 0;
  for (const auto& arg : fits) bytes += arg.size();
  fits.push_back("orvella://chat/x" + std::string(kMaxHandOffBytes - bytes - 16, 'y'));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {"32 links", links(32), ""},
      {"64 KiB", fits, ""},
      {"33 links", links(33), "a second start with 33 arguments is ignored: at most 32 are taken"},
      {"50,000 links", links(50000),
       "a second start with 50000 arguments is ignored: at most 32 are taken"},
      {"one byte over 64 KiB",
       [&] {
         auto over = fits;
         over.back() += 'z';
         return over;
       }(),
       "a second start with a command line of 65537 bytes is ignored: at most 65536 are taken"},
      {"one link of 1 MiB",
       {program, "orvella://chat/" + std::string(1 << 20, '1')},
       "a second start with a command line of " + std::to_string(program.size() + 15 + (1 << 20)) +
           " bytes is ignored: at most 65536 are taken"},
  };
  // The program's facilities, the deep-link facility among them.
  static const auto context = std::make_shared<const config::StartupContext>(
      config::generated_context(config::embedded_assets()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_hand_off(c.args).ok() ? "" : check_hand_off(c.args).error(), c.refusal);
    shell::AppBuilder builder = make_app_builder("/* bridge */");
    apply_context_settings(builder, *context);
    auto facilities = builder.facilities;
    auto app = headless::build_headless_app(std::move(builder), context, {}).value();
    plugins::install_facilities(*app, facilities, *context);
    ASSERT_TRUE(app->start().ok());
    auto* main = app->headless_window("main");
    app->request_close("main");
    const std::size_t native_before = app->native_events().size();
    ::testing::internal::CaptureStderr();
    app->second_start(c.args, "/home/someone");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::size_t queued = pending_deep_link_entries(app->state<PendingDeepLinks>()).size();
    if (c.refusal.empty()) {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(main->visible());
      EXPECT_EQ(queued, c.args.size() - 1);
    } else {
      // Nothing changes: no window comes forward, nothing is queued or sent.
      EXPECT_EQ(said, c.refusal + "\n");
      EXPECT_FALSE(main->visible());
      EXPECT_EQ(queued, 0u);
      EXPECT_TRUE(navigations(*app, "main").empty());
      EXPECT_EQ(app->native_events().size(), native_before);
    }
  }
}

}  // namespace
}  // namespace ov
