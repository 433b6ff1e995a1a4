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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/hand_off.h"
#include "src/credentials/credentials.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/services/session.h"
#include "tests/client_e2e/client_phase.h"
#include "tests/client_e2e/phase_runner.h"
#include "tests/client_e2e/real_client.h"
#include "tests/crash/overflow.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/gtk/road_traps.h"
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

// A client home under `home` for a phase that writes a session of this run
// beside an ordinary storage value of its own (the session and control
// variables).
std::map<std::string, std::string> session_home(const std::filesystem::path& home) {
  std::map<std::string, std::string> env = client_home(home);
  std::random_device random;
  env[kSessionVariable] =
      "ov-e2e-session-" + std::to_string(::getpid()) + "-" + std::to_string(random());
  env[kControlVariable] = "ov-e2e-control-" + std::to_string(random());
  return env;
}

TEST_F(ClientRestarts, TheSessionWrittenInAnyFormReachesTheKeyringOnlyNeverTheDisk) {
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  SessionEntryGoesAtEnd entry_goes;

  const std::filesystem::path home = work_.path() / "home";
  std::map<std::string, std::string> env = session_home(home);
  const std::string session = env[kSessionVariable];
  ASSERT_TRUE(run_phase(work_.path(), {"TheSessionsPropertyFormsStayOffTheDisk", {}, env}));
  EXPECT_EQ(stored_session(), session + "-last");
  // Nowhere in the client's folders, now that the client has ended either.
  EXPECT_TRUE(files_hold(home, env[kControlVariable]));
  EXPECT_FALSE(files_hold(home, session));
}

// The session written from the other documents of the main view (frames of
// every kind, windows the page opened) goes where the page's own does, the
// keyring, and never reaches WebKit's storage files; clearing the storage
// signs out, also from a frame, so neither a reload nor the next start
// signs the user in again.
TEST_F(ClientRestarts, TheSessionFromFramesAndWindowsStaysOffTheDiskAndClearingSignsOut) {
  OV_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(keyring_delete().ok());
  SessionEntryGoesAtEnd entry_goes;
  // The page's windows open only on a click, made on a screen of the test's own.
  gtk_test::PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";

  const std::filesystem::path home = work_.path() / "home";
  std::map<std::string, std::string> env = session_home(home);
  const std::string session = env[kSessionVariable];
  env["DISPLAY"] = display.name();
  ASSERT_TRUE(run_phase(work_.path(), {"TheSessionFromFramesAndWindowsStaysOffTheDisk", {}, env},
                        std::chrono::seconds(180)));
  EXPECT_EQ(stored_session(), std::nullopt);
  EXPECT_FALSE(files_hold(home, session));
  EXPECT_TRUE(run_phase(work_.path(), {"ClientAfterTheDeleteSeesNoSession", {}, env}));
  EXPECT_FALSE(files_hold(home, session));
}

// The connector vault's answers while another script of the page listens to
// every event of the window and the document: it hears none of them (no
// lease, no secret, no rejection), and the page gets every answer, the
// asynchronous ones too.
TEST_F(ClientRestarts, AnotherScriptOfThePageHearsNoAnswer) {
  OV_REQUIRE_SECRET_SERVICE();
  EXPECT_TRUE(
      run_phase(work_.path(),
                {"AnotherScriptOfThePageHearsNoAnswer", {}, client_home(work_.path() / "home")}));
}

// The connector vault used by the page while a later script of the page has
// set a trap on every lookup the calls' road could make (tests/gtk/
// road_traps.h): the script hears neither the lease nor the secret, so it
// has no lease to read the secret with.
TEST_F(ClientRestarts, ALaterScriptOfThePageHearsNoLeaseOnTheVaultsRoad) {
  OV_REQUIRE_SECRET_SERVICE();
  EXPECT_TRUE(run_phase(work_.path(), {"ALaterScriptOfThePageHearsNoLeaseOnTheVaultsRoad",
                                       {},
                                       client_home(work_.path() / "home")}));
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

TEST_F(ClientRestarts, ALinkFloodOnTheHandOffSocketLeavesThePageAnswering) {
  EXPECT_TRUE(run_phase(work_.path(),
                        {"RunningClientTakesALinkFlood", {}, client_home(work_.path() / "home")},
                        std::chrono::seconds(150)));
}

TEST_F(ClientRestarts, ASecondStartHandsItsCommandLineToTheRunningClient) {
  // The running client starts the second ones itself, and keeps running:
  // eight starts of a process each, hence a bound of its own.
  EXPECT_TRUE(run_phase(work_.path(),
                        {"RunningClientTakesSecondStarts", {}, client_home(work_.path() / "home")},
                        std::chrono::seconds(180)));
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

TEST_F(ClientPhase, TheSessionFromFramesAndWindowsStaysOffTheDisk) {
  const std::string session = phase_setting(kSessionVariable);
  const std::string control = phase_setting(kControlVariable);
  const json s = session;
  const json c = control;
  // Frames of the page's origin: one with an address of its own, a blank one
  // (written to at once, as its creator may) and a srcdoc one; each writes
  // the session and an ordinary key of its own beside it.
  EXPECT_EQ(client().js("const s = " + s.dump() + ", c = " + c.dump() +
                        ";"
                        "const frame = (setup) => new Promise((resolve) => {"
                        "  const f = document.createElement('iframe');"
                        "  f.onload = () => resolve(f.contentWindow);"
                        "  setup(f); document.body.appendChild(f); });"
                        "const framed = await frame((f) => { f.src = '/index.html'; });"
                        "framed.localStorage.setItem('ov.session', s + '-frame');"
                        "framed.localStorage.setItem('ov.e2e.frame', c + '-frame');"
                        "const blank = document.createElement('iframe');"
                        "document.body.appendChild(blank);"
                        "blank.contentWindow.localStorage['ov.session'] = s + '-blank';"
                        "blank.contentWindow.localStorage.setItem('ov.e2e.blank', c + '-blank');"
                        "const srcdoc = await frame((f) => { f.srcdoc = '<p>srcdoc</p>'; });"
                        "srcdoc.localStorage.setItem('ov.session', s + '-srcdoc');"
                        "window.e2eFrames = [framed, blank.contentWindow, srcdoc];"
                        "await window.__ovFlushSessionStorage();"
                        "return window.e2eFrames.map((w) => w.localStorage.getItem('ov.session'))"
                        "  .concat([localStorage.getItem('ov.session')]);"),
            json::array({session + "-srcdoc", session + "-srcdoc", session + "-srcdoc",
                         session + "-srcdoc"}));
  EXPECT_EQ(stored_session(), session + "-srcdoc");

  // Windows the page opens (on a click, as WebKit lets a page open one): the
  // first keeps its opener and writes for the page; the second, cut loose
  // from it as the bridge opens external addresses, keeps what it is given
  // in its own memory.
  ASSERT_EQ(
      client().js("const s = " + s.dump() + ", c = " + c.dump() +
                  ";"
                  "document.body.insertAdjacentHTML('beforeend',"
                  "  '<button id=\"e2e-open\" style=\"position:fixed;left:20px;top:20px;"
                  "width:200px;height:80px\">open</button>');"
                  "window.e2eWindows = [];"
                  "document.getElementById('e2e-open').addEventListener('click', () => {"
                  "  const w = window.open('about:blank');"
                  "  if (!w) return;"
                  "  if (window.e2eWindows.length === 0) {"
                  "    w.localStorage.setItem('ov.session', s + '-popup');"
                  "    w.localStorage.setItem('ov.e2e.popup', c + '-popup');"
                  "  } else {"
                  "    w.opener = null;"
                  "    w.localStorage.setItem('ov.session', s + '-cut');"
                  "  }"
                  "  window.e2eWindows.push(w);"
                  "});"
                  "const r = document.getElementById('e2e-open').getBoundingClientRect();"
                  "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)};"),
      json({{"x", 120}, {"y", 60}}));
  shell::Window* main = client().app().window("main");
  ASSERT_NE(main, nullptr);
  for (std::size_t opened = 1; opened <= 2; ++opened) {
    auto at = main->inner_position();
    ASSERT_TRUE(at.ok());
    ASSERT_TRUE(gtk_test::click_at(at->x + 120, at->y + 60));
    ASSERT_TRUE(gtk_test::pump_until([&] {
      return client().js("return window.e2eWindows.length") == opened;
    })) << "window "
        << opened << " did not open";
  }
  EXPECT_EQ(client().js("await window.__ovFlushSessionStorage();"
                        "return [localStorage.getItem('ov.session'),"
                        "  window.e2eWindows.map((w) => w.localStorage.getItem('ov.session'))];"),
            json::array({session + "-popup", json::array({session + "-popup", session + "-cut"})}));
  EXPECT_EQ(stored_session(), session + "-popup");

  // WebKit writes page storage out on its own schedule: once the ordinary
  // keys are in the files, anything the session writes had left would be too.
  const std::filesystem::path data = phase_setting("XDG_DATA_HOME");
  for (const char* where : {"-frame", "-blank", "-popup"}) {
    ASSERT_TRUE(gtk_test::pump_until([&] { return files_hold(data, control + where); },
                                     std::chrono::seconds(60)))
        << "the page's storage never reached the disk (" << where << ")";
  }
  EXPECT_FALSE(files_hold(data, session));

  // Clearing the storage signs out, in the page and from a frame: the next
  // document starts without the session.
  struct Clear {
    const char* where;
    const char* script;
  };
  const Clear clears[] = {
      {"the page", "localStorage.clear();"},
      {"a frame", "window.e2eFrames[0].localStorage.clear();"},
  };
  for (const Clear& clear : clears) {
    SCOPED_TRACE(clear.where);
    EXPECT_EQ(
        client().js("window.e2eFrames[2].localStorage.setItem('ov.session', " +
                    json(session + "-again").dump() +
                    ");"
                    "await window.__ovFlushSessionStorage();" +
                    clear.script +
                    "await window.__ovFlushSessionStorage();"
                    "return [localStorage.getItem('ov.session'), Object.keys(localStorage)];"),
        json::array({nullptr, json::array()}));
    EXPECT_EQ(stored_session(), std::nullopt);
  }
  ASSERT_TRUE(client().reload()) << "no new main document with its bridge";
  EXPECT_EQ(session_key(), nullptr);
  EXPECT_FALSE(files_hold(data, session));
}

TEST_F(ClientPhase, AnotherScriptOfThePageHearsNoAnswer) {
  const json scope = "client-e2e." + std::to_string(::getpid());
  const json seen = client().js(
      "const heard = [];"
      "const names = ['ovshell-ipc:request', 'ovshell-ipc:response', 'ovshell-ipc:event',"
      "  'ovshell-ipc:ready', 'ovshell-ipc:port', 'ovshell-ipc:hello', 'message'];"
      "for (const target of [window, document]) for (const name of names) {"
      "  target.addEventListener(name, (e) => heard.push([name, String(e.detail), String(e.data)]),"
      "    true);"
      "}"
      "const vault = window.__ovTakeConnectorSecretVault();"
      "const lease = await vault.claim(" +
      scope.dump() +
      ");"
      "await vault.write(lease, 'token', btoa('ov-e2e-vault-secret'));"
      "const read = await vault.read(lease, 'token');"
      "let refused = null;"
      "try { await vault.read('lease.' + '0'.repeat(48), 'token'); } catch (e) { refused = e; }"
      "let finished = null;"
      "try {"
      "  await window.__OVSHELL__.core.invoke('voice_transcription_finish', {sessionId: 'none'});"
      "} catch (e) { finished = e; }"
      "await vault.wipe(lease);"
      "return {lease: /^lease\\.[0-9a-f]{48}$/.test(lease), read: atob(read),"
      "  refused: typeof refused, finished, heard};");
  EXPECT_EQ(seen, json({{"lease", true},
                        {"read", "ov-e2e-vault-secret"},
                        {"refused", "string"},
                        {"finished", "VOICE_TRANSCRIPTION_SESSION_INVALID"},
                        {"heard", json::array()}}))
      << seen.dump();
  // The commands answered through the dispatcher (the asynchronous one from its task).
  EXPECT_EQ(client().answered("voice_transcription_finish").size(), 1u);
}

TEST_F(ClientPhase, ALaterScriptOfThePageHearsNoLeaseOnTheVaultsRoad) {
  const json scope = "client-e2e-traps." + std::to_string(::getpid());
  const json seen = client().js(
      "const vault = window.__ovTakeConnectorSecretVault();"
      "const value = btoa('ov-e2e-trapped-secret');"
      "const got = Object.create(null);"
      "const PagePromise = Promise;"
      "const tick = () => new PagePromise((resolve) => setTimeout(resolve, 0));" +
      std::string(gtk_test::kRoadTraps) +
      "try {"
      "  got.lease = await vault.claim(" +
      scope.dump() +
      ");"
      "  await vault.write(got.lease, 'token', value);"
      "  got.read = await vault.read(got.lease, 'token');"
      "  traps.probe();"
      "  await tick();"
      "} finally {"
      "  traps.restore();"
      "}"
      "const notes = traps.notes().join('\\n');"
      // What the script would do with a lease it heard.
      "const stolen = [];"
      "for (const lease of notes.match(/lease\\.[0-9a-f]{48}/g) || []) {"
      "  try { stolen.push(await window.__OVSHELL__.core.invoke('connector_vault_read',"
      "      {lease, name: 'token'})); } catch (e) { stolen.push(String(e)); }"
      "}"
      "await vault.wipe(got.lease);"
      "await vault.release(got.lease);"
      "return {lease: /^lease\\.[0-9a-f]{48}$/.test(got.lease), read: got.read === value,"
      "  leaseHeard: notes.includes(got.lease), secretHeard: notes.includes(value), stolen,"
      "  probed: notes.includes('ov-probe-setter') && notes.includes('ov-probe-promise')};");
  EXPECT_EQ(seen, json({{"lease", true},
                        {"read", true},
                        {"leaseHeard", false},
                        {"secretHeard", false},
                        {"stolen", json::array()},
                        {"probed", true}}))
      << seen.dump();
}

TEST_F(ClientPhase, RunningClientTakesSecondStarts) {
  struct SecondStart {
    std::vector<std::string> args;    // after the program path
    std::vector<std::string> routes;  // the navigations the main page gets, in order
    bool by_facility;                 // the deep-link facility takes the start's one link
    std::string folder = {};          // where it starts, under `logs`; empty: here
  };
  std::string bars = "orvella://chat/1";
  for (int i = 0; i < 40; ++i) bars += "|x";
  const std::string bars_route = "#/chat/" + bars.substr(std::strlen("orvella://chat/"));
  const SecondStart starts[] = {
      // Only the main window comes forward; nothing is queued.
      {{}, {}, false},
      // One link of our schemes: once through the facility's event, once directly.
      {{"orvella://chat/42/message/7"}, {"#/chat/42/message/7", "#/chat/42/message/7"}, true},
      // Two links: only the direct call, each once, in command-line order.
      {{"orvella://chat/1", "OVPAY://invoice/9"}, {"#/chat/1", "#/pay/invoice/9"}, false},
      // Every argument arrives whole, whatever "|" it holds: two links in one
      // are one link, which is no route; a "|" inside a route stays in it,
      // also forty of them.
      {{"orvella://chat/42|orvella://join/EVILCODE"}, {}, true},
      {{"orvella://chat/a|b"}, {"#/chat/a|b", "#/chat/a|b"}, true},
      {{bars}, {bars_route, bars_route}, true},
      // The working folder is no argument, whatever its name.
      {{}, {}, false, "x|orvella:/chat/mallory"},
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
    const std::filesystem::path folder =
        start.folder.empty() ? std::filesystem::path() : logs.path() / start.folder;
    if (!folder.empty()) std::filesystem::create_directories(folder);
    ASSERT_TRUE(run_second_start(
        logs.path() / ("second-start-" + std::to_string(++n) + ".log"), start.args,
        [] { gtk_test::pump_for(std::chrono::milliseconds(20)); }, folder));
    EXPECT_TRUE(gtk_test::pump_until(visible)) << "the main window did not come forward";

    // The page acknowledges each event it gets; the facility's event for a
    // start's one link comes on a way of its own, so it is waited for too.
    std::vector<TappedCall> acks;
    const std::size_t facility_events = start.by_facility ? 1 : 0;
    gtk_test::pump_until([&] {
      acks.clear();
      const auto calls = client().calls();
      for (std::size_t i = calls_before; i < calls.size(); ++i) {
        if (calls[i].command == "ack_pending_deep_link" && calls[i].outcome) {
          acks.push_back(calls[i]);
        }
      }
      if (acks.size() < start.routes.size()) return false;
      const json events = client().js("return window.__ovE2eSeen.openUrls.length");
      return events.is_number() && events.get<std::size_t>() >= facility_events;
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

// The running client's hand-off socket, in the runtime folder of its home.
std::filesystem::path hand_off_socket() {
  return std::filesystem::path(phase_setting("XDG_RUNTIME_DIR")) / "app.orvella.desktop-sim";
}

// Hands each message to the running client at once, over a connection of its
// own, as any process of this user can; returns once the client has read or
// dropped every one (it closes its end), the loop turning meanwhile.
void hand_over_all_at_once(const std::vector<std::string>& messages) {
  std::atomic<std::size_t> done = 0;
  std::vector<std::thread> senders;
  const std::string path = hand_off_socket().string();
  for (const std::string& message : messages) {
    senders.emplace_back([&done, &message, &path] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < message.size()) {
          const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
      }
      if (fd >= 0) ::close(fd);
      ++done;
    });
  }
  EXPECT_TRUE(
      gtk_test::pump_until([&] { return done == messages.size(); }, std::chrono::seconds(60)));
  for (auto& sender : senders) sender.join();
}

// A hand-off message as a second start sends it (platform/gtk/hand_off.h):
// the working folder, the program path and the links.
std::string hand_off_message(const std::vector<std::string>& links) {
  std::vector<std::string> args = {"/usr/bin/orvella-desktop"};
  args.insert(args.end(), links.begin(), links.end());
  auto message = gtk::hand_off_message(gtk::HandOff{"/home/someone", std::move(args)});
  EXPECT_TRUE(message) << message.error();
  return message ? *message : std::string();
}

TEST_F(ClientPhase, RunningClientTakesALinkFlood) {
  using Clock = std::chrono::steady_clock;
  client().js(
      "window.__ovFlood = [];"
      "await window.__OVSHELL__.event.listen('ov://navigate',"
      "  (e) => window.__ovFlood.push(e.payload));");
  const auto navigations = [&] { return client().js("return window.__ovFlood"); };
  // A command of the page, answered within a generous deadline.
  const auto page_answers = [&](const char* after) {
    const auto start = Clock::now();
    auto version = gtk_test::run_js(client().app(), "main",
                                    "return await window.__OVSHELL__.core.invoke('app_version')",
                                    std::chrono::seconds(60));
    EXPECT_TRUE(version) << "no answer after " << after;
    std::fprintf(stderr, "the page answered %.3f s after %s\n",
                 std::chrono::duration<double>(Clock::now() - start).count(), after);
  };
  PendingDeepLinks& queue = client().app().state<PendingDeepLinks>();

  // Three rounds of eight messages of 1 MiB of links each, at once: far more
  // than a person starts the client with, so none is looked at.
  std::vector<std::string> links;
  for (std::size_t bytes = 0; bytes < (1 << 20) - 128; bytes += links.back().size() + 1)
    links.push_back("orvella://chat/" + std::to_string(links.size()));
  const std::vector<std::string> large(8, hand_off_message(links));
  auto start = Clock::now();
  for (int round = 0; round < 3; ++round) hand_over_all_at_once(large);
  std::fprintf(stderr, "24 messages of %zu links read in %.3f s\n", links.size(),
               std::chrono::duration<double>(Clock::now() - start).count());
  page_answers("the large messages");
  EXPECT_EQ(navigations(), json::array());
  EXPECT_TRUE(pending_deep_link_entries(queue).empty());

  // Then three rounds of eight starts of 32 links each, taken, while the
  // page's acknowledgements are slow to come: 768 routes, of which the page
  // gets the first 32 now, and, as its acknowledgements come, the 32 the
  // queue still holds.
  client().hold("ack_pending_deep_link");
  int next = 0;
  start = Clock::now();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> starts;
    for (int start_index = 0; start_index < 8; ++start_index) {
      std::vector<std::string> mine;
      for (int i = 0; i < 32; ++i) mine.push_back("orvella://chat/" + std::to_string(++next));
      starts.push_back(hand_off_message(mine));
    }
    hand_over_all_at_once(starts);
  }
  std::fprintf(stderr, "24 starts of 32 links read in %.3f s\n",
               std::chrono::duration<double>(Clock::now() - start).count());
  page_answers("the starts");
  EXPECT_TRUE(gtk_test::pump_until([&] { return navigations().size() == 32; }));
  EXPECT_EQ(pending_deep_link_entries(queue).size(), 32u);

  client().release();
  EXPECT_TRUE(gtk_test::pump_until([&] {
    return pending_deep_link_entries(queue).empty() && navigations().size() >= 64;
  })) << navigations().size();
  page_answers("the acknowledgements");
  const json seen = navigations();
  ASSERT_EQ(seen.size(), 64u);
  // Those that went out first and the newest 32, each once, in order; the
  // page ends at the newest.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::uint64_t expected = i < 32 ? i + 1 : 768 - 63 + i;
    EXPECT_EQ(id_number(seen[i]), expected) << seen[i];
  }
  EXPECT_EQ(client().js("return location.hash"), seen.back()["hash"]);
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
