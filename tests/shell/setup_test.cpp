// Setup on the headless shell: the three windows with their settings, the
// tray icon and menu, the window-event hook, the tray handlers and
// show_main_window.
#include "src/lib/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/bridge.h"
#include "config/asset_table.h"
#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/plugins.h"
#include "src/lib/run.h"
#include "src/lib/services/deep_links.h"

namespace ov {
namespace {

using headless::HeadlessApp;
using shell::TrayIconEvent;

class Setup : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("OV_PROXY"); }
  void TearDown() override { ::unsetenv("OV_PROXY"); }

  // The app as `run` configures it, set up as the event loop does.
  std::unique_ptr<HeadlessApp> started(headless::Options options = {}) {
    auto app =
        headless::build_headless_app(make_app_builder(bridge_text_), nullptr, std::move(options));
    EXPECT_TRUE(app.ok());
    Status s = app.value()->start();
    EXPECT_TRUE(s.ok()) << s.error();
    return std::move(app).value();
  }

  std::string bridge_text_ = "/* bridge */ window.__bridge = 1;";
};

TEST_F(Setup, CreatesTheThreeWindowsInOrderWithTheirSettings) {
  auto app = started();
  EXPECT_EQ(app->window_labels(),
            (std::vector<std::string>{"main", "message-notification", "call-notification"}));

  struct Expected {
    const char* label;
    const char* page;
    const char* title;
    double width, height;
    bool has_min, resizable, visible, centred, decorations, transparent, on_top, focused,
        skip_taskbar, shadow, zoom, media, lazy_view;
  };
  const Expected table[] = {
      {"main", "index.html", "Orvella", 1024, 720, true, true, true, true, true, false, false, true,
       false, true, true, true, false},
      {"message-notification", "desktop-message-notification.html", "Orvella", 404, 124, false,
       false, false, false, false, true, true, false, true, false, false, false, true},
      {"call-notification", "desktop-call-notification.html", "Входящий звонок — Orvella", 428, 226,
       false, false, false, false, false, true, true, false, false, false, false, false, true},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.label);
    auto* w = app->headless_window(e.label);
    ASSERT_NE(w, nullptr);
    const auto& c = w->config();
    EXPECT_EQ(c.page, e.page);
    EXPECT_EQ(c.title, e.title);
    EXPECT_EQ(c.inner_size.width, e.width);
    EXPECT_EQ(c.inner_size.height, e.height);
    EXPECT_EQ(c.min_inner_size.has_value(), e.has_min);
    EXPECT_EQ(c.resizable, e.resizable);
    EXPECT_EQ(c.visible, e.visible);
    EXPECT_EQ(w->visible(), e.visible);
    EXPECT_EQ(c.centered, e.centred);
    EXPECT_EQ(c.decorations, e.decorations);
    EXPECT_EQ(c.transparent, e.transparent);
    EXPECT_EQ(c.always_on_top, e.on_top);
    EXPECT_EQ(c.focused, e.focused);
    EXPECT_EQ(c.skip_taskbar, e.skip_taskbar);
    EXPECT_EQ(c.shadow, e.shadow);
    EXPECT_EQ(c.zoom_hotkeys, e.zoom);
    EXPECT_EQ(c.media_streams, e.media);
    // The cards make their web views when first shown, and draw without a
    // compositor of their own.
    EXPECT_EQ(c.web_view_on_first_show, e.lazy_view);
    EXPECT_EQ(c.accelerated, !e.lazy_view);
    EXPECT_FALSE(c.proxy.has_value());
  }
  // Only the main window saves downloads.
  EXPECT_TRUE(app->headless_window("main")->config().downloads);
  EXPECT_FALSE(app->headless_window("message-notification")->config().downloads);
  EXPECT_FALSE(app->headless_window("call-notification")->config().downloads);
  const auto& main = app->headless_window("main")->config();
  EXPECT_EQ(main.min_inner_size->width, 480);
  EXPECT_EQ(main.min_inner_size->height, 480);
  ASSERT_EQ(main.init_scripts.size(), 1u);
  EXPECT_EQ(main.init_scripts[0].source, bridge_text_);
  EXPECT_FALSE(main.init_scripts[0].main_frame_only);  // every document; see bridge_init_script
  EXPECT_TRUE(app->headless_window("message-notification")->config().init_scripts.empty());
  EXPECT_TRUE(app->headless_window("call-notification")->config().init_scripts.empty());
  // Only the main window takes the focus.
  EXPECT_TRUE(app->headless_window("main")->focused());
  EXPECT_FALSE(app->headless_window("message-notification")->focused());
}

TEST_F(Setup, MainWindowIsCentredOnThePrimaryMonitor) {
  auto app = started();
  // 1920 x 1040 work area, 1024 x 720 window.
  EXPECT_EQ(app->headless_window("main")->position(), (shell::PhysicalPosition{448, 160}));

  headless::Options hidpi;
  hidpi.monitors = {shell::Monitor{"LEFT", {0, 0}, {1280, 1024}, {0, 0}, {1280, 1024}, 1.0},
                    shell::Monitor{"HIDPI", {1280, 0}, {3840, 2160}, {1280, 0}, {3840, 2100}, 2.0}};
  hidpi.primary_monitor = 1;
  auto app2 = started(hidpi);
  auto* main = app2->headless_window("main");
  EXPECT_EQ(main->size(), (shell::PhysicalSize{2048, 1440}));
  EXPECT_EQ(main->position(),
            (shell::PhysicalPosition{1280 + (3840 - 2048) / 2, (2100 - 1440) / 2}));
  EXPECT_EQ(main->current_monitor().value()->name, "HIDPI");
}

TEST_F(Setup, TrayIconAndMenu) {
  auto app = started();
  auto* tray = app->headless_tray("main");
  ASSERT_NE(tray, nullptr);
  const auto& c = tray->config();
  EXPECT_EQ(tray->tooltip(), "Orvella");
  EXPECT_TRUE(c.icon_is_template);
  EXPECT_FALSE(c.menu_on_left_click);
  ASSERT_EQ(c.menu.size(), 2u);
  EXPECT_EQ(c.menu[0].id, "show");
  EXPECT_EQ(c.menu[0].text, "Показать");
  EXPECT_TRUE(c.menu[0].enabled);
  EXPECT_EQ(c.menu[1].id, "quit");
  EXPECT_EQ(c.menu[1].text, "Выход");
  EXPECT_TRUE(c.menu[1].enabled);
  // A 32 x 32 RGBA PNG: width, height, bit depth 8, colour type 6.
  const auto& png = c.icon_png;
  ASSERT_GE(png.size(), 26u);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) |
           (std::uint32_t{png[at + 2]} << 8) | std::uint32_t{png[at + 3]};
  };
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

TEST_F(Setup, ClosingTheMainWindowHidesItAndOtherWindowsCloseNormally) {
  auto app = started();
  EXPECT_FALSE(app->request_close("main"));
  auto* main = app->headless_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->visible());
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"hide"}));

  // The card windows' close requests are not intercepted.
  EXPECT_TRUE(app->request_close("message-notification"));
  EXPECT_EQ(app->headless_window("message-notification"), nullptr);
  EXPECT_NE(app->closed_window("message-notification"), nullptr);
  EXPECT_TRUE(app->request_close("call-notification"));

  // Other events of the main window change nothing.
  for (auto kind : {shell::WindowEvent::Kind::focused, shell::WindowEvent::Kind::moved,
                    shell::WindowEvent::Kind::resized, shell::WindowEvent::Kind::destroyed}) {
    app->send_window_event("main", kind);
  }
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"hide"}));
}

// Without a tray host nothing could bring a hidden main window back: closing
// it quits as the tray's quit item does, and a host that comes later brings
// hiding back.
TEST_F(Setup, ClosingTheMainWindowQuitsWhileNoTrayHostShowsTheIcon) {
  auto app = started();
  auto* main = app->headless_window("main");
  auto* tray = app->headless_tray();
  ASSERT_NE(tray, nullptr);

  tray->set_shown_to_user(false);
  EXPECT_FALSE(app->request_close("main"));
  EXPECT_EQ(app->exit_code(), 0);
  // The window is left as the user saw it (its saved state says visible).
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->operations().empty());

  // The card windows still close normally.
  EXPECT_TRUE(app->request_close("message-notification"));
}

TEST_F(Setup, ATrayHostThatComesAndGoesSwitchesBetweenHidingAndQuitting) {
  auto app = started();
  auto* main = app->headless_window("main");
  auto* tray = app->headless_tray();

  // A host shows the icon: closing hides.
  EXPECT_FALSE(app->request_close("main"));
  EXPECT_FALSE(main->visible());
  EXPECT_FALSE(app->exit_code().has_value());

  // The host went away: closing quits and leaves the window shown.
  show_main_window(*app);
  tray->set_shown_to_user(false);
  EXPECT_FALSE(app->request_close("main"));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_TRUE(main->visible());

  // A host came back: closing hides again.
  tray->set_shown_to_user(true);
  EXPECT_FALSE(app->request_close("main"));
  EXPECT_FALSE(main->visible());
  EXPECT_EQ(main->operations(),
            (std::vector<std::string>{"hide", "show", "unminimize", "set_focus", "hide"}));
}

// A window hidden to the tray whose host goes away would be out of reach
// with the client still running: it comes back, as a close without a host
// would have left it. A shown window and a host that comes change nothing.
TEST_F(Setup, TheLastTrayHostGoingAwayShowsAHiddenMainWindow) {
  auto app = started();
  auto* main = app->headless_window("main");
  auto* tray = app->headless_tray();

  tray->set_shown_to_user(false);  // the window is shown: nothing to do
  tray->set_shown_to_user(true);
  EXPECT_TRUE(main->operations().empty());

  EXPECT_FALSE(app->request_close("main"));
  EXPECT_FALSE(main->visible());
  tray->set_shown_to_user(false);
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(app->exit_code().has_value());
  EXPECT_EQ(main->operations(),
            (std::vector<std::string>{"hide", "show", "unminimize", "set_focus"}));
}

TEST(SetupDeathTest, CloseWithoutATrayHostEndsTheProcessWithZeroWhenTheLoopCannotBeAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto app = headless::build_headless_app(make_app_builder("b")).value();
        if (!app->start().ok()) std::_Exit(3);
        app->set_exit_deliverable(false);
        app->headless_tray()->set_shown_to_user(false);
        app->request_close("main");
        std::_Exit(4);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Setup, HidingFailureIsIgnoredAndTheWindowStaysOpen) {
  auto app = started();
  app->headless_window("main")->fail_next("hide", "cannot hide");
  EXPECT_FALSE(app->request_close("main"));
  EXPECT_NE(app->headless_window("main"), nullptr);
}

TEST_F(Setup, ShowMainWindowShowsUnminimisesAndFocusesInThatOrder) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");
  main->minimize();
  app->headless_window("call-notification")->set_focus().ok();
  show_main_window(*app);
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(main->minimized());
  EXPECT_TRUE(main->focused());
  EXPECT_FALSE(app->headless_window("call-notification")->focused());
  EXPECT_EQ(main->operations(),
            (std::vector<std::string>{"hide", "show", "unminimize", "set_focus"}));
}

TEST_F(Setup, ShowMainWindowGoesOnAfterAFailedStep) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");
  main->minimize();
  main->fail_next("show", "show failed");
  main->fail_next("unminimize", "unminimize failed");
  show_main_window(*app);
  EXPECT_EQ(main->operations(),
            (std::vector<std::string>{"hide", "show", "unminimize", "set_focus"}));
  EXPECT_TRUE(main->focused());
}

TEST_F(Setup, ShowMainWindowWithoutAMainWindowDoesNothing) {
  auto app = headless::build_headless_app(shell::AppBuilder{}).value();
  show_main_window(*app);
  EXPECT_TRUE(app->window_labels().empty());
}

TEST_F(Setup, TrayMenuItems) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");
  // Ids match exactly; anything else is ignored.
  for (const char* id : {"Show", "show ", "QUIT", "quit ", "", "exit"}) app->tray_menu_select(id);
  EXPECT_FALSE(main->visible());
  EXPECT_FALSE(app->exit_code().has_value());

  app->tray_menu_select("show");
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(app->exit_code().has_value());

  app->tray_menu_select("quit");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(Setup, QuitRunsTheEventLoopToExitCodeZero) {
  auto app = headless::build_headless_app(make_app_builder(bridge_text_)).value();
  app->run_on_main([&] { app->tray_menu_select("quit"); });
  EXPECT_EQ(app->run(), 0);
}

TEST(SetupDeathTest, QuitEndsTheProcessWithZeroWhenTheLoopCannotBeAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto app = headless::build_headless_app(make_app_builder("b")).value();
        if (!app->start().ok()) std::_Exit(3);
        app->set_exit_deliverable(false);
        app->tray_menu_select("quit");
        std::_Exit(4);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Setup, TrayIconClicksShowTheMainWindow) {
  auto app = started();
  auto* main = app->headless_window("main");
  auto shows = [&] {
    auto ops = main->operations();
    return std::count(ops.begin(), ops.end(), "show");
  };
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  // Press and release of a left click: shown twice, no menu.
  app->tray_icon_event({K::click, B::left, S::down});
  app->tray_icon_event({K::click, B::left, S::up});
  EXPECT_EQ(shows(), 2);
  EXPECT_EQ(app->headless_tray()->menu_openings(), 0u);
  // A right click opens the menu on release, and shows the window too.
  app->tray_icon_event({K::click, B::right, S::down});
  app->tray_icon_event({K::click, B::right, S::up});
  EXPECT_EQ(shows(), 4);
  EXPECT_EQ(app->headless_tray()->menu_openings(), 1u);
  app->tray_icon_event({K::click, B::middle, S::up});
  EXPECT_EQ(shows(), 5);
  // Everything else is ignored.
  for (auto kind : {K::double_click, K::enter, K::move, K::leave})
    app->tray_icon_event({kind, B::left, S::up});
  EXPECT_EQ(shows(), 5);
}

TEST_F(Setup, TrayClickBringsBackAHiddenMinimisedMainWindow) {
  auto app = started();
  auto* main = app->headless_window("main");
  app->request_close("main");
  main->minimize();
  app->tray_icon_event(
      {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up});
  EXPECT_TRUE(main->visible());
  EXPECT_FALSE(main->minimized());
  EXPECT_TRUE(main->focused());
}

TEST_F(Setup, ListensForDeepLinksOpenedWhileRunning) {
  auto app = started();
  app->page_emit("deep-link://new-url", shell::Json::array({"orvella://chat/1"}));
  ASSERT_EQ(app->native_events().size(), 1u);
  EXPECT_EQ(app->native_events()[0].event, "deep-link://new-url");
}

// ---- Second start ------------------------------------------------------------

// A second start hands its command line over: the deep-link facility (with
// the record's two schemes) sees it first, then every deep link is delivered.
TEST_F(Setup, SecondStartDeliversItsDeepLinks) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> routes;  // queued, oldest first
    bool facility_event;              // "deep-link://new-url" reached the listener
  };
  const Case cases[] = {
      {"no argument", {"orvella-desktop"}, {}, false},
      {"one link of a configured scheme",
       {"orvella-desktop", "orvella://chat/42"},
       {"#/chat/42", "#/chat/42"},
       true},
      {"one payment link",
       {"orvella-desktop", "ovpay://invoice/7"},
       {"#/pay/invoice/7", "#/pay/invoice/7"},
       true},
      {"two links",
       {"orvella-desktop", "orvella://chat/1", "orvella://settings"},
       {"#/chat/1", "#/settings"},
       false},
      {"a link of another scheme", {"orvella-desktop", "https://example.org/chat/1"}, {}, false},
      {"a link and an option",
       {"orvella-desktop", "--minimized", "orvella://user/5"},
       {"#/user/5"},
       false},
      {"not a link", {"orvella-desktop", "chat/42"}, {}, false},
  };
  static const auto context = std::make_shared<const config::StartupContext>(
      config::generated_context(config::embedded_assets()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::AppBuilder builder = make_app_builder(bridge_text_);
    apply_context_settings(builder, *context);
    auto facilities = builder.facilities;
    auto built = headless::build_headless_app(std::move(builder), context, {});
    ASSERT_TRUE(built.ok());
    auto app = std::move(built).value();
    plugins::install_facilities(*app, facilities, *context);
    ASSERT_TRUE(app->start().ok());
    auto* main = app->headless_window("main");
    ASSERT_TRUE(main->hide().ok());
    main->minimize();

    app->second_start(c.args, "/home/someone");

    EXPECT_TRUE(main->visible());
    EXPECT_FALSE(main->minimized());
    EXPECT_TRUE(main->focused());
    std::vector<std::string> queued, navigated;
    for (const auto& e : pending_deep_link_entries(app->state<PendingDeepLinks>()))
      queued.push_back(e.hash);
    std::vector<std::string> ids;
    for (const auto& e : main->events()) {
      if (e.event != kNavigateEvent) continue;
      navigated.push_back(e.payload["hash"].get<std::string>());
      ids.push_back(e.payload["id"].get<std::string>());
    }
    EXPECT_EQ(queued, c.routes);
    EXPECT_EQ(navigated, c.routes);  // to the main page only, once per queued entry
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(i + 1));
    // The links reach the main page only: no card page hears a route or the
    // facility's link (a link may carry a sign-in token).
    for (const char* card : {"message-notification", "call-notification"}) {
      for (const auto& e : app->headless_window(card)->events()) {
        EXPECT_NE(e.event, kNavigateEvent);
        EXPECT_NE(e.event, plugins::kDeepLinkEvent);
      }
    }
    bool facility_event = false;
    for (const auto& e : app->native_events()) facility_event |= e.event == plugins::kDeepLinkEvent;
    EXPECT_EQ(facility_event, c.facility_event);
    bool page_heard = false;
    for (const auto& e : main->events()) page_heard |= e.event == plugins::kDeepLinkEvent;
    EXPECT_EQ(page_heard, c.facility_event);
    EXPECT_EQ(plugins::deep_link_current(*app).has_value(), c.facility_event);
  }
}

// ---- Proxy through setup ----------------------------------------------------

TEST_F(Setup, HttpProxyReachesTheMainWebViewOnly) {
  ::setenv("OV_PROXY", "  http://127.0.0.1:3128 ", 1);
  ::testing::internal::CaptureStderr();
  auto app = started();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const auto& proxy = app->headless_window("main")->config().proxy;
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(proxy->scheme, "http");
  EXPECT_EQ(proxy->host, "127.0.0.1");
  EXPECT_EQ(proxy->port, 3128);
  EXPECT_FALSE(app->headless_window("message-notification")->config().proxy.has_value());
  EXPECT_FALSE(app->headless_window("call-notification")->config().proxy.has_value());
}

TEST_F(Setup, Socks5Proxy) {
  ::setenv("OV_PROXY", "socks5://localhost:1080", 1);
  auto app = started();
  const auto& proxy = app->headless_window("main")->config().proxy;
  ASSERT_TRUE(proxy.has_value());
  EXPECT_EQ(proxy->scheme, "socks5");
  EXPECT_EQ(proxy->host, "localhost");
  EXPECT_EQ(proxy->port, 1080);
}

TEST_F(Setup, BlankProxyIsIgnoredSilently) {
  ::setenv("OV_PROXY", " \t\n ", 1);
  ::testing::internal::CaptureStderr();
  auto app = started();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(app->headless_window("main")->config().proxy.has_value());
}

TEST_F(Setup, InvalidProxyIsReportedOnceAndIgnored) {
  ::setenv("OV_PROXY", "  not a url  ", 1);
  ::testing::internal::CaptureStderr();
  auto app = started();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("OV_PROXY ignored (invalid URL 'not a url'): ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(app->headless_window("main")->config().proxy.has_value());
  EXPECT_EQ(app->window_labels().size(), 3u);
}

TEST_F(Setup, ProxyOfAnotherSchemeStartsWithoutAProxy) {
  ::setenv("OV_PROXY", "ftp://proxy.example:21", 1);
  ::testing::internal::CaptureStderr();
  auto app = started();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "OV_PROXY ignored (unusable proxy 'ftp://proxy.example:21'): only http and socks5 "
            "proxies are "
            "supported\n");
  ASSERT_NE(app->headless_window("main"), nullptr);
  EXPECT_FALSE(app->headless_window("main")->config().proxy.has_value());
  EXPECT_EQ(app->window_labels().size(), 3u);
}

}  // namespace
}  // namespace ov
