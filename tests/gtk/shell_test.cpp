// End-to-end tests of the GTK backend: real windows, real WebKitGTK web views
// under Xvfb, pages served by the shell's own scheme. One application for the
// whole binary (GTK is initialised once per process); the tests pump its
// main loop themselves.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <thread>

#include "platform/gtk/gtk_app.h"
#include "tests/gtk/support.h"
#include "tests/gtk/x11_close.h"

namespace ov::shell {
// For the test's messages.
inline std::ostream& operator<<(std::ostream& out, const PhysicalSize& s) {
  // Prints a size as width "x" height, for example "640x480", so a failed size comparison in the
  // tests below shows both sides readably.
  return out << s.width << "x" << s.height;
}
}  // namespace ov::shell

namespace {

using ov::gtk_test::pump_for;
using ov::gtk_test::pump_until;
using ov::gtk_test::run_js;
using ov::shell::Json;

// Everything the native callbacks saw during the whole run; one instance is shared by all tests,
// so entries from earlier tests stay in it. Every access in this file takes the mutex first.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::string, ov::shell::WindowEvent::Kind>> window_events;
  std::vector<Json> native_events;
  std::thread::id handler_thread;
  std::vector<std::uint8_t> last_bytes;
};

// A function-local static, so the first caller creates it and every later call returns the same
// object.
Recorded& recorded() {
  static Recorded r;
  return r;
}

// The invoke handler for every page command. It returns true when it took the call (answered it,
// or moved the responder away) and false for any other command, which the page then sees rejected
// as "Command <name> not found".
bool test_handler(ov::shell::App&, ov::shell::Invocation& call) {
  auto& r = recorded();
  {
    std::lock_guard lock(r.mutex);
    // Overwritten on each call, so the main-thread check in the invoke test sees the thread of the
    // most recent call.
    r.handler_thread = std::this_thread::get_id();
  }
  if (call.command == "echo") {
    // A Uint8Array from the page arrives as raw bytes and is answered with its length only, for
    // example [1, 2, 250] gives {"bytes": 3}; the bytes are kept for the test to compare.
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload)) {
      std::lock_guard lock(r.mutex);
      r.last_bytes = *bytes;
      call.responder.resolve(Json{{"bytes", bytes->size()}});
    } else {
      // Any other payload is JSON and goes back unchanged; a call with no arguments comes back as
      // an empty object.
      call.responder.resolve(std::get<Json>(call.payload));
    }
    return true;
  }
  if (call.command == "fail") {
    // The page's promise rejects with exactly this text.
    call.responder.reject("boom");
    return true;
  }
  if (call.command == "caller") {
    call.responder.resolve(Json{{"label", call.webview_label}, {"origin", call.origin}});
    return true;
  }
  if (call.command == "later") {
    // The responder moves into a detached thread and resolves 50 ms later, off the main thread,
    // after the handler has already returned true; the page's promise stays pending until then.
    std::thread([responder = std::move(call.responder)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      responder.resolve("late");
    }).detach();
    return true;
  }
  if (call.command == "dropped") {
    // The responder is destroyed at return without resolve or reject; the tests expect the page to
    // see "command was dropped without an answer".
    ov::shell::Responder gone = std::move(call.responder);
    return true;
  }
  // Unhandled: the command name is reported as given, so ' echo' with its leading space is not
  // found either.
  return false;
}

// Records every window event as (label, kind) before acting on it, so tests can later search the
// whole run's history.
void window_hook(ov::shell::App&, ov::shell::Window& window, const ov::shell::WindowEvent& event) {
  {
    std::lock_guard lock(recorded().mutex);
    recorded().window_events.emplace_back(window.label(), event.kind);
  }
  // Only the main window's close is vetoed and turned into a hide; every other window closes for
  // real, which the notification close test relies on.
  if (event.kind == ov::shell::WindowEvent::Kind::close_requested && window.label() == "main") {
    *event.prevent_close = true;
    (void)window.hide();
  }
}

// Builds the one application for the whole test binary: its SetUp runs once before all tests and
// its TearDown after them.
class ShellEnvironment : public ::testing::Environment {
 public:
  // Null when there is no display or building failed; GtkShell::SetUp checks this before each
  // test.
  static ov::shell::App* app() { return app_.get(); }
  static const std::filesystem::path& home() { return home_; }

  void SetUp() override {
    // Without a display nothing is built, app_ stays null and every GtkShell test skips.
    if (std::getenv("DISPLAY") == nullptr) return;
    // The tests look at the screen (which window lies where, a picture of
    // it): other test programs' windows stay off it.
    display_ = std::make_unique<ov::gtk_test::PrivateDisplay>();
    // An empty name means the private Xvfb did not start.
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    // Must happen before build_app below, so that GTK, initialised there, connects to the private
    // display and not the caller's.
    setenv("DISPLAY", display_->name().c_str(), 1);
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather than
    // a literal.
    char pattern[] = "/tmp/ov-gtk-shell-test.XXXXXX";
    home_ = mkdtemp(pattern);
    // All per-user data goes under the temporary home; the window-state test reads its file from
    // home/data.
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ov::shell::AppBuilder builder;
    // The window-state tests below depend on state being saved on close and restored on the next
    // create.
    builder.facilities.push_back(ov::shell::WindowStateSettings{});
    builder.facilities.push_back(ov::shell::NotificationSettings{});
    builder.facilities.push_back(ov::shell::AutostartSettings{});
    builder.facilities.push_back(ov::shell::DeepLinkSettings{{"orvella", "ovpay"}});
    builder.invoke_handler = test_handler;
    builder.on_window_event = window_hook;
    // Builds the app together with its GTK main loop, which the tests pump themselves; error()
    // carries the reason when building fails.
    auto built = ov::gtk::build_app(std::move(builder), ov::gtk_test::test_context());
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    // Native listener for "from-page"; the events test waits for a page's emit to land in
    // native_events.
    app_->listen("from-page", [](const Json& payload) {
      std::lock_guard lock(recorded().mutex);
      recorded().native_events.push_back(payload);
    });

    // The main window; its minimum of 320x240 is what the resize test expects when it asks for
    // 100x100.
    ov::shell::WindowConfig main;
    main.label = "main";
    main.title = "Main test";
    main.inner_size = {640, 480};
    main.min_inner_size = ov::shell::LogicalSize{320, 240};
    main.centered = true;
    // A call at document start, before the page's own scripts.
    main.init_scripts.push_back(
        {"window.early = __OVSHELL__.core.invoke('echo', {early: true});", true});
    // create_window is asserted here and then waited on below, because the page loads
    // asynchronously.
    ASSERT_TRUE(app_->create_window(main));
    ov::shell::WindowConfig card;
    // A borderless, transparent, always-on-top card that never takes focus; the permission test
    // expects it may only listen and unlisten.
    card.label = "message-notification";
    card.page = "other.html";
    card.title = "Card test";
    card.inner_size = {404, 124};
    card.decorations = false;
    card.transparent = true;
    card.always_on_top = true;
    card.focused = false;
    card.skip_taskbar = true;
    card.resizable = false;
    ASSERT_TRUE(app_->create_window(card));
    // Both pages must be committed before any test runs scripts in them.
    for (const char* label : {"main", "message-notification"}) {
      // Until the page commits, the web view still shows its initial blank document.
      ASSERT_TRUE(ov::gtk_test::wait_for_page(*app_, label)) << label << " did not load";
    }
  }

  void TearDown() override {
    // The app and its windows go first, while the display they draw on still exists.
    app_.reset();
    if (!home_.empty()) {
      // The error_code overload reports a failed removal instead of throwing out of TearDown.
      std::error_code ec;
      std::filesystem::remove_all(home_, ec);
    }
    // GTK keeps its connection, but the loop never runs again to notice.
    display_.reset();
  }

 private:
  // Static inline members exist once per process, matching the single GTK initialisation.
  static inline std::unique_ptr<ov::gtk_test::PrivateDisplay> display_;
  static inline std::unique_ptr<ov::shell::App> app_;
  static inline std::filesystem::path home_;
};

// Per-test fixture over the shared app; it skips without a display but fails if the environment
// could not build the app.
class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_NE(ShellEnvironment::app(), nullptr);
  }
  // Valid only after SetUp has asserted that the app exists.
  ov::shell::App& app() { return *ShellEnvironment::app(); }

  // Runs body as script in the web view with that label (the bodies use await and return) and
  // parses the returned JSON text. On failure it records a non-fatal failure and returns the
  // string "<script failed>", so the caller's comparison fails too.
  Json js(std::string_view label, std::string body) {
    auto text = run_js(app(), label, std::move(body));
    EXPECT_TRUE(text) << (text ? "" : text.error());
    if (!text) return Json("<script failed>");
    return Json::parse(*text);
  }
  // The rejection text of a call, or "<resolved>".
  std::string rejection(std::string_view label, const std::string& call) {
    // A string rejection is returned as is, any other thrown value gets the "<not a text> "
    // prefix, and success gives "<resolved>", so every outcome is a distinct text.
    Json r = js(label, "try { await " + call +
                           "; return '<resolved>'; } catch (e) { return typeof e === 'string' ? e "
                           ": '<not a text> ' + String(e); }");
    // Non-string results, such as an unexpected object, are dumped as JSON text so the failure
    // message shows them.
    return r.is_string() ? r.get<std::string>() : r.dump();
  }
  // Polls the condition on each pump for up to 10 s and returns false at the deadline; `!!(...)`
  // makes the script return exactly true or false.
  bool eventually(std::string_view label, const std::string& condition) {
    return pump_until(
        [&] {
          // A failed script counts as not yet true, so a page still loading is retried rather than
          // failing.
          auto r = run_js(app(), label, "return !!(" + condition + ")");
          return r && *r == "true";
        },
        std::chrono::seconds(10));
  }
};

// The flags are set by the page's own scripts: the external file and the listed-hash inline script
// must have run, the bare inline script must not.
TEST_F(GtkShell, PageComesFromTheShellOriginWithThePolicyEnforced) {
  Json page = js("main",
                 "return {href: location.href, external: !!window.externalRan, "
                 "inline: !!window.inlineRan, hashed: !!window.hashedRan, "
                 "api: typeof window.__OVSHELL__}");
  EXPECT_EQ(page["href"], "ovshell://localhost/index.html");
  EXPECT_TRUE(page["external"].get<bool>()) << page.dump();
  EXPECT_FALSE(page["inline"].get<bool>()) << "an inline script without nonce or hash ran";
  EXPECT_TRUE(page["hashed"].get<bool>()) << "the page's hash list was not applied";
  EXPECT_EQ(page["api"], "object");

  // The same page is fetched twice so that the two policy headers can be compared for a fresh
  // nonce.
  Json headers =
      js("main",
         "const a = await fetch('/index.html'); const b = await fetch('/index.html');"
         "const missing = await fetch('/missing.js');"
         "return {a: a.headers.get('content-security-policy'),"
         " b: b.headers.get('content-security-policy'), type: a.headers.get('content-type'),"
         " missing: missing.status, js: (await fetch('/app.js')).headers.get('content-type')}");
  std::string policy = headers["a"].get<std::string>();
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  // The policy must carry the hash of the page's hashed inline script, which is why that script
  // ran.
  EXPECT_NE(policy.find(std::string(ov::gtk_test::kHashedScriptHash)), std::string::npos) << policy;
  EXPECT_NE(policy.find("script-src 'self' 'wasm-unsafe-eval' "), std::string::npos) << policy;
  EXPECT_NE(policy.find("'nonce-"), std::string::npos) << policy;
  // The whole header strings differ only if each response got its own nonce.
  EXPECT_NE(headers["a"], headers["b"]) << "the nonce must change with every response";
  EXPECT_EQ(headers["type"], "text/html");
  EXPECT_EQ(headers["js"], "text/javascript");
  EXPECT_EQ(headers["missing"], 404);
}

// Runs several invoke shapes through the same handler: plain JSON, no argument, a document-start
// call, a delayed answer, raw bytes and the caller's identity.
TEST_F(GtkShell, InvokeReachesTheHandlerOnTheMainThreadAndResolves) {
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('echo', {a: 1, b: 'x'})"),
            (Json{{"a", 1}, {"b", "x"}}));
  {
    std::lock_guard lock(recorded().mutex);
    // The test body runs on the thread that pumps the main loop, so equality means the handler ran
    // on the main loop's thread.
    EXPECT_EQ(recorded().handler_thread, std::this_thread::get_id());
  }
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('echo')"), Json::object());
  // The promise stored by the init script before the page's scripts ran.
  EXPECT_EQ(js("main", "return await window.early"), (Json{{"early", true}}));
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('later', {})"), "late");
  // A Uint8Array travels as bytes, not as JSON; the handler answers with the count and keeps the
  // bytes.
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('echo', new Uint8Array([1, 2, 250]))"),
            (Json{{"bytes", 3}}));
  {
    std::lock_guard lock(recorded().mutex);
    // Byte 250 arrives intact, above the 7-bit range.
    EXPECT_EQ(recorded().last_bytes, (std::vector<std::uint8_t>{1, 2, 250}));
  }
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('caller', {})"),
            (Json{{"label", "main"}, {"origin", "ovshell://localhost"}}));
  // A frame of the shell's own origin calls with its own (the same) origin.
  EXPECT_EQ(js("main",
               "return await document.querySelector('iframe').contentWindow"
               ".__OVSHELL__.core.invoke('caller', {})"),
            (Json{{"label", "main"}, {"origin", "ovshell://localhost"}}));
}

// Each kind of failure reaches the page as one plain rejection string.
TEST_F(GtkShell, InvokeRejectsWithTheOneErrorText) {
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke('fail', {})"), "boom");
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke('nope', {})"), "Command nope not found");
  // The name is used verbatim, hence two spaces in the message.
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke(' echo', {})"), "Command  echo not found");
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke('dropped', {})"),
            "command was dropped without an answer");
  // The page-side serialisation error text, the one JSON.stringify throws for a BigInt, becomes
  // the rejection.
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke('echo', {big: 10n})"),
            "JSON.stringify cannot serialize BigInt.");
}

// Built-in commands are checked like page commands: allowed ones answer, known but denied ones say
// "not allowed by ACL", unknown ones say "not found".
TEST_F(GtkShell, BuiltInCommandsPassThePermissionCheck) {
  EXPECT_EQ(js("main", "return await __OVSHELL__.window.title()"), "Main test");
  EXPECT_EQ(js("main", "return await __OVSHELL__.app.getName()"), "Orvella");
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('plugin:window|is_visible', {})"),
            true);
  EXPECT_EQ(js("main", "return await __OVSHELL__.window.innerSize()"),
            (Json{{"width", 640}, {"height", 480}}));
  // set_size is a known command that main's pages may not call; theme is not a command at all.
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke('plugin:window|set_size', {})"),
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(rejection("main", "__OVSHELL__.core.invoke('plugin:window|theme', {})"),
            "Command plugin:window|theme not found");
  // The card windows may only listen and unlisten.
  EXPECT_EQ(rejection("message-notification", "__OVSHELL__.event.emit('ping', 1)"),
            "Command plugin:event|emit not allowed by ACL");
  EXPECT_EQ(rejection("message-notification", "__OVSHELL__.window.title()"),
            "Command plugin:window|title not allowed by ACL");
  // unlisten resolves with null.
  EXPECT_EQ(js("message-notification",
               "const stop = await __OVSHELL__.event.listen('probe', () => {});"
               "return await stop()"),
            nullptr);
}

// Listeners are per web view: emit_to reaches one, emit reaches all, and a page can emit to
// another web view or to native listeners.
TEST_F(GtkShell, EventsReachOnlyTheirTargetWebView) {
  const std::string listen =
      "window.got = []; window.stopPing = await __OVSHELL__.event.listen('ping', "
      "e => window.got.push(e.payload)); return true";
  ASSERT_EQ(js("main", listen), true);
  ASSERT_EQ(js("message-notification", listen), true);

  ASSERT_TRUE(app().emit_to("main", "ping", 1));
  ASSERT_TRUE(eventually("main", "window.got.length === 1"));
  // Waits a further 200 ms so that a wrongly delivered event to the card would have arrived before
  // it is checked.
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(js("main", "return window.got"), Json::array({1}));
  EXPECT_EQ(js("message-notification", "return window.got"), Json::array());

  ASSERT_TRUE(app().emit("ping", Json{{"n", 2}}));
  ASSERT_TRUE(eventually("message-notification", "window.got.length === 1"));
  // Main now holds 1 and {n: 2}.
  ASSERT_TRUE(eventually("main", "window.got.length === 2"));
  EXPECT_EQ(js("message-notification", "return window.got"), Json::array({Json{{"n", 2}}}));

  // From a page: emit_to another web view, emit to the native listeners.
  ASSERT_EQ(
      js("main", "await __OVSHELL__.event.emitTo('message-notification', 'ping', 3); return 1"), 1);
  ASSERT_TRUE(eventually("message-notification", "window.got.length === 2"));
  // The page emits to the native listener registered in the environment's SetUp.
  ASSERT_EQ(js("main", "await __OVSHELL__.event.emit('from-page', {x: 1}); return 1"), 1);
  ASSERT_TRUE(pump_until([] {
    std::lock_guard lock(recorded().mutex);
    return !recorded().native_events.empty();
  }));
  {
    std::lock_guard lock(recorded().mutex);
    EXPECT_EQ(recorded().native_events.front(), (Json{{"x", 1}}));
  }
  // The emitTo of 3 went to the card only, so main still has just two entries.
  EXPECT_EQ(js("main", "return window.got"), (Json::array({1, Json{{"n", 2}}})));

  // After unlisten the page gets nothing more.
  ASSERT_EQ(js("main", "return await window.stopPing()"), nullptr);
  ASSERT_TRUE(app().emit("ping", 4));
  ASSERT_TRUE(eventually("message-notification", "window.got.length === 3"));
  // Gives a wrongly delivered event to main time to arrive before its length is checked.
  pump_for(std::chrono::milliseconds(200));
  EXPECT_EQ(js("main", "return window.got.length"), 2);
  // The card unlistens too, so later tests start with no page listening for "ping".
  ASSERT_EQ(js("message-notification", "await window.stopPing(); return 1"), 1);
}

// A reload drops the old document's listeners from the native registry; the new document starts
// with none.
TEST_F(GtkShell, ListenersOfADocumentGoWithIt) {
  ASSERT_EQ(js("main", "await __OVSHELL__.event.listen('reload-probe', () => {}); return 1"), 1);
  // The marker lives only in the old document, so its absence below proves the reload happened.
  ASSERT_EQ(js("main", "window.marker = true; location.reload(); return 1"), 1);
  ASSERT_TRUE(pump_until([&] {
    // The short poll timeout keeps each attempt brief while the reload is in progress.
    auto r = run_js(app(), "main",
                    "return document.readyState === 'complete' && location.protocol === "
                    "'ovshell:' && !window.marker",
                    ov::gtk_test::kPollScriptTimeout);
    return r && *r == "true";
  }));
  // The new document listens to nothing: an event for the old listener is
  // not sent to it.
  EXPECT_FALSE(app().page_listeners().listening("main", "reload-probe"));
  ASSERT_EQ(js("main", "await __OVSHELL__.event.listen('reload-probe', () => {}); return 1"), 1);
  EXPECT_TRUE(app().page_listeners().listening("main", "reload-probe"));
}

// Closing main goes through the window hook, which hides the window instead of destroying it.
TEST_F(GtkShell, ClosingMainHidesItAndOtherWindowsClose) {
  ov::shell::Window* main = app().window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(pump_until([&] { return main->is_visible().value(); }));
  // Sends a close request to the window with that title owned by this process, as a user's click
  // would.
  ASSERT_TRUE(ov::gtk_test::request_close_by_title("Main test", getpid()));
  ASSERT_TRUE(pump_until([&] { return !main->is_visible().value(); }));
  // The same pointer means the window object survived the close.
  EXPECT_EQ(app().window("main"), main) << "closing main must only hide it";
  {
    std::lock_guard lock(recorded().mutex);
    bool seen = false;
    // The event log spans the whole run, so any close_requested for main counts.
    for (const auto& [label, kind] : recorded().window_events) {
      seen |= label == "main" && kind == ov::shell::WindowEvent::Kind::close_requested;
    }
    EXPECT_TRUE(seen);
  }
  // The page keeps running while hidden and comes back as it was.
  EXPECT_EQ(js("main", "return await __OVSHELL__.core.invoke('echo', {still: true})"),
            (Json{{"still", true}}));
  // Main is shown and focused again so later tests find it as before.
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(main->set_focus());
  ASSERT_TRUE(pump_until([&] { return main->is_visible().value(); }));

  // The window state was written when main was closed.
  auto file = ShellEnvironment::home() / "data" / "app.orvella.desktop" / ".window-state.json";
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(file); }));
  std::ifstream in(file);
  Json saved = Json::parse(in);
  ASSERT_TRUE(saved.contains("main")) << saved.dump();
  EXPECT_EQ(saved["main"]["width"], 640);
  EXPECT_EQ(saved["main"]["height"], 480);
  EXPECT_EQ(saved["main"]["decorated"], true);
}

// A non-main window is moved, resized and closed, then created again from the same config, and
// must come back at the saved size and position instead of the configured 300x200.
TEST_F(GtkShell, WindowStateIsRestoredWhenTheWindowIsCreatedAgain) {
  ov::shell::WindowConfig config;
  config.label = "state-probe";
  config.page = "frame.html";
  config.title = "State probe";
  config.inner_size = {300, 200};
  auto window = app().create_window(config);
  ASSERT_TRUE(window);
  ASSERT_TRUE(pump_until([&] { return (*window)->is_visible().value(); }));
  ASSERT_TRUE((*window)->set_size({420, 330}));
  ASSERT_TRUE((*window)->set_position({100, 150}));
  ASSERT_TRUE(pump_until([&] {
    auto size = (*window)->inner_size();
    return size && size->width == 420 && size->height == 330;
  }));
  // The position was set but not waited for; this pause lets it settle before close saves the
  // state.
  pump_for(std::chrono::milliseconds(300));
  ASSERT_TRUE((*window)->close());
  // Non-main windows are destroyed on close, so the label disappears from the registry.
  ASSERT_TRUE(pump_until([&] { return app().window("state-probe") == nullptr; }));

  auto again = app().create_window(config);
  ASSERT_TRUE(again);
  ASSERT_TRUE(pump_until([&] { return (*again)->is_visible().value(); }));
  ASSERT_TRUE(pump_until([&] {
    auto size = (*again)->inner_size();
    return size && size->width == 420 && size->height == 330;
  })) << "size not restored";
  auto position = (*again)->outer_position();
  ASSERT_TRUE(position);
  EXPECT_EQ(position->x, 100);
  EXPECT_EQ(position->y, 150);
  // Closed again so the label does not linger for later tests.
  ASSERT_TRUE((*again)->close());
  ASSERT_TRUE(pump_until([&] { return app().window("state-probe") == nullptr; }));
}

// Checks inner and outer sizes both hidden and shown, then that the minimum size clamps and a
// non-resizable window still takes a size set by code.
TEST_F(GtkShell, WindowsHaveTheInnerSizeTheyWereBuiltWith) {
  using Size = ov::shell::PhysicalSize;
  struct Case {
    const char* label;
    const char* title;
    Size built;
  };
  // Xvfb has no window manager: the outer size is the inner size.
  for (const Case& c : {Case{"main", "Main test", {640, 480}},
                        Case{"message-notification", "Card test", {404, 124}}}) {
    SCOPED_TRACE(c.label);
    ov::shell::Window* window = app().window(c.label);
    ASSERT_NE(window, nullptr);
    // Remembered so that each window is left as visible as it was found.
    bool was_visible = window->is_visible().value();
    // Hidden (as the cards are when they are placed) and shown.
    for (bool shown : {false, true}) {
      ASSERT_TRUE(shown ? window->show() : window->hide());
      ASSERT_TRUE(
          pump_until([&] { return ov::gtk_test::viewable_by_title(c.title, getpid()) == shown; }));
      // A further 100 ms for any size change that follows the map or unmap.
      pump_for(std::chrono::milliseconds(100));
      EXPECT_EQ(window->inner_size().value(), c.built) << (shown ? "shown" : "hidden");
      EXPECT_EQ(window->outer_size().value(), c.built) << (shown ? "shown" : "hidden");
    }
    ASSERT_TRUE(was_visible ? window->show() : window->hide());
  }

  // The minimum inner size holds against a smaller size; a window that
  // cannot be resized by the user still takes a size given to it.
  struct Resize {
    const char* label;
    ov::shell::LogicalSize asked;
    Size got;
    Size back;
  };
  // Main asked for 100x100 stays at its minimum 320x240; the non-resizable card takes 300x100.
  // Each is then set back to its built size for later tests.
  for (const Resize& r : {Resize{"main", {100, 100}, {320, 240}, {640, 480}},
                          Resize{"message-notification", {300, 100}, {300, 100}, {404, 124}}}) {
    SCOPED_TRACE(r.label);
    ov::shell::Window* window = app().window(r.label);
    ASSERT_TRUE(window->set_size(r.asked));
    EXPECT_TRUE(
        pump_until([&] { return window->inner_size().value() == r.got; }, std::chrono::seconds(5)))
        << window->inner_size().value();
    ASSERT_TRUE(
        window->set_size({static_cast<double>(r.back.width), static_cast<double>(r.back.height)}));
    EXPECT_TRUE(pump_until([&] { return window->inner_size().value() == r.back; },
                           std::chrono::seconds(5)));
  }
}

// Counts the pixels of `area` in `image` for which `match` (r, g, b) holds.
template <class Match>
int count_pixels(GdkPixbuf* image, GdkRectangle area, Match match) {
  // Walks the rows by rowstride, which may be larger than width times channels, and reads the
  // first three bytes of each pixel as r, g, b. Rows and columns past the image's bottom or right
  // edge are left out, so an area partly off-screen counts only its visible pixels.
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_get_pixels(image);
  int n = 0;
  for (int y = area.y; y < area.y + area.height && y < gdk_pixbuf_get_height(image); ++y) {
    for (int x = area.x; x < area.x + area.width && x < gdk_pixbuf_get_width(image); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (match(p[0], p[1], p[2])) ++n;
    }
  }
  return n;
}

// A picture of the screen with the main window and the card at its corner,
// kept in the build's test-logs folder and written into the test's output
// (its path, and the PNG itself as one Base64 line).
TEST_F(GtkShell, ScreenshotOfTheRunningClient) {
  // Without OV_BINARY_DIR the picture goes to /tmp/test-logs.
  const char* binary = std::getenv("OV_BINARY_DIR");
  std::filesystem::path logs =
      std::filesystem::path(binary != nullptr ? binary : "/tmp") / "test-logs";
  std::filesystem::create_directories(logs);
  ov::shell::Window* main = app().window("main");
  ov::shell::Window* card = app().window("message-notification");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(main->show());
  ASSERT_TRUE(card->show());
  // For a 1920x1080 screen this puts the card's top-left at 1498, 938, leaving 18 px to the right
  // and bottom edges.
  const ov::shell::PhysicalPosition corner{1920 - 404 - 18, 1080 - 124 - 18};
  ASSERT_TRUE(card->set_position(corner));
  ASSERT_TRUE(pump_until([&] { return card->outer_position().value() == corner; }));
  ASSERT_TRUE(pump_until([] {
    return ov::gtk_test::viewable_by_title("Main test", getpid()) &&
           ov::gtk_test::viewable_by_title("Card test", getpid());
  }));
  // Both pages draw a frame or two after being shown.
  for (const char* label : {"main", "message-notification"}) {
    // Resolves only after two animation frames, so each page has drawn since it was shown.
    js(label,
       "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1");
  }
  pump_for(std::chrono::milliseconds(300));
  // `import` runs beside the loop, which keeps painting meanwhile.
  const std::filesystem::path target = logs / "gtk-shell.png";
  std::string target_text = target.string();
  // A stale picture from an earlier run cannot pass for a new one.
  std::filesystem::remove(target);
  // Captures the whole root window into the PNG, using the `import` program found on PATH.
  const char* argv[] = {"import", "-window", "root", target_text.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps the child for wait_for_child to collect its exit status.
  ASSERT_TRUE(
      g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                    nullptr, nullptr, &pid, &error))
      << (error != nullptr ? error->message : "");
  // Empty if `import` has not finished within 30 s; only exit status 0 counts.
  const std::optional<int> status = ov::gtk_test::wait_for_child(pid, std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(*status, 0);

  gchar* png = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(g_file_get_contents(target_text.c_str(), &png, &png_size, nullptr)) << target;
  // The PNG as one Base64 line on stdout, so the picture can be recovered from the test log alone.
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), png_size);
  std::printf("screenshot of the running client: %s\nscreenshot-png-base64: %s\n",
              target_text.c_str(), base64);
  std::fflush(stdout);
  g_free(base64);
  g_free(png);
  // Adds the path to the test's recorded properties.
  RecordProperty("screenshot", target_text);

  // The picture shows the pages: the main page's white background with its
  // dark text inside the main window, the card page's blue block in the card.
  GdkPixbuf* image = gdk_pixbuf_new_from_file(target_text.c_str(), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(image), 1920);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 1080);
  auto at = main->inner_position().value();
  auto size = main->inner_size().value();
  GdkRectangle main_area{at.x, at.y, static_cast<int>(size.width), static_cast<int>(size.height)};
  // With main at 640x480 this is 307200: more than 153600 white pixels and between 500 and 30720
  // dark ones are expected.
  const int all = main_area.width * main_area.height;
  int white = count_pixels(image, main_area,
                           [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; });
  int dark = count_pixels(image, main_area,
                          [](int r, int g, int b) { return r < 80 && g < 80 && b < 80; });
  EXPECT_GT(white, all / 2) << "the main page's background is missing";
  EXPECT_GT(dark, 500) << "the main page's text is missing";
  EXPECT_LT(dark, all / 10);
  // The card's area at the corner set above, 404x124 = 50096 pixels, of which more than 12524 must
  // be within 15 of the given colour in each channel.
  GdkRectangle card_area{corner.x, corner.y, 404, 124};
  int blue = count_pixels(image, card_area, [](int r, int g, int b) {
    return std::abs(r - 0x2a) < 16 && std::abs(g - 0x7f) < 16 && std::abs(b - 0xff) < 16;
  });
  EXPECT_GT(blue, 404 * 124 / 4) << "the card page is missing";
  g_object_unref(image);
}

// A proxy on loopback that records the first request line it gets.
class RecordingProxy {
 public:
  // Binds loopback with port 0 from the zeroed address, so the kernel picks a free port, which
  // getsockname reads back.
  RecordingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Serves one connection only: a single recv of at most 2048 bytes, keeping the text up to the
    // first CRLF, then closes without answering.
    thread_ = std::thread([this] {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[2048];
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      {
        std::lock_guard lock(mutex_);
        if (n > 0)
          first_line_ = std::string(buffer, buffer + n)
                            .substr(0, std::string(buffer, buffer + n).find("\r\n"));
      }
      ::close(client);
    });
  }
  // Shutting the listening socket down lets a thread still blocked in accept return, so the join
  // can finish even when no request ever came.
  ~RecordingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string first_line() const {
    std::lock_guard lock(mutex_);
    return first_line_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Mutable so that the const first_line() can lock it.
  mutable std::mutex mutex_;
  std::string first_line_;
};

// An unsupported proxy scheme is refused at creation; an http proxy receives the web view's https
// traffic as a tunnel request.
TEST_F(GtkShell, AWindowsProxyCarriesTheWebViewsTraffic) {
  ov::shell::WindowConfig bad;
  bad.label = "proxy-bad";
  bad.proxy = ov::shell::WindowConfig::Proxy{"ftp", "127.0.0.1", 21};
  auto refused = app().create_window(bad);
  // The refused window is never registered under its label.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unsupported proxy scheme `ftp`: use http or socks5");
  EXPECT_EQ(app().window("proxy-bad"), nullptr);

  RecordingProxy proxy;
  ov::shell::WindowConfig config;
  config.label = "proxy-probe";
  config.page = "frame.html";
  config.title = "Proxy probe";
  config.visible = false;
  config.proxy = ov::shell::WindowConfig::Proxy{"http", "127.0.0.1", proxy.port()};
  ASSERT_TRUE(app().create_window(config));
  Json r = js("main",
              "try { await fetch('https://proxy-probe.example/x'); return 'fetched'; }"
              " catch (e) { return 'failed'; }");
  // The proxy closes without an answer, so the fetch fails.
  EXPECT_EQ(r, "failed");  // the recording proxy answers nothing
  ASSERT_TRUE(pump_until([&] { return !proxy.first_line().empty(); }, std::chrono::seconds(10)));
  // rfind at position 0 is a starts-with check for the CONNECT line of the tunnel to port 443.
  EXPECT_EQ(proxy.first_line().rfind("CONNECT proxy-probe.example:443 ", 0), 0u)
      << proxy.first_line();
}

// Only main's close is vetoed; the card is destroyed, and no later test can use it.
TEST_F(GtkShell, ClosingANotificationWindowIsNotIntercepted) {
  ov::shell::Window* card = app().window("message-notification");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->close());
  ASSERT_TRUE(pump_until([&] { return app().window("message-notification") == nullptr; }));
  std::lock_guard lock(recorded().mutex);
  bool destroyed = false;
  for (const auto& [label, kind] : recorded().window_events) {
    // A destroyed event for the card must be in the run's event log.
    destroyed |= label == "message-notification" && kind == ov::shell::WindowEvent::Kind::destroyed;
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace

// Registers the environment so the shared app is built once before every test and torn down after;
// gtest takes ownership of the environment object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ShellEnvironment);
  return RUN_ALL_TESTS();
}
