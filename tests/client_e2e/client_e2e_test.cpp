// The real client across process starts: the web session kept in the real
// Secret Service seeds the page of the next start (and of the next document
// after a reload) until the page deletes it, a deep link on the command line
// waits in the queue for the main page, and a second start hands its command
// line to the running client, which brings its main window forward and
// delivers the deep links in it. A stack overflow of the main thread after
// the page loaded is in the journal the next start's page reads.
//
// Each start of the client is a phase (phase_runner.h): a new process of this
// binary builds the client as the program does (real_client.h) under the X
// display and session bus of scripts/test-env.sh, and the phase's checks run
// in its main page. The tests of `ClientRestarts` start the phases, share a
// client home between the starts of one test and check the keyring between
// them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "src/credentials/credentials.h"
#include "src/lib/services/session.h"
#include "tests/client_e2e/client_phase.h"
#include "tests/client_e2e/phase_runner.h"
#include "tests/client_e2e/real_client.h"
#include "tests/crash/overflow.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/gtk/support.h"

namespace ov::client_e2e {
namespace {

// What a phase is told by its parent.
constexpr const char* kSessionVariable = "OV_CLIENT_E2E_SESSION";  // the session value
constexpr const char* kQueueVariable = "OV_CLIENT_E2E_QUEUE";      // the expected queue, JSON
constexpr const char* kControlVariable = "OV_CLIENT_E2E_CONTROL";  // an ordinary storage value

bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0';
}

std::string phase_setting(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is not set";
  return value != nullptr ? value : "";
}

// A session value of this run only, with the characters its trip through
// the credential store (UTF-16) and the seed (a JSON string literal in the
// bridge script) must keep: quotation mark, reverse solidus, line feed,
// tab, a control character, non-ASCII, an astral character (a surrogate
// pair in UTF-16) and U+2028.
std::string unique_session() {
  std::random_device random;
  return "ov-e2e " + std::to_string(::getpid()) + "-" + std::to_string(random()) +
         " \"quoted\" back\\slash\nline\ttab\x01 caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 "
         "</script>";
}

// The web session as the keyring holds it: its text, or nothing without an
// entry (any other failure fails the test).
std::optional<std::string> stored_session() {
  auto entry = credentials::web_session_credential_entry();
  if (!entry.ok()) {
    ADD_FAILURE() << credentials::credential_error_text(entry.error());
    return std::nullopt;
  }
  auto value = credentials::credential_read(*entry);
  if (value.ok()) return *value;
  EXPECT_EQ(value.error().kind, credentials::ErrorKind::missing_entry)
      << credentials::credential_error_text(value.error());
  return std::nullopt;
}

// The web-session entry goes at the end of a test whatever its phases left.
struct SessionEntryGoesAtEnd {
  ~SessionEntryGoesAtEnd() { (void)keyring_delete(); }
};

// The number an entry's id text holds; 0 (never an id) for anything else.
std::uint64_t id_number(const json& entry) {
  const auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) return 0;
  const std::string& text = id->get_ref<const std::string&>();
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

json ok(json value) {
  json outcome = json::object();
  outcome["ok"] = std::move(value);
  return outcome;
}

// ---- The tests: each starts the client in new processes ----------------------------

class ClientRestarts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(current_phase().empty()) << "a phase must not start phases";
    if (!have_display()) GTEST_SKIP() << "no X display";
    ASSERT_FALSE(work_.path().empty()) << "no temporary folder";
  }
  TempDir work_;
};

TEST_F(ClientRestarts, TheStoredSessionSeedsEachStartUntilThePageDeletesIt) {
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  SessionEntryGoesAtEnd entry_goes;

  const std::string session = unique_session();
  std::map<std::string, std::string> env = client_home(work_.path() / "home");
  env[kSessionVariable] = session;

  ASSERT_TRUE(run_phase(work_.path(), {"FreshClientSeesNoSessionAndStoresOne", {}, env}));
  EXPECT_EQ(stored_session(), session);
  ASSERT_TRUE(run_phase(work_.path(), {"RestartedClientSeesTheSessionAndDeletesIt", {}, env}));
  EXPECT_EQ(stored_session(), std::nullopt);
  EXPECT_TRUE(run_phase(work_.path(), {"ClientAfterTheDeleteSeesNoSession", {}, env}));
}

TEST_F(ClientRestarts, ADeepLinkOnTheCommandLineWaitsInTheQueueForTheMainPage) {
  struct Case {
    const char* arg;
    const char* route;  // nullptr: nothing is queued
  };
  const Case cases[] = {
      {"orvella://chat/42/message/7", "#/chat/42/message/7"},
      // The scheme in any case; an encoded slash stays encoded in the route.
      {"OVPAY://invoice/inv%2F9", "#/pay/invoice/inv%2F9"},
      {"https://app.orvella.example/chat/42", nullptr},
      {"chat/42", nullptr},
  };
  int home = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    std::map<std::string, std::string> env =
        client_home(work_.path() / ("home-" + std::to_string(++home)));
    json queue = json::array();
    if (c.route != nullptr) queue.push_back(json{{"id", "1"}, {"hash", c.route}});
    env[kQueueVariable] = queue.dump();
    EXPECT_TRUE(run_phase(work_.path(), {"StartUpDeepLink", {c.arg}, env}));
  }
}

TEST_F(ClientRestarts, AReloadOfTheMainPageStartsFromTheSessionStoredLast) {
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  SessionEntryGoesAtEnd entry_goes;

  std::map<std::string, std::string> env = client_home(work_.path() / "home");
  env[kSessionVariable] = unique_session();
  EXPECT_TRUE(run_phase(work_.path(), {"ReloadedPageSeesTheSessionStoredLast", {}, env}));
  EXPECT_EQ(stored_session(), std::nullopt);
}

// Whether some file below `root` holds `text`, as UTF-8 or as UTF-16LE (how
// WebKit keeps page storage values).
bool files_hold(const std::filesystem::path& root, const std::string& text) {
  std::string utf16;
  for (char c : text) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos || bytes.find(utf16) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(ClientRestarts, TheSessionWrittenInAnyFormReachesTheKeyringOnlyNeverTheDisk) {
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  SessionEntryGoesAtEnd entry_goes;

  const std::filesystem::path home = work_.path() / "home";
  std::map<std::string, std::string> env = client_home(home);
  std::random_device random;
  const std::string session =
      "ov-e2e-session-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  env[kSessionVariable] = session;
  env[kControlVariable] = "ov-e2e-control-" + std::to_string(random());
  ASSERT_TRUE(run_phase(work_.path(), {"TheSessionsPropertyFormsStayOffTheDisk", {}, env}));
  EXPECT_EQ(stored_session(), session + "-last");
  // Nowhere in the client's folders, now that the client has ended either.
  EXPECT_TRUE(files_hold(home, env[kControlVariable]));
  EXPECT_FALSE(files_hold(home, session));
}

// A window-state file that no window system could honour (sizes a
// compositor cannot allocate, numbers no integer holds, a window far off
// every screen) or that is no file at all: the client starts all the same,
// its page answers, and its main window lies on the screen.
TEST_F(ClientRestarts, AnyWindowStateFileStillOpensTheWindowOnTheScreen) {
  auto state_of = [](const std::string& geometry) {
    return R"({"main": {)" + geometry +
           R"(, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
  };
  auto text = [](std::string content) {
    return [content](const std::filesystem::path& file) { std::ofstream(file) << content; };
  };
  const Case cases[] = {
      {"width 65536", text(state_of(R"("width": 65536, "height": 720, "x": 0, "y": 0)"))},
      {"width 1e300", text(state_of(R"("width": 1e300, "height": 720, "x": 0, "y": 0)"))},
      {"x 1e10", text(state_of(R"("width": 1024, "height": 720, "x": 1e10, "y": 0)"))},
      {"larger than the screen",
       text(state_of(R"("width": 30000, "height": 30000, "x": 10, "y": 10)"))},
      {"a FIFO", [](const std::filesystem::path& file) { ::mkfifo(file.c_str(), 0600); }},
  };
  int home = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = work_.path() / ("state-" + std::to_string(++home));
    std::map<std::string, std::string> env = client_home(root);
    const auto data = root / "data" / "app.orvella.desktop";
    std::filesystem::create_directories(data);
    c.plant(data / ".window-state.json");
    EXPECT_TRUE(run_phase(work_.path(), {"MainWindowLiesOnTheScreen", {}, env}));
  }
}

TEST_F(ClientRestarts, ASecondStartHandsItsCommandLineToTheRunningClient) {
  // The running client starts the second ones itself, and keeps running.
  EXPECT_TRUE(run_phase(
      work_.path(), {"RunningClientTakesSecondStarts", {}, client_home(work_.path() / "home")}));
}

// JavaScriptCore registers its own SIGSEGV handler in the client's process
// while the first page loads, after the client's; a stack overflow of the
// main thread from then on still reaches the client's handler (the first
// start dies of it), and the next start's page finds the journal line.
TEST_F(ClientRestarts, AMainThreadOverflowAfterThePageLoadedIsJournalledForTheNextStart) {
  const auto env = client_home(work_.path() / "home");
  std::filesystem::path log;
  Phase crashing{"MainThreadOverflowsAfterThePageLoaded", {}, env};
  crashing.end_signal = SIGSEGV;
  ASSERT_TRUE(run_phase(work_.path(), crashing, std::chrono::seconds(60), &log));
  std::ifstream in(log);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The situation of the test: the handler in place when the stack ran out
  // was JavaScriptCore's, made to run on the alternate stack.
  EXPECT_NE(output.find("SIGSEGV handler of libjavascriptcoregtk-4.1.so.0, on the alternate stack"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("thread 'main' received fatal signal: SIGSEGV"), std::string::npos)
      << output;
  EXPECT_TRUE(run_phase(work_.path(), {"CrashOfTheLastStartIsJournalled", {}, env}));
}

// ---- The phases: one start of the client each ----------------------------------------

TEST_F(ClientPhase, FreshClientSeesNoSessionAndStoresOne) {
  const std::string session = phase_setting(kSessionVariable);
  EXPECT_EQ(session_key(), nullptr);

  // The web application stores its session and waits for the write.
  EXPECT_EQ(client().js("localStorage.setItem('ov.session', " + json(session).dump() +
                        "); await window.__ovFlushSessionStorage();"
                        "return localStorage.getItem('ov.session');"),
            session);
  auto sets = client().answered("keyring_set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].webview, "main");
  EXPECT_EQ(sets[0].args, json({{"value", session}}));
  EXPECT_EQ(sets[0].outcome, ok(nullptr));
  // The session went to the credential store only, not into page storage.
  EXPECT_EQ(client().js("return Object.keys(localStorage).includes('ov.session')"), false);
}

TEST_F(ClientPhase, RestartedClientSeesTheSessionAndDeletesIt) {
  const std::string session = phase_setting(kSessionVariable);
  EXPECT_EQ(session_key(), session);
  EXPECT_EQ(calls_of("keyring_set"), 0u);

  // Signing out: the application removes its session.
  EXPECT_EQ(client().js("localStorage.removeItem('ov.session');"
                        "await window.__ovFlushSessionStorage();"
                        "return localStorage.getItem('ov.session');"),
            nullptr);
  auto deletes = client().answered("keyring_delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].args, json::object());
  EXPECT_EQ(deletes[0].outcome, ok(nullptr));
}

TEST_F(ClientPhase, MainWindowLiesOnTheScreen) {
  // Started: the page loaded and its bridge answered (RealClient::start).
  EXPECT_EQ(client().invoke("app_version").count("ok"), 1u);
  shell::Window* main = client().app().window("main");
  ASSERT_NE(main, nullptr);
  auto monitor = main->primary_monitor();
  ASSERT_TRUE(monitor && *monitor);
  const shell::Monitor& m = **monitor;
  auto size = main->inner_size();
  auto position = main->outer_position();
  ASSERT_TRUE(size && position);
  EXPECT_LE(size->width, m.work_area_size.width);
  EXPECT_LE(size->height, m.work_area_size.height);
  EXPECT_GE(position->x, m.position.x);
  EXPECT_GE(position->y, m.position.y);
  EXPECT_LT(position->x, m.position.x + static_cast<std::int64_t>(m.size.width));
  EXPECT_LT(position->y, m.position.y + static_cast<std::int64_t>(m.size.height));
}

TEST_F(ClientPhase, ClientAfterTheDeleteSeesNoSession) {
  EXPECT_EQ(session_key(), nullptr);
  // No entry to delete counts as deleted.
  EXPECT_EQ(client().invoke("keyring_delete"), ok(nullptr));
}

TEST_F(ClientPhase, StartUpDeepLink) {
  const json queue = json::parse(phase_setting(kQueueVariable));
  // The bridge reads the queue as its document starts; the exact answer
  // (key order, the id as text) is what the page got.
  auto reads = client().answered("pending_deep_links");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].webview, "main");
  EXPECT_EQ(reads[0].outcome->dump(), ok(queue).dump());

  if (queue.empty()) {
    EXPECT_EQ(client().js("return location.hash"), json(""));
    EXPECT_EQ(calls_of("ack_pending_deep_link"), 0u);
  } else {
    const json route = queue[0]["hash"];
    EXPECT_TRUE(gtk_test::pump_until([&] { return client().js("return location.hash") == route; }))
        << client().js("return location.hash");
    auto acks = client().answered("ack_pending_deep_link");
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks[0].args, json({{"id", "1"}}));
    EXPECT_EQ(acks[0].outcome, ok(nullptr));
  }
  // Acknowledged, or never queued: nothing is left for a later read.
  EXPECT_EQ(client().invoke("pending_deep_links"), ok(json::array()));
}

TEST_F(ClientPhase, ReloadedPageSeesTheSessionStoredLast) {
  const std::string session = phase_setting(kSessionVariable);
  EXPECT_EQ(session_key(), nullptr);

  // Each change reaches the credential store, then the page reloads (twice:
  // every later document starts from it, not only the next one).
  struct Step {
    std::string change;
    const char* command;
    json after;
  };
  const Step steps[] = {
      {"localStorage.setItem('ov.session', " + json(session).dump() + ")", "keyring_set", session},
      {"localStorage.removeItem('ov.session')", "keyring_delete", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    EXPECT_EQ(client().js(step.change + "; await window.__ovFlushSessionStorage();"
                                        "return localStorage.getItem('ov.session');"),
              step.after);
    auto writes = client().answered(step.command);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].outcome, ok(nullptr));
    EXPECT_EQ(stored_session(),
              step.after.is_null() ? std::nullopt : std::optional(step.after.get<std::string>()));
    for (int reload = 1; reload <= 2; ++reload) {
      SCOPED_TRACE("reload " + std::to_string(reload));
      ASSERT_TRUE(client().reload()) << "no new main document with its bridge";
      EXPECT_EQ(session_key(), step.after);
      EXPECT_EQ(client().js("return Object.keys(localStorage).includes('ov.session')"), false);
    }
  }
}

TEST_F(ClientPhase, TheSessionsPropertyFormsStayOffTheDisk) {
  const std::string session = phase_setting(kSessionVariable);
  const std::string control = phase_setting(kControlVariable);
  // Every form in which a page may write the session key, beside an ordinary
  // key written the same way.
  EXPECT_EQ(client().js("const s = " + json(session).dump() +
                        ";"
                        "localStorage['ov.session'] = s + '-assigned';"
                        "Object.defineProperty(localStorage, 'ov.session', {value: s + '-defined',"
                        "  writable: true, enumerable: true, configurable: true});"
                        "Reflect.set(localStorage, 'ov.session', s + '-reflected');"
                        "delete localStorage['ov.session'];"
                        "localStorage['ov.session'] = s + '-last';"
                        "localStorage['ov.control'] = " +
                        json(control).dump() +
                        ";"
                        "await window.__ovFlushSessionStorage();"
                        "return [localStorage['ov.session'], Object.keys(localStorage)];"),
            json::array({session + "-last", json::array({"ov.control"})}));
  auto sets = client().answered("keyring_set", 4);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[3].args, json({{"value", session + "-last"}}));
  EXPECT_EQ(calls_of("keyring_delete"), 1u);
  // WebKit writes page storage out on its own schedule: once the ordinary key
  // is in the files, anything the session writes had left would be too.
  const std::filesystem::path data = phase_setting("XDG_DATA_HOME");
  ASSERT_TRUE(
      gtk_test::pump_until([&] { return files_hold(data, control); }, std::chrono::seconds(60)))
      << "the page's storage never reached the disk";
  EXPECT_FALSE(files_hold(data, session));
}

TEST_F(ClientPhase, RunningClientTakesSecondStarts) {
  struct SecondStart {
    std::vector<std::string> args;    // after the program path
    std::vector<std::string> routes;  // the navigations the main page gets, in order
    bool by_facility;                 // the deep-link facility takes the start's one link
  };
  const SecondStart starts[] = {
      // Only the main window comes forward; nothing is queued.
      {{}, {}, false},
      // One link of our schemes: once through the facility's event, once directly.
      {{"orvella://chat/42/message/7"}, {"#/chat/42/message/7", "#/chat/42/message/7"}, true},
      // Two links: only the direct call, each once, in command-line order.
      {{"orvella://chat/1", "OVPAY://invoice/9"}, {"#/chat/1", "#/pay/invoice/9"}, false},
      // The hand-off splits at "|": one argument arrives as two.
      {{"orvella://chat/2|orvella://chat/3"}, {"#/chat/2", "#/chat/3"}, false},
      // A link of another scheme yields no route.
      {{"https://app.orvella.example/chat/42"}, {}, false},
  };

  // What the page gets of the shell's deep-link events, taken per start.
  client().js(
      "window.__ovE2eSeen = { navigations: [], openUrls: [] };"
      "await window.__OVSHELL__.event.listen('ov://navigate',"
      "  (e) => window.__ovE2eSeen.navigations.push(e.payload));"
      "await window.__OVSHELL__.deepLink.onOpenUrl((urls) => "
      "window.__ovE2eSeen.openUrls.push(urls));");
  const auto take_seen = [&] {
    return client().js(
        "const seen = window.__ovE2eSeen;"
        "window.__ovE2eSeen = { navigations: [], openUrls: [] };"
        "return seen;");
  };
  shell::Window* main = client().app().window("main");
  ASSERT_NE(main, nullptr);
  const auto visible = [&] {
    auto shown = main->is_visible();
    return shown.ok() && *shown;
  };
  const TempDir logs;

  int n = 0;
  for (const SecondStart& start : starts) {
    SCOPED_TRACE(json(start.args).dump());
    ASSERT_TRUE(main->hide().ok());
    ASSERT_FALSE(visible());
    const std::size_t calls_before = client().calls().size();
    const json hash_before = client().js("return location.hash");
    const json current_before = client().invoke("plugin:deep-link|get_current");

    // It hands over and ends at once, without a window of its own (it never
    // opens the display), while this client's loop keeps turning.
    ASSERT_TRUE(run_second_start(logs.path() / ("second-start-" + std::to_string(++n) + ".log"),
                                 start.args,
                                 [] { gtk_test::pump_for(std::chrono::milliseconds(20)); }));
    EXPECT_TRUE(gtk_test::pump_until(visible)) << "the main window did not come forward";

    // The page acknowledges each event it gets.
    std::vector<TappedCall> acks;
    gtk_test::pump_until([&] {
      acks.clear();
      const auto calls = client().calls();
      for (std::size_t i = calls_before; i < calls.size(); ++i) {
        if (calls[i].command == "ack_pending_deep_link" && calls[i].outcome) {
          acks.push_back(calls[i]);
        }
      }
      return acks.size() >= start.routes.size();
    });
    const json seen = take_seen();
    const json& navigations = seen["navigations"];
    ASSERT_EQ(navigations.size(), start.routes.size()) << navigations;
    ASSERT_EQ(acks.size(), start.routes.size());
    // Key order and the id as text, as the page gets them; ids consecutive.
    const std::uint64_t first = navigations.empty() ? 0 : id_number(navigations[0]);
    for (std::size_t i = 0; i < navigations.size(); ++i) {
      const json& entry = navigations[i];
      EXPECT_EQ(entry.dump(),
                json({{"id", std::to_string(first + i)}, {"hash", start.routes[i]}}).dump());
      EXPECT_EQ(acks[i].webview, "main");
      EXPECT_EQ(acks[i].args, json({{"id", entry["id"]}}));
      EXPECT_EQ(acks[i].outcome, ok(nullptr));
    }
    EXPECT_EQ(client().js("return location.hash"),
              start.routes.empty() ? hash_before : json(start.routes.back()));

    // The facility keeps the one link as its current one and tells the page.
    const json facility_urls = start.by_facility ? json::array({start.args}) : json::array();
    EXPECT_EQ(seen["openUrls"], facility_urls);
    EXPECT_EQ(client().invoke("plugin:deep-link|get_current"),
              start.by_facility ? ok(json(start.args)) : current_before);
    // Every entry acknowledged, or none queued.
    EXPECT_EQ(client().invoke("pending_deep_links"), ok(json::array()));
  }
}

TEST_F(ClientPhase, MainThreadOverflowsAfterThePageLoaded) {
  // Started: the page loaded and talked to the shell (RealClient::start).
  struct sigaction action {};
  ASSERT_EQ(::sigaction(SIGSEGV, nullptr, &action), 0);
  Dl_info owner{};
  const bool named = ::dladdr(reinterpret_cast<void*>(action.sa_sigaction), &owner) != 0 &&
                     owner.dli_fname != nullptr;
  std::fprintf(
      stderr, "SIGSEGV handler of %s, %s\n",
      named ? std::filesystem::path(owner.dli_fname).filename().c_str() : "?",
      (action.sa_flags & SA_ONSTACK) != 0 ? "on the alternate stack" : "on the faulting stack");
  std::fflush(stderr);
  crash::testing::overflow_stack();
  ADD_FAILURE() << "the stack never ran out";
}

TEST_F(ClientPhase, CrashOfTheLastStartIsJournalled) {
  const json peeked = client().invoke("peek_native_crashes");
  ASSERT_TRUE(peeked.contains("ok") && peeked["ok"].is_object()) << peeked.dump();
  EXPECT_EQ(peeked["ok"]["lines"], json::array({"[ovshell panic]"})) << peeked.dump();
}

}  // namespace
}  // namespace ov::client_e2e

int main(int argc, char** argv) {
  // A second start is the program itself: its command line is not ours.
  if (ov::client_e2e::is_second_start()) ov::client_e2e::run_as_second_start();
  ::testing::InitGoogleTest(&argc, argv);
  // A phase runs its one test, whatever filter it inherited; the parent runs
  // every test but the phases.
  const std::string phase = ov::client_e2e::current_phase();
  const std::string suite = ov::client_e2e::kPhaseSuite;
  std::string filter = GTEST_FLAG_GET(filter);
  if (!phase.empty()) {
    filter = suite + "." + phase;
  } else {
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + suite + ".*";
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
