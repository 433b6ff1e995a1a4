// The built-in commands through the router, on the headless shell: the
// permission check for every key of the allowed map and every window, the
// refusal for other origins, and the bodies the shell carries out.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/origin.h"
#include "platform/plugins/plugins.h"
#include "tests/bound.h"

namespace {

using ov::shell::Json;
namespace fs = std::filesystem;

// The keys of the allowed map the shell has a body for; every other granted
// key answers "Command {} not found".
const std::set<std::string> kCarriedOut = {"plugin:app|bundle_type",
                                           "plugin:app|identifier",
                                           "plugin:app|name",
                                           "plugin:app|ovshell_version",
                                           "plugin:app|register_listener",
                                           "plugin:app|remove_listener",
                                           "plugin:app|supports_multiple_windows",
                                           "plugin:app|version",
                                           "plugin:autostart|disable",
                                           "plugin:autostart|enable",
                                           "plugin:autostart|is_enabled",
                                           "plugin:deep-link|get_current",
                                           "plugin:event|emit",
                                           "plugin:event|emit_to",
                                           "plugin:event|listen",
                                           "plugin:event|unlisten",
                                           "plugin:notification|batch",
                                           "plugin:notification|check_permissions",
                                           "plugin:notification|is_permission_granted",
                                           "plugin:notification|notify",
                                           "plugin:notification|permission_state",
                                           "plugin:notification|request_permission",
                                           "plugin:notification|show",
                                           "plugin:path|basename",
                                           "plugin:path|dirname",
                                           "plugin:path|extname",
                                           "plugin:path|is_absolute",
                                           "plugin:path|join",
                                           "plugin:path|normalize",
                                           "plugin:path|resolve",
                                           "plugin:path|resolve_directory",
                                           "plugin:webview|get_all_webviews",
                                           "plugin:webview|webview_position",
                                           "plugin:webview|webview_size",
                                           "plugin:window|available_monitors",
                                           "plugin:window|close",
                                           "plugin:window|current_monitor",
                                           "plugin:window|get_all_windows",
                                           "plugin:window|hide",
                                           "plugin:window|inner_position",
                                           "plugin:window|inner_size",
                                           "plugin:window|internal_toggle_maximize",
                                           "plugin:window|is_always_on_top",
                                           "plugin:window|is_closable",
                                           "plugin:window|is_decorated",
                                           "plugin:window|is_enabled",
                                           "plugin:window|is_focused",
                                           "plugin:window|is_fullscreen",
                                           "plugin:window|is_maximizable",
                                           "plugin:window|is_maximized",
                                           "plugin:window|is_minimizable",
                                           "plugin:window|is_minimized",
                                           "plugin:window|is_resizable",
                                           "plugin:window|is_visible",
                                           "plugin:window|monitor_from_point",
                                           "plugin:window|outer_position",
                                           "plugin:window|outer_size",
                                           "plugin:window|primary_monitor",
                                           "plugin:window|scale_factor",
                                           "plugin:window|set_focus",
                                           "plugin:window|set_title",
                                           "plugin:window|show",
                                           "plugin:window|title"};

// Builds the exact text the router answers when the permission check refuses a command; the tests
// compare whole strings, so this wording must match the router's own.
std::string acl(const std::string& command) { return "Command " + command + " not allowed by ACL"; }
// The text for a key that passes the permission check but has no body in this shell; every granted
// key outside kCarriedOut must answer exactly this.
std::string not_found(const std::string& command) { return "Command " + command + " not found"; }

// Each test gets a fresh temporary home, XDG variables pointing into it, and a headless app with
// facilities installed and three windows whose labels the permission map grants differently.
class Router : public ::testing::Test {
 protected:
  // The environment is set before the app is built, so the shell resolves its config, data and
  // autostart entry under the temporary home and never touches the user's real folders.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/ov-plugins-test.XXXXXX";
    home_ = mkdtemp(pattern);
    // The last argument 1 overwrites any value already in the environment; the autostart test
    // later reads its entry from home_/config/autostart.
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    // One shared context is used both to build the app and for every router call, so the
    // permission map the tests iterate is the one the router checks.
    context_ = std::make_shared<const ov::config::StartupContext>(
        ov::config::generated_context(ov::config::embedded_assets()));
    // By default the command line holds only the program path, so no deep link is current until a
    // test rebuilds with one.
    build({"/opt/orvella/orvella-desktop"});
  }
  // The app is dropped before its directory is removed; the error_code overload keeps a failed
  // removal from throwing during teardown.
  void TearDown() override {
    app_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // May be called again in the middle of a test to rebuild with other arguments; the old app is
  // reset first, and facilities, windows and listeners all start anew.
  void build(std::vector<std::string> args) {
    app_.reset();
    ov::shell::AppBuilder builder;
    // Autostart is given an extra launch argument and deep links two schemes; the deep-link test
    // relies on the second scheme being accepted in any letter case.
    facilities_ = {ov::shell::WindowStateSettings{}, ov::shell::NotificationSettings{},
                   ov::shell::AutostartSettings{{"--minimized"}},
                   ov::shell::DeepLinkSettings{{"orvella", "ovpay"}}};
    // The same facility list is kept in facilities_ because install_facilities below must receive
    // the list the builder was given.
    builder.facilities = facilities_;
    ov::headless::Options options;
    options.args = std::move(args);
    // PathBodies compares resolve_directory for appData against app_->data_dir(), which comes from
    // this option.
    options.data_dir = home_ / "data" / "app.orvella.desktop";
    auto app = ov::headless::build_headless_app(std::move(builder), context_, options);
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    // Facilities are installed on the built app before any window exists.
    ov::plugins::install_facilities(*app_, facilities_, *context_);
    // get_all_windows is expected to answer these labels in this order; the two card windows get
    // only listen and unlisten.
    for (const char* label : {"main", "message-notification", "call-notification"}) {
      ov::shell::WindowConfig config;
      config.label = label;
      // Titles are set, yet the headless shell answers title as unsupported, as a test below
      // checks.
      config.title = std::string("title of ") + label;
      ASSERT_TRUE(app_->create_window(config));
    }
  }

  // One call through the router as the command channel makes it.
  ov::Result<Json> call(const std::string& label, const std::string& command,
                        Json args = Json::object(),
                        const std::string& origin = "ovshell://localhost",
                        bool from_window = true) {
    // Kept behind a shared_ptr so the responder can still write safely if it fires after this call
    // has given up waiting and returned.
    struct Shared {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<ov::Result<Json>> answer;
    };
    auto shared = std::make_shared<Shared>();
    // Fills every field the command channel fills, so the router sees label, origin and window
    // flag exactly as for a real page.
    ov::shell::Invocation invocation;
    invocation.command = command;
    invocation.payload = std::move(args);
    invocation.webview_label = label;
    invocation.from_window = from_window;
    invocation.origin = origin;
    // The responder may run on another thread, so the answer is written under the mutex and every
    // waiter is woken.
    invocation.responder = ov::shell::Responder([shared](ov::Result<Json> r) {
      std::lock_guard lock(shared->mutex);
      shared->answer = std::move(r);
      shared->cv.notify_all();
    });
    // A command the router does not take never gets a response, so the call returns "<not taken>"
    // at once instead of waiting out the limit.
    bool taken = ov::plugins::handle_plugin_call(*app_, invocation, *context_);
    if (!taken) return ov::fail("<not taken>");
    std::unique_lock lock(shared->mutex);
    // The predicate covers an answer that arrived before the wait began and spurious wakeups; a
    // command that never answers within the bound yields "<no answer>" instead of hanging the
    // test.
    if (!shared->cv.wait_for(lock, ov::test::bound(std::chrono::seconds(10)),
                             [&] { return shared->answer.has_value(); })) {
      return ov::fail("<no answer>");
    }
    return *shared->answer;
  }

  // Folds both outcomes into one string so tests can compare errors with EXPECT_EQ; an unexpected
  // success shows up as "<resolved ...>" holding the JSON dump, which makes the failure readable.
  // It always calls as from a window.
  std::string error_of(const std::string& label, const std::string& command,
                       Json args = Json::object(),
                       const std::string& origin = "ovshell://localhost") {
    auto r = call(label, command, std::move(args), origin);
    return r ? "<resolved " + r->dump() + ">" : r.error();
  }

  // Root of the temporary home made by SetUp and removed in TearDown.
  fs::path home_;
  std::shared_ptr<const ov::config::StartupContext> context_;
  std::vector<ov::shell::Facility> facilities_;
  // Reset by build and TearDown; every call and check goes through the current instance.
  std::unique_ptr<ov::headless::HeadlessApp> app_;
};

// Every key of the map must pass the permission check for main; keys in kCarriedOut must reach a
// body, and all other keys must answer exactly not_found.
TEST_F(Router, EveryKeyOfTheAllowedMapPassesForMain) {
  const auto& allowed = context_->permissions.allowed_commands();
  // The key count is pinned, so any change to the permission map shows up here first.
  ASSERT_EQ(allowed.size(), 118u);
  std::size_t carried = 0;
  for (const auto& [command, grants] : allowed) {
    // Closing main in the middle of the loop would change what later calls see, so close is
    // checked once, after the loop.
    if (command == "plugin:window|close") continue;  // below, last
    auto r = call("main", command);
    // A carried-out body may still fail on empty arguments; what matters is that the failure is
    // neither the permission refusal nor a timeout.
    if (!r) {
      EXPECT_NE(r.error(), acl(command)) << command;
      EXPECT_NE(r.error(), "<no answer>") << command;
    }
    if (kCarriedOut.count(command) != 0) {
      ++carried;
      if (!r) {
        EXPECT_NE(r.error(), not_found(command)) << command;
      }
    } else {
      ASSERT_FALSE(r) << command;
      EXPECT_EQ(r.error(), not_found(command)) << command;
    }
  }
  // close is in kCarriedOut but skipped in the loop, hence the +1; with 63 names the loop must
  // count 62, which proves every name in kCarriedOut is a key of the map.
  EXPECT_EQ(carried + 1, kCarriedOut.size());
  // The headless shell has no close of its own (the GTK tests close for real).
  auto closed = call("main", "plugin:window|close");
  // The close call may succeed or fail; if it fails, only the unsupported-operation text is
  // accepted.
  if (!closed) {
    EXPECT_EQ(closed.error(), "window operation close is not supported by this shell");
  }
}

// For both card windows, every key except listen and unlisten is refused with the permission text,
// whatever the arguments.
TEST_F(Router, TheCardWindowsMayOnlyListenAndUnlisten) {
  for (const char* label : {"message-notification", "call-notification"}) {
    for (const auto& [command, grants] : context_->permissions.allowed_commands()) {
      // The same arguments go to every command; they hold event, handler and eventId, so listen
      // and unlisten have what they need, while every other command is refused before its
      // arguments are read.
      auto r =
          call(label, command,
               Json{{"event", "ov://desktop-call-notification"}, {"handler", 7}, {"eventId", 7}});
      if (command == "plugin:event|listen" || command == "plugin:event|unlisten") {
        EXPECT_TRUE(r) << label << " " << command << ": " << (r ? "" : r.error());
      } else {
        ASSERT_FALSE(r) << label << " " << command;
        EXPECT_EQ(r.error(), acl(command)) << label;
      }
    }
  }
}

// Each foreign origin is refused for every key, even from main; then the own origin passes in
// other letter case, and the right origin is still refused when the call comes from no window.
TEST_F(Router, CallsFromAnotherOriginOrNoWindowAreRefused) {
  // The http(s) form of the shell's local host name is any local server (or
  // the proxy) on this port, not the shell.
  for (const std::string origin :
       {"https://app.orvella.example", "http://localhost", "ovshell://localhost:8080",
        "ovshell://other", "null", "", "https://ovshell.localhost.evil.example",
        "http://ovshell.localhost", "https://ovshell.localhost", "HTTPS://OVSHELL.LOCALHOST"}) {
    for (const auto& [command, grants] : context_->permissions.allowed_commands()) {
      // The wrong origin gets the permission text, not a separate error, so an outside page learns
      // nothing about which keys exist.
      EXPECT_EQ(error_of("main", command, Json::object(), origin), acl(command)) << origin;
    }
  }
  EXPECT_EQ(call("main", "plugin:app|name", Json::object(), "OVSHELL://LocalHost").value(),
            "Orvella");
  // from_window false stands for a call that does not come from a window; the origin alone is not
  // enough.
  auto r = call("main", "plugin:app|name", Json::object(), "ovshell://localhost", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), acl("plugin:app|name"));
}

// Keys outside the map, and near misses such as a trailing space, a capital letter or an empty
// plugin name, are refused for every label, including the unknown label "other"; key matching is
// exact.
TEST_F(Router, KeysGrantedToNoWindowAreRefused) {
  for (const std::string command :
       {"plugin:updater|check", "plugin:updater|install", "plugin:window-state|save_window_state",
        "plugin:window-state|restore_state", "plugin:window|set_size", "plugin:window|create",
        "plugin:deep-link|register", "plugin:app|app_hide", "plugin:webview|create_webview",
        "plugin:nope|nothing", "plugin:", "plugin:event|listen ", "plugin:Event|listen"}) {
    for (const char* label : {"main", "message-notification", "call-notification", "other"}) {
      EXPECT_EQ(error_of(label, command), acl(command)) << label;
    }
  }
  // Grants go by window label, so an unknown label is refused even for listen, which the card
  // windows may use.
  EXPECT_EQ(error_of("other", "plugin:event|listen", Json{{"event", "x"}, {"handler", 1}}),
            acl("plugin:event|listen"));
}

// Only names that begin with "plugin:", case-sensitive, are taken; everything else is left to the
// client's own handler and answers "<not taken>" without waiting.
TEST_F(Router, TheClientsOwnCommandsAreNotTaken) {
  EXPECT_EQ(error_of("main", "set_unread"), "<not taken>");
  EXPECT_EQ(error_of("main", "Plugin:event|listen"), "<not taken>");
  EXPECT_EQ(error_of("message-notification", "desktop_message_notification_ready"), "<not taken>");
}

// listen answers the handler id it was given and records the listener under the calling web view's
// label only; unlisten removes it again by that same id, sent as eventId.
TEST_F(Router, ListenAndUnlistenKeepThePageListenersOfTheCallingWebView) {
  auto& listeners = app_->page_listeners();
  EXPECT_EQ(call("call-notification", "plugin:event|listen",
                 Json{{"event", "ov://desktop-call-notification"}, {"handler", 4}})
                .value(),
            4);
  EXPECT_TRUE(listeners.listening("call-notification", "ov://desktop-call-notification"));
  EXPECT_FALSE(listeners.listening("main", "ov://desktop-call-notification"));
  EXPECT_TRUE(call("call-notification", "plugin:event|unlisten",
                   Json{{"event", "ov://desktop-call-notification"}, {"eventId", 4}}));
  EXPECT_FALSE(listeners.listening("call-notification", "ov://desktop-call-notification"));
  // Removing what is not there is no error.
  EXPECT_TRUE(
      call("call-notification", "plugin:event|unlisten", Json{{"event", "x"}, {"eventId", 9}}));

  // Argument checks run before the body: event names are limited to a few characters, handler must
  // fit an unsigned 64-bit integer, so -1 is rejected, and a non-object payload is reported as
  // missing event, the first key checked.
  EXPECT_EQ(error_of("main", "plugin:event|listen", Json{{"event", "bad name"}, {"handler", 1}}),
            "invalid args `event` for command `listen`: event names may hold only letters, digits, "
            "`-`, `/`, `:` and `_`");
  EXPECT_EQ(
      error_of("main", "plugin:event|listen", Json{{"event", "x"}}),
      "invalid args `handler` for command `listen`: command listen missing required key handler");
  EXPECT_EQ(error_of("main", "plugin:event|listen", Json{{"event", "x"}, {"handler", -1}}),
            "invalid args `handler` for command `listen`: invalid value: integer -1, expected u64");
  EXPECT_EQ(error_of("main", "plugin:event|listen", Json::array()),
            "invalid args `event` for command `listen`: command listen missing required key event");
}

// Emitted events are queued, so native listeners and window event lists are checked only after
// pump delivers them.
TEST_F(Router, EmitAndEmitToReachNativeListenersAndTheirTargets) {
  std::vector<Json> native;
  app_->listen("ping", [&](const Json& payload) { native.push_back(payload); });
  EXPECT_TRUE(call("main", "plugin:event|emit", Json{{"event", "ping"}, {"payload", {{"n", 1}}}}));
  EXPECT_TRUE(call("main", "plugin:event|emit_to",
                   Json{{"target", "call-notification"}, {"event", "ping"}, {"payload", 2}}));
  // emit_to accepts its target either as a bare label or as an object whose label field names the
  // web view.
  EXPECT_TRUE(call("main", "plugin:event|emit_to",
                   Json{{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                        {"event", "ping"},
                        {"payload", 3}}));
  app_->pump();
  // Targeted events go to their web view only among the pages; the native
  // listeners hear every event.
  EXPECT_EQ(native, (std::vector<Json>{Json{{"n", 1}}, 2, 3}));
  // Each target received its own payload last: the call card got 2 and main got 3, while the
  // message card got neither.
  EXPECT_EQ(app_->headless_window("call-notification")->events().back().payload, 2);
  EXPECT_EQ(app_->headless_window("main")->events().back().payload, 3);
  for (const auto& e : app_->headless_window("message-notification")->events()) {
    EXPECT_NE(e.payload, 2);
    EXPECT_NE(e.payload, 3);
  }
  // A target that is neither a label nor an object with a label text is rejected before anything
  // is sent.
  EXPECT_EQ(error_of("main", "plugin:event|emit_to", Json{{"target", 5}, {"event", "ping"}}),
            "invalid args `target` for command `emit_to`: expected a label or an object with a "
            "`label` text");
}

// The values are those the shell reports; bundle_type is null here. Without a label, window
// commands act on the calling window, and with a label on the named one.
TEST_F(Router, AppAndWindowBodiesAnswerFromTheShell) {
  EXPECT_EQ(call("main", "plugin:app|version").value(), "1.0.0-beta.10.0.13547");
  EXPECT_EQ(call("main", "plugin:app|name").value(), "Orvella");
  EXPECT_EQ(call("main", "plugin:app|identifier").value(), "app.orvella.desktop");
  EXPECT_EQ(call("main", "plugin:app|ovshell_version").value(), "1.0.0");
  EXPECT_EQ(call("main", "plugin:app|bundle_type").value(), nullptr);
  EXPECT_EQ(call("main", "plugin:window|get_all_windows").value(),
            (Json::array({"main", "message-notification", "call-notification"})));
  EXPECT_EQ(call("main", "plugin:window|is_visible").value(), true);
  EXPECT_EQ(call("main", "plugin:window|is_visible", Json{{"label", "call-notification"}}).value(),
            true);
  // A label that names no window gives "window not found" rather than a default answer.
  EXPECT_EQ(error_of("main", "plugin:window|is_visible", Json{{"label", "nope"}}),
            "window not found");
  // hide is undone by show right after, so main ends visible and focused for the monitor checks.
  EXPECT_TRUE(call("main", "plugin:window|hide"));
  EXPECT_EQ(call("main", "plugin:window|is_visible").value(), false);
  EXPECT_TRUE(call("main", "plugin:window|show"));
  EXPECT_TRUE(call("main", "plugin:window|set_focus"));
  EXPECT_TRUE(app_->headless_window("main")->focused());
  // The headless shell reports one fixed monitor; its work area is 1080 - 1040 = 40 pixels shorter
  // than the full height.
  Json monitor = call("main", "plugin:window|primary_monitor").value();
  EXPECT_EQ(monitor["name"], "HEADLESS-1");
  EXPECT_EQ(monitor["size"], (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(monitor["workArea"]["size"], (Json{{"width", 1920}, {"height", 1040}}));
  EXPECT_EQ(call("main", "plugin:window|scale_factor").value(), 1.0);
  // What this shell cannot report is said so, not made up.
  EXPECT_EQ(error_of("main", "plugin:window|title"),
            "window operation title is not supported by this shell");
  // set_title checks its value's type before reaching the body, so a number fails with a type
  // error, not the unsupported-operation text.
  EXPECT_EQ(
      error_of("main", "plugin:window|set_title", Json{{"value", 3}}),
      "invalid args `value` for command `set_title`: invalid type: number, expected a string");
}

// join also resolves "..": "/a" + "b/../c" + "d.txt" gives "/a/c/d.txt". basename strips only the
// given ext, so "b.tar.gz" becomes "b.tar", and extname answers without the dot.
TEST_F(Router, PathBodies) {
  EXPECT_EQ(call("main", "plugin:path|join", Json{{"paths", {"/a", "b/../c", "d.txt"}}}).value(),
            "/a/c/d.txt");
  EXPECT_EQ(
      call("main", "plugin:path|basename", Json{{"path", "/a/b.tar.gz"}, {"ext", ".gz"}}).value(),
      "b.tar");
  EXPECT_EQ(call("main", "plugin:path|dirname", Json{{"path", "/a/b/c"}}).value(), "/a/b");
  EXPECT_EQ(call("main", "plugin:path|extname", Json{{"path", "/a/b.json"}}).value(), "json");
  // A path with no extension is an error, not an empty answer.
  EXPECT_EQ(error_of("main", "plugin:path|extname", Json{{"path", "/a/b"}}),
            "path has no extension");
  EXPECT_EQ(call("main", "plugin:path|is_absolute", Json{{"path", "a/b"}}).value(), false);
  EXPECT_EQ(call("main", "plugin:path|normalize", Json{{"path", "/a/./b/../c"}}).value(), "/a/c");
  // A relative path under appData resolves inside the app's data directory; an absolute path is
  // refused, and an unknown base is named in the error.
  EXPECT_EQ(call("main", "plugin:path|resolve_directory",
                 Json{{"directory", "appData"}, {"path", "x.json"}})
                .value(),
            (app_->data_dir() / "x.json").string());
  EXPECT_EQ(error_of("main", "plugin:path|resolve_directory",
                     Json{{"directory", "appData"}, {"path", "/etc"}}),
            "the path must be relative to the folder");
  EXPECT_EQ(error_of("main", "plugin:path|resolve_directory", Json{{"directory", "nowhere"}}),
            "unknown base directory nowhere");
}

// In this shell every permission query answers granted, both through the router and through the
// direct call.
TEST_F(Router, NotificationPermissionIsGranted) {
  EXPECT_EQ(call("main", "plugin:notification|is_permission_granted").value(), true);
  EXPECT_EQ(call("main", "plugin:notification|request_permission").value(), "granted");
  EXPECT_EQ(call("main", "plugin:notification|permission_state").value(), "granted");
  EXPECT_EQ(ov::plugins::notification_permission_state(*app_).value(), "granted");
  // notify checks its options before showing anything; a body without a title is rejected.
  EXPECT_EQ(error_of("main", "plugin:notification|notify", Json{{"options", {{"body", "x"}}}}),
            "invalid args `options` for command `notify`: a notification needs a title");
}

// The entry lives under the XDG config home set in SetUp; disable before any enable fails with the
// system's missing-file text.
TEST_F(Router, AutostartKeepsAnXdgAutostartEntry) {
  fs::path entry = home_ / "config" / "autostart" / "app.orvella.desktop.desktop";
  EXPECT_EQ(call("main", "plugin:autostart|is_enabled").value(), false);
  EXPECT_EQ(error_of("main", "plugin:autostart|disable"), "No such file or directory");
  // enable writes a desktop entry holding at least the Name and Type lines checked below.
  EXPECT_TRUE(call("main", "plugin:autostart|enable"));
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Name=Orvella\n"), std::string::npos);
  EXPECT_NE(text.str().find("Type=Application\n"), std::string::npos);
  EXPECT_EQ(call("main", "plugin:autostart|is_enabled").value(), true);
  EXPECT_EQ(ov::plugins::autostart_is_enabled(*app_).value(), true);

  // Disabled by the user in the session's settings: not enabled; enabling
  // writes the entry anew.
  for (const char* mark : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    {
      // Appending in an inner block closes the stream, so the mark is on disk before is_enabled
      // reads the file.
      std::ofstream out(entry, std::ios::app);
      out << mark << "\n";
    }
    // Either mark alone makes the entry count as disabled; enable then rewrites the file without
    // it, so the next mark starts from a clean entry.
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled").value(), false) << mark;
    EXPECT_TRUE(call("main", "plugin:autostart|enable"));
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled").value(), true) << mark;
  }
  EXPECT_TRUE(call("main", "plugin:autostart|disable"));
  // disable removes the file rather than marking it.
  EXPECT_FALSE(fs::exists(entry));
}

// With no link on the command line, the current link is null; after rebuilding with one link
// argument, it is an array holding that link.
TEST_F(Router, DeepLinkCurrentComesFromTheCommandLineAndHandOffs) {
  EXPECT_EQ(call("main", "plugin:deep-link|get_current").value(), nullptr);
  build({"/opt/orvella/orvella-desktop", "orvella://chat/1"});
  EXPECT_EQ(call("main", "plugin:deep-link|get_current").value(),
            Json::array({"orvella://chat/1"}));

  std::vector<Json> seen;
  app_->listen(ov::plugins::kDeepLinkEvent, [&](const Json& payload) { seen.push_back(payload); });
  // Only exactly one argument of a configured scheme counts.
  EXPECT_FALSE(ov::plugins::deep_link_handle_cli(*app_, {"prog"}));
  EXPECT_FALSE(ov::plugins::deep_link_handle_cli(*app_, {"prog", "https://x.example"}));
  EXPECT_FALSE(ov::plugins::deep_link_handle_cli(*app_, {"prog", "orvella://a", "orvella://b"}));
  // The scheme matches in any letter case, so "OVPAY" is accepted for the configured "ovpay"; the
  // event payload is a one-element array, and the current link is updated.
  EXPECT_TRUE(ov::plugins::deep_link_handle_cli(*app_, {"prog", "OVPAY://pay/7"}));
  // The deep-link event is queued, so seen is checked only after pump.
  app_->pump();
  EXPECT_EQ(seen, (std::vector<Json>{Json::array({"OVPAY://pay/7"})}));
  EXPECT_EQ(ov::plugins::deep_link_current(*app_), "OVPAY://pay/7");
}

// The own origin is scheme ovshell with host localhost, in any letter case, with no port, path or
// user part. origin_of_url keeps scheme, host and any non-default port, drops 443 for https, and
// gives "null" for opaque or unparsable URLs.
TEST(Origin, OwnOriginForms) {
  using ov::plugins::is_own_origin;
  EXPECT_TRUE(is_own_origin("ovshell://localhost"));
  EXPECT_TRUE(is_own_origin("OVSHELL://LocalHost"));
  EXPECT_FALSE(is_own_origin("https://ovshell.localhost"));
  EXPECT_FALSE(is_own_origin("http://OVSHELL.localhost"));
  EXPECT_FALSE(is_own_origin("https://ovshell.localhost:443"));
  EXPECT_FALSE(is_own_origin("http://localhost"));
  EXPECT_FALSE(is_own_origin("ovshell://localhost/"));
  EXPECT_FALSE(is_own_origin("ovshell://user@localhost"));
  EXPECT_FALSE(is_own_origin("ovshell://localhos"));
  EXPECT_FALSE(is_own_origin("ws://ovshell.localhost"));
  EXPECT_EQ(ov::plugins::origin_of_url("ovshell://localhost/index.html#x"), "ovshell://localhost");
  EXPECT_EQ(ov::plugins::origin_of_url("https://ovshell.localhost:443/a"),
            "https://ovshell.localhost");
  EXPECT_EQ(ov::plugins::origin_of_url("ovshell://localhost:81/a"), "ovshell://localhost:81");
  EXPECT_EQ(ov::plugins::origin_of_url("about:blank"), "null");
  EXPECT_EQ(ov::plugins::origin_of_url("not a url"), "null");
}

}  // namespace
