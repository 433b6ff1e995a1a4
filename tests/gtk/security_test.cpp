// What a hostile page or frame can do to the GTK backend, tried for real:
// real WebKitGTK web views under Xvfb, pages served by the shell's own
// scheme, clicks through the X server, a recording stand-in for the user's
// browser (`xdg-open`) and an HTTP server of the test's own on loopback
// port 80, which the http form of the shell's name reaches on this port.
// One application for the whole binary (GTK is initialised once per
// process); the tests pump its main loop themselves.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/internal.h"
#include "platform/xdg/download_names.h"
#include "tests/gtk/road_traps.h"
#include "tests/gtk/support.h"

namespace {

using ov::gtk_test::pump_until;
using ov::gtk_test::run_js;
using ov::shell::Json;

// The commands that reached the application's handler.
std::mutex g_handled_mutex;
std::vector<std::string> g_handled;

bool test_handler(ov::shell::App& app, ov::shell::Invocation& call) {
  {
    std::lock_guard lock(g_handled_mutex);
    g_handled.push_back(call.command);
  }
  if (call.command == "echo") {
    call.responder.resolve(std::get<Json>(call.payload));
    return true;
  }
  if (call.command == "caller") {
    call.responder.resolve(Json{{"label", call.webview_label}, {"origin", call.origin}});
    return true;
  }
  // Answers from a task worker, after the handler has returned.
  if (call.command == "later") {
    app.tasks().spawn(
        [responder = std::move(call.responder), args = std::get<Json>(call.payload)]() mutable {
          responder.resolve(Json{{"later", args}});
        });
    return true;
  }
  if (call.command == "refuse") {
    call.responder.reject("refused: " + std::get<Json>(call.payload).dump());
    return true;
  }
  // A call's bytes, answered as text.
  if (call.command == "bytes") {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
    if (bytes == nullptr) {
      call.responder.reject("no bytes");
    } else {
      call.responder.resolve(Json(std::string(bytes->begin(), bytes->end())));
    }
    return true;
  }
  return false;
}

std::vector<std::string> handled() {
  std::lock_guard lock(g_handled_mutex);
  return g_handled;
}

class SecurityEnvironment : public ::testing::Environment {
 public:
  static ov::shell::App* app() { return app_.get(); }
  static ov::gtk_test::RecordingBrowser* browser() { return browser_.get(); }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    // Clicks land where the test aims only on a screen of its own.
    display_ = std::make_unique<ov::gtk_test::PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_->name().c_str(), 1);
    browser_ = std::make_unique<ov::gtk_test::RecordingBrowser>();
    home_ = std::make_unique<ov::gtk_test::ClientHome>();
    // The user's home and download folder are the test's own.
    setenv("HOME", home_->path().c_str(), 1);
    std::filesystem::create_directories(home_->path() / "config");
    std::ofstream(home_->path() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    ov::gtk_test::ActivationTime::install();
    ov::shell::AppBuilder builder;
    builder.invoke_handler = test_handler;
    auto built = ov::gtk::build_app(std::move(builder), ov::gtk_test::test_context());
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    ov::shell::WindowConfig main;
    main.label = "main";
    main.title = "Security test";
    main.inner_size = {640, 480};
    main.centered = true;
    main.downloads = true;
    ASSERT_TRUE(app_->create_window(main));
    ASSERT_TRUE(ov::gtk_test::wait_for_page(*app_, "main")) << "the main page did not load";
  }

  void TearDown() override {
    app_.reset();
    browser_.reset();
    home_.reset();
    display_.reset();
  }

 private:
  static inline std::unique_ptr<ov::gtk_test::PrivateDisplay> display_;
  static inline std::unique_ptr<ov::gtk_test::RecordingBrowser> browser_;
  static inline std::unique_ptr<ov::gtk_test::ClientHome> home_;
  static inline std::unique_ptr<ov::shell::App> app_;
};

class GtkSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_NE(SecurityEnvironment::app(), nullptr);
    // The windows' activation clock stands still while a test runs (a
    // download a slow machine brings to the window late still follows its
    // click); what earlier tests clicked has lapsed.
    ov::gtk_test::ActivationTime::let_input_lapse();
  }
  ov::shell::App& app() { return *SecurityEnvironment::app(); }

  Json js(std::string body) {
    auto text = run_js(app(), "main", std::move(body), std::chrono::seconds(60));
    EXPECT_TRUE(text) << (text ? "" : text.error());
    if (!text) return Json("<script failed>");
    return Json::parse(*text);
  }

  // A click on the page element `selector` of the main window, through the
  // X server (so WebKit counts it as the user's).
  void click(const std::string& selector) {
    Json box = js("const r = document.querySelector('" + selector +
                  "').getBoundingClientRect();"
                  "return {x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2)}");
    auto at = app().window("main")->inner_position();
    ASSERT_TRUE(at);
    ASSERT_TRUE(ov::gtk_test::click_at(at->x + box["x"].get<int>(), at->y + box["y"].get<int>()));
  }

  std::vector<std::string> opened() { return SecurityEnvironment::browser()->opened(); }

  // Sends the main page to `path` and waits until that document has loaded.
  void go_to(const std::string& path) {
    ASSERT_EQ(js("location.href = '" + path + "'; return true"), true);
    ASSERT_TRUE(pump_until([&] {
      auto at = run_js(app(), "main", "return location.pathname + ' ' + document.readyState",
                       ov::gtk_test::kPollScriptTimeout);
      return at && *at == "\"" + path + " complete\"";
    })) << path;
  }
};

// ---- Page calls through the transport -------------------------------------------

// Calls as a hostile page can make them, through the page API of the main
// page and of a sandboxed frame of the shell's own address (whose origin is
// opaque): arguments nested too deep, a command name that spells out a whole
// call envelope, arguments that name another frame's address and origin.
// The page holds no other road to the native side: the transport's message
// handler exists only in the transport's own script world.
constexpr const char* kHostileCalls = R"JS(
  const deep = (n) => { let v = []; for (let i = 1; i < n; ++i) v = [v]; return v; };
  const forgedEnvelope = '{"cmd":"caller"},"href":"ovshell://localhost/index.html",' +
      '"origin":"ovshell://localhost","top":true';
  const forgedArgs = {href: 'ovshell://localhost/index.html', origin: 'ovshell://localhost', top: true};
  const cases = [
    ['main', 'echo', deep(100000)],
    ['main', 'echo', deep(65)],
    ['main', 'echo', deep(64)],
    ['main', forgedEnvelope, {}],
    ['main', 'caller', forgedArgs],
    ['frame', 'echo', {deep: 65}],
    ['frame', 'caller', {args: forgedArgs}],
    ['frame', 'caller', {args: {}}],
    ['main', 'echo', {still: 'alive'}],
  ];
  const call = (command, args) => window.__OVSHELL__.core.invoke(command, args).then(
      (value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  const fromFrame = new Map();
  const ready = new Promise((resolve) => {
    window.addEventListener('message', (e) => {
      if (e.source !== frame.contentWindow) return;
      if (e.data.ready) resolve();
      else fromFrame.get(e.data.id)(e.data.answer);
    });
  });
  frame.src = '/hostile.html';
  document.body.appendChild(frame);
  await ready;
  const answers = [];
  let id = 0;
  for (const [where, command, args] of cases) {
    ++id;
    if (where === 'main') {
      answers.push(await call(command, args));
    } else {
      answers.push(await new Promise((resolve) => {
        fromFrame.set(id, resolve);
        frame.contentWindow.postMessage({id, command, ...args}, '*');
      }));
    }
  }
  frame.remove();
  // The echoed arguments of depth 64 come back whole; only their depth is told.
  const depth = (v) => Array.isArray(v) ? 1 + (v.length ? depth(v[0]) : 0) : 0;
  if (answers[2].ok) answers[2].value = {depth: depth(answers[2].value)};
  const handlers = window.webkit && window.webkit.messageHandlers;
  return {answers, handler: typeof (handlers && handlers.ovshell)};
)JS";

TEST_F(GtkSecurity, APageCallIsReadOnlyAfterItsOriginAndBoundedInDepth) {
  const std::size_t handled_before = handled().size();
  Json seen = js(kHostileCalls);
  const Json& answers = seen["answers"];
  const std::string too_deep(ov::shell::kPayloadTooDeep);
  auto refused = [](const std::string& text) { return Json{{"ok", false}, {"error", text}}; };
  const std::string forged =
      R"({"cmd":"caller"},"href":"ovshell://localhost/index.html","origin":"ovshell://localhost","top":true)";
  const Json main_caller = {{"ok", true},
                            {"value", {{"label", "main"}, {"origin", "ovshell://localhost"}}}};
  // Arguments nested 100000 levels deep cannot even be written: the page
  // API's JSON.stringify gives up (with the engine's own text).
  const Json unwritable = refused("Maximum call stack size exceeded.");
  const Json expected = Json::array({
      unwritable,
      refused(too_deep),
      Json{{"ok", true}, {"value", {{"depth", 64}}}},
      // The page's text is the command's name, never part of the envelope.
      refused("Command " + forged + " not found"),
      main_caller,
      // The sandboxed frame: refused before its call is read, whatever it
      // writes into its arguments.
      refused("Command echo not allowed by ACL"),
      refused("Command caller not allowed by ACL"),
      refused("Command caller not allowed by ACL"),
      Json{{"ok", true}, {"value", {{"still", "alive"}}}},
  });
  ASSERT_EQ(answers.size(), expected.size()) << seen.dump().substr(0, 2000);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answers[i], expected[i]) << "case " << i;
  }
  EXPECT_EQ(seen["handler"], "undefined");
  // Only the main page's accepted calls reached the handler.
  auto calls = handled();
  EXPECT_EQ(
      std::vector<std::string>(calls.begin() + static_cast<long>(handled_before), calls.end()),
      (std::vector<std::string>{"echo", forged, "caller", "echo"}));
}

// The page's own calls and events while a hostile script of the page (the
// first of its scripts, tests/gtk/pages/spy.js) listens on every road and has
// replaced the built-ins an answer could pass through: the caller gets its
// answer (at once, from a worker later, a rejection; in the page and in a
// frame that has such a script too) and its event, and the script notes
// nothing of them. It also asked the transport for its port, and got none.
TEST_F(GtkSecurity, NoOtherScriptOfThePageHearsAnAnswerOrAnEvent) {
  go_to("/spy.html");
  Json seen = js(R"JS(
    const api = window.__OVSHELL__;
    const secret = (n) => 'ov-secret-' + n;
    window.heard = [];
    await api.event.listen('ov://secret', (e) => { window.heard[window.heard.length] = e.payload; });
    const answers = {};
    answers.now = await api.core.invoke('echo', {secret: secret(1)});
    answers.later = await api.core.invoke('later', {secret: secret(2)});
    try {
      await api.core.invoke('refuse', {secret: secret(3)});
    } catch (error) {
      answers.refused = error;
    }
    const frame = document.createElement('iframe');
    await new Promise((resolve) => {
      frame.onload = resolve;
      frame.src = '/spy.html';
      document.body.appendChild(frame);
    });
    window.spyFrame = frame;
    answers.frame = await frame.contentWindow.__OVSHELL__.core.invoke('later', {secret: secret(4)});
    return answers;
  )JS");
  EXPECT_EQ(seen, (Json{{"now", {{"secret", "ov-secret-1"}}},
                        {"later", {{"later", {{"secret", "ov-secret-2"}}}}},
                        {"refused", R"(refused: {"secret":"ov-secret-3"})"},
                        {"frame", {{"later", {{"secret", "ov-secret-4"}}}}}}));
  ASSERT_TRUE(app().emit_to("main", "ov://secret", Json{{"secret", "ov-secret-5"}}));
  ASSERT_TRUE(pump_until([&] {
    auto heard = run_js(app(), "main", "return window.heard.length");
    return heard && *heard == "1";
  }));
  EXPECT_EQ(js("return window.heard"), Json::array({{{"secret", "ov-secret-5"}}}));
  Json spied =
      js("return [JSON.stringify(window.spied),"
         " JSON.stringify(window.spyFrame.contentWindow.spied)]");
  ASSERT_TRUE(spied.is_array() && spied.size() == 2) << spied.dump();
  for (const Json& notes : spied) {
    const std::string text = notes.get<std::string>();
    EXPECT_EQ(text.find("ov-secret-"), std::string::npos) << text.substr(0, 4000);
    EXPECT_EQ(text.find(R"("ports":1)"), std::string::npos) << text.substr(0, 4000);
    // The script did run, and did replace the built-ins.
    EXPECT_NE(text.find("EventTarget.dispatchEvent"), std::string::npos) << text.substr(0, 4000);
  }
  go_to("/index.html");
}

// The page's own calls while a later script of the page has set a trap on
// every lookup their road could make on objects the page can change
// (tests/gtk/road_traps.h), and has tried to replace the page API's members
// with its own: the arguments and the answers, as objects,
// arrays, texts and bytes, at once, from a worker and as a rejection,
// awaited and through then and catch; an event, one heard once, and the
// end of listening. The page gets every answer and event; the traps note
// none of them (and each kind did note its own probe).
constexpr const char* kTrappedCalls = R"JS(
  const api = window.__OVSHELL__;
  const secret = (n) => 'ov-secret-' + n;
  // The page's own tools, taken before the later script ran.
  const encode = (text) => new TextEncoder().encode(text);
  const bufferOf = Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), 'buffer').get;
  const apply = Reflect.apply;
  const PagePromise = Promise;
  const got = Object.create(null);
  const heard = Object.create(null);
  const tick = () => new PagePromise((resolve) => setTimeout(resolve, 0));
  // The later script also tries to put its own members in the page API.
  const realCore = api.core;
  const realEvent = api.event;
  try {
    api.core = {invoke: (command, args) => realCore.invoke(command, args)};
  } catch (_) {
  }
  try {
    Object.defineProperty(api, 'event', {value: Object.assign({}, realEvent)});
  } catch (_) {
  }
  got.fixed = api.core === realCore && api.event === realEvent;
)JS";

constexpr const char* kTrappedCallsRun = R"JS(
  try {
    got.object = await api.core.invoke('echo', {secret: secret(1), nested: {list: [secret(2)]}});
    got.array = await api.core.invoke('echo', [secret(3), {secret: secret(4)}]);
    got.text = await api.core.invoke('echo', secret(5));
    got.later = await api.core.invoke('later', {secret: secret(6)});
    try {
      await api.core.invoke('refuse', {secret: secret(7)});
    } catch (error) {
      got.refused = error;
    }
    const bytes = encode(secret(8));
    got.bytes = await api.core.invoke('bytes', bytes);
    got.buffer = await api.core.invoke('bytes', apply(bufferOf, encode(secret(9)), []));
    got.view = await api.core.invoke('bytes', new DataView(apply(bufferOf, encode(secret(10)), [])));
    await new PagePromise((resolve) => {
      api.core.invoke('echo', {secret: secret(11)}).then((value) => {
        got.then = value;
        resolve();
      });
    });
    await new PagePromise((resolve) => {
      api.core.invoke('refuse', {secret: secret(12)}).catch((error) => {
        got.caught = error;
        resolve();
      });
    });
    const stop = await api.event.listen('ov://secret', (e) => { heard.event = e.payload; });
    await api.event.emit('ov://secret', {secret: secret(13)});
    for (let i = 0; i < 200 && heard.event === undefined; ++i) await tick();
    const stopOnce = await api.event.once('ov://secret-once', (e) => { heard.once = e.payload; });
    await api.event.emitTo('main', 'ov://secret-once', {secret: secret(14)});
    for (let i = 0; i < 200 && heard.once === undefined; ++i) await tick();
    got.unlisten = await stop();
    got.unlistenOnce = await stopOnce();
    got.joined = await api.path.join(secret(15), 'b');
    got.heard = heard;
    traps.probe();
    await tick();
  } finally {
    traps.restore();
  }
  return {got, notes: traps.notes()};
)JS";

TEST_F(GtkSecurity, ALaterScriptOfThePageHearsNothingOnTheRoadOfACall) {
  Json seen = js(std::string(kTrappedCalls) + ov::gtk_test::kRoadTraps + kTrappedCallsRun);
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  const Json& got = seen["got"];
  EXPECT_EQ(got["fixed"], true);
  EXPECT_EQ(got["object"],
            (Json{{"secret", "ov-secret-1"}, {"nested", {{"list", {"ov-secret-2"}}}}}));
  EXPECT_EQ(got["array"], (Json{"ov-secret-3", {{"secret", "ov-secret-4"}}}));
  EXPECT_EQ(got["text"], "ov-secret-5");
  EXPECT_EQ(got["later"], (Json{{"later", {{"secret", "ov-secret-6"}}}}));
  EXPECT_EQ(got["refused"], R"(refused: {"secret":"ov-secret-7"})");
  EXPECT_EQ(got["bytes"], "ov-secret-8");
  EXPECT_EQ(got["buffer"], "ov-secret-9");
  EXPECT_EQ(got["view"], "ov-secret-10");
  EXPECT_EQ(got["then"], (Json{{"secret", "ov-secret-11"}}));
  EXPECT_EQ(got["caught"], R"(refused: {"secret":"ov-secret-12"})");
  EXPECT_EQ(got["heard"], (Json{{"event", {{"secret", "ov-secret-13"}}},
                                {"once", {{"secret", "ov-secret-14"}}}}));
  EXPECT_EQ(got["unlisten"], nullptr);
  EXPECT_EQ(got["unlistenOnce"], nullptr);
  EXPECT_EQ(got["joined"], "ov-secret-15/b");
  ASSERT_TRUE(seen["notes"].is_array()) << seen.dump().substr(0, 2000);
  std::string leaks;
  for (const Json& note : seen["notes"]) {
    const std::string text = note.get<std::string>();
    if (text.find("ov-secret-") != std::string::npos) leaks += text.substr(0, 300) + "\n";
  }
  EXPECT_EQ(leaks, "");
  const std::string all = seen["notes"].dump();
  for (const char* probe :
       {"ov-probe-setter", "ov-probe-getter", "ov-probe-toJSON", "ov-probe-toPrimitive",
        "ov-probe-promise", "ov-probe-call", "ov-probe-array", "ov-probe-bytes", "ov-probe-btoa"}) {
    EXPECT_NE(all.find(probe), std::string::npos) << probe << " was not noted";
  }
}

// A frame of the shell's own address whose initial blank window a script of
// the page prepared before the frame's document began (WebKit keeps that
// window for the frame's first document of the same origin): a fake
// `__OVSHELL__` assigned, defined as a getter, or defined unchangeable. Then
// the script asks the frame's transport for its port, as the page API
// would. The port goes to the frame's page API only, which replaces the
// fake wherever the page left it replaceable.
TEST_F(GtkSecurity, AFramesPortReachesOnlyItsOwnPageApiWhateverWasPlantedInItsWindow) {
  Json seen = js(R"JS(
    const out = [];
    for (const how of ['nothing', 'assigned', 'getter', 'unchangeable']) {
      const frame = document.createElement('iframe');
      frame.src = '/frame.html';
      document.body.appendChild(frame);
      const w = frame.contentWindow;
      const fake = {core: {invoke: () => Promise.resolve('fake')}};
      if (how === 'assigned') w.__OVSHELL__ = fake;
      if (how === 'getter') Object.defineProperty(w, '__OVSHELL__', {get: () => fake, configurable: true});
      if (how === 'unchangeable') Object.defineProperty(w, '__OVSHELL__', {value: fake});
      await new Promise((resolve) => { frame.onload = resolve; });
      const d = frame.contentDocument;
      let taken = null;
      d.addEventListener('ovshell-ipc:port', (e) => {
        if (e.ports.length === 1) {
          taken = e.ports[0];
          e.preventDefault();
        }
      }, true);
      d.dispatchEvent(new Event('ovshell-ipc:hello'));
      let stolen = null;
      if (taken !== null) {
        stolen = await new Promise((resolve) => {
          taken.onmessage = (e) => resolve(e.data[2]);
          taken.postMessage([1, JSON.stringify({cmd: 'caller', args: {}})]);
        });
      }
      const api = frame.contentWindow.__OVSHELL__;
      const own = api === fake ? 'the fake' : await api.core.invoke('caller', {});
      out.push({how, stolen, own});
      frame.remove();
    }
    return out;
  )JS");
  const Json caller = {{"label", "main"}, {"origin", "ovshell://localhost"}};
  EXPECT_EQ(seen, (Json{{{"how", "nothing"}, {"stolen", nullptr}, {"own", caller}},
                        {{"how", "assigned"}, {"stolen", nullptr}, {"own", caller}},
                        {{"how", "getter"}, {"stolen", nullptr}, {"own", caller}},
                        // A global the page made unchangeable stays; the
                        // port still goes to no one else.
                        {{"how", "unchangeable"}, {"stolen", nullptr}, {"own", "the fake"}}}))
      << seen.dump();
}

// ---- The scheme's answers ------------------------------------------------------------

TEST_F(GtkSecurity, EveryAnswerOfTheShellOriginCarriesThePolicy) {
  // Each answer shown in a frame of the main page, into which the page then
  // puts an inline script and calls the frame's eval and Function.
  Json seen = js(R"JS(
    const out = [];
    for (const path of ['/missing', '/nested/missing.html', '/app.js', '/frame.html']) {
      const answer = await fetch(path);
      const frame = document.createElement('iframe');
      await new Promise((resolve) => { frame.onload = resolve; frame.src = path; document.body.appendChild(frame); });
      const w = frame.contentWindow, d = frame.contentDocument;
      let evaluated = false, constructed = false;
      try { evaluated = w.eval('1 + 1') === 2; } catch (_) {}
      try { constructed = new w.Function('return 2')() === 2; } catch (_) {}
      window.inlineRan = false;
      const script = d.createElement('script');
      script.textContent = 'parent.inlineRan = true';
      (d.body || d.documentElement).appendChild(script);
      out.push({path, status: answer.status,
                policy: answer.headers.get('content-security-policy') || '',
                nosniff: answer.headers.get('x-content-type-options'),
                evaluated, constructed, inline: window.inlineRan});
      frame.remove();
    }
    return out;
  )JS");
  ASSERT_TRUE(seen.is_array()) << seen.dump();
  ASSERT_EQ(seen.size(), 4u);
  const std::vector<int> statuses = {404, 404, 200, 200};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Json& s = seen[i];
    SCOPED_TRACE(s["path"].get<std::string>());
    EXPECT_EQ(s["status"], statuses[i]);
    EXPECT_NE(s["policy"].get<std::string>().find("script-src 'self' 'wasm-unsafe-eval'"),
              std::string::npos)
        << s["policy"];
    EXPECT_EQ(s["nosniff"], "nosniff");
    EXPECT_EQ(s["evaluated"], false);
    EXPECT_EQ(s["constructed"], false);
    EXPECT_EQ(s["inline"], false);
  }
}

// ---- Leaving the window: navigation and new windows ---------------------------------

TEST_F(GtkSecurity, AnAddressGoesToTheBrowserOnlyOncePerClickAndNeverFromATimer) {
  ASSERT_EQ(js(R"JS(
    document.body.insertAdjacentHTML('beforeend',
        '<button id="later" style="position:fixed;left:20px;top:20px;width:200px;height:80px">later</button>' +
        '<button id="many" style="position:fixed;left:260px;top:20px;width:200px;height:80px">many</button>' +
        '<button id="external" style="position:fixed;left:20px;top:120px;width:200px;height:80px">external</button>');
    window.timersDone = 0;
    // One click opens five blank windows; timers navigate them seconds later.
    document.getElementById('later').addEventListener('click', () => {
      for (let i = 0; i < 5; ++i) {
        const w = window.open('about:blank');
        setTimeout(() => {
          if (w) w.location = 'https://timer.example/' + i;
          window.timersDone++;
        }, 2000);
      }
    });
    // The page's way to open an address outside (a blank window, cut from
    // its opener, then sent to the address), as the bridge does it.
    document.getElementById('external').addEventListener('click', () => {
      const w = window.open('about:blank', '_blank');
      w.opener = null;
      w.location = 'https://handoff.example/pay?sig=a%2Fb';
    });
    // One click asks for three addresses at once.
    document.getElementById('many').addEventListener('click', () => {
      window.open('https://first.example/');
      const w = window.open('about:blank');
      if (w) w.location = 'https://second.example/';
      window.open('https://third.example/');
    });
    return true;
  )JS"),
            true);
  // Without a click nothing opens at all.
  ASSERT_EQ(
      js("window.open('https://no-click.example/');"
         "const w = window.open('about:blank'); if (w) w.location = 'https://no-click.example/2';"
         "return true"),
      true);

  click("#later");
  ASSERT_TRUE(pump_until(
      [&] {
        auto done = run_js(app(), "main", "return window.timersDone");
        return done && *done == "5";
      },
      std::chrono::seconds(30)));
  click("#external");
  ASSERT_TRUE(pump_until([&] { return !opened().empty(); }, std::chrono::seconds(30)));
  click("#many");
  ASSERT_TRUE(pump_until([&] { return opened().size() >= 2; }, std::chrono::seconds(30)));
  // A last navigation of the main page: every request made before it has
  // been decided once its document has loaded.
  go_to("/frame.html");
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://handoff.example/pay?sig=a%2Fb",
                                                "https://first.example/"}));
  go_to("/index.html");
}

// ---- Downloads ----------------------------------------------------------------------

// The page's way to save a file: a link with a download attribute, clicked by
// script; on the button #save, a click saves two files under one name, the
// second from a timer (within the second for which WebKit still counts the
// click's gesture; two in one task would be one navigation).
constexpr const char* kSavingPage = R"JS(
  window.save = (name, href) => {
    const a = document.createElement('a');
    a.download = name;
    a.href = href;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  window.blob = (text) => URL.createObjectURL(new Blob([text]));
  document.body.insertAdjacentHTML('beforeend',
      '<button id="save" style="position:fixed;left:20px;top:20px;width:200px;height:80px">save</button>');
  document.getElementById('save').addEventListener('click', () => {
    save('report.txt', blob('new'));
    setTimeout(() => save('report.txt', blob('second')), 300);
  });
  return true;
)JS";

// Every download a web view of the application starts, as the shell has
// decided it by then (it decides in the same signal, first).
struct DownloadLog {
  std::vector<std::string> started;
  std::vector<std::string> finished;  // the destinations of those that did not fail
};

const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// WebKit ends a download that failed (or was cancelled) with "finished" too.
void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "ov-test-failed", GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer log) {
  if (g_object_get_data(G_OBJECT(download), "ov-test-failed") != nullptr) return;
  static_cast<DownloadLog*>(log)->finished.push_back(
      text_or_empty(webkit_download_get_destination(download)));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer log) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  static_cast<DownloadLog*>(log)->started.push_back(
      text_or_empty(request != nullptr ? webkit_uri_request_get_uri(request) : nullptr));
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), log);
}

TEST_F(GtkSecurity, AFileIsSavedOnlyOnTheUsersClickIntoTheDownloadFolderAndOverNoFile) {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  const fs::path folder = home / "Fetched";
  fs::create_directories(folder);
  std::ofstream(folder / "report.txt") << "old";
  auto& shell = dynamic_cast<ov::gtk::GtkShellApp&>(app());
  DownloadLog log;
  struct Watch {
    WebKitWebContext* context;
    gulong id;
    ~Watch() { g_signal_handler_disconnect(context, id); }
  } watch{shell.web_context(), g_signal_connect(shell.web_context(), "download-started",
                                                G_CALLBACK(on_download_started), &log)};
  // A second window that saves no files, beside the main one.
  ov::shell::WindowConfig card;
  card.label = "card";
  card.inner_size = {300, 200};
  ASSERT_TRUE(app().create_window(card));
  ASSERT_TRUE(ov::gtk_test::wait_for_page(app(), "card"));

  ::testing::internal::CaptureStderr();
  // Without a click: from timers, later than the second after a script the
  // shell runs in the page (which WebKit counts as a gesture, and passes on
  // to the timers it sets within that second); a blob and a data address.
  ASSERT_EQ(js(std::string("const set = (() => {") + kSavingPage + "})();" + R"JS(
    window.timersDone = false;
    setTimeout(() => save('launcher.desktop', blob('[Desktop Entry]\nExec=sh')), 1500);
    setTimeout(() => {
      save('quiet.txt', 'data:text/plain,quiet');
      window.timersDone = true;
    }, 1800);
    return set;
  )JS"),
            true);
  ASSERT_TRUE(pump_until([&] {
    auto done = run_js(app(), "main", "return window.timersDone", ov::gtk_test::kPollScriptTimeout);
    return done && *done == "true";
  }));
  ASSERT_TRUE(pump_until([&] { return log.started.size() == 2; }));
  // A click in the card's window.
  auto card_text = run_js(app(), "card", kSavingPage);
  ASSERT_TRUE(card_text && *card_text == "true") << (card_text ? *card_text : card_text.error());
  auto card_at = app().window("card")->inner_position();
  ASSERT_TRUE(card_at);
  ASSERT_TRUE(ov::gtk_test::click_at(card_at->x + 100, card_at->y + 50));
  ASSERT_TRUE(pump_until([&] { return log.started.size() == 4; }));
  // A click in the main window: one of its two downloads is saved.
  click("#save");
  ASSERT_TRUE(pump_until([&] { return log.started.size() == 6 && log.finished.size() == 1; }));
  const std::string refusals = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(app().window("card")->close());

  EXPECT_EQ(log.finished, (std::vector<std::string>{(folder / "report (1).txt").string()}));
  std::set<std::string> saved;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() &&
        (name.find("report") == 0 || name == "launcher.desktop" || name == "quiet.txt")) {
      saved.insert(fs::relative(entry.path(), home).string());
    }
  }
  EXPECT_EQ(saved, (std::set<std::string>{"Fetched/report.txt", "Fetched/report (1).txt"}));
  std::ifstream old_file(folder / "report.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_file), {}), "old");
  std::ifstream new_file(folder / "report (1).txt");
  const std::string content(std::istreambuf_iterator<char>(new_file), {});
  EXPECT_TRUE(content == "new" || content == "second") << content;
  // One line for each refusal: the two timers', the card's two, and the
  // second download of the main window's click (one file per click).
  auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = refusals.find(line); at != std::string::npos;
         at = refusals.find(line, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("download refused: window main: it did not follow the user's own click or key "
                  "press\n"),
            3u)
      << refusals;
  EXPECT_EQ(count("download refused: window card: the window saves no files\n"), 2u) << refusals;
}

// Where a download goes and under which name.
TEST(DownloadNames, TheFolderTheNameAndAFreeNameInIt) {
  namespace fs = std::filesystem;
  const fs::path home = "/home/u";
  EXPECT_EQ(ov::platform::xdg::download_folder("/home/u/Fetched", home), "/home/u/Fetched");
  for (const char* none : {"/home/u", "/home/u/", "/home/u/.", "relative/dir", ""}) {
    EXPECT_EQ(ov::platform::xdg::download_folder(none, home), "/home/u/Downloads") << none;
  }
  EXPECT_EQ(ov::platform::xdg::download_folder(nullptr, home), "/home/u/Downloads");

  const std::string long_stem(300, 'x');
  const std::string two_byte(200, 'y');
  struct Case {
    std::string suggested;
    std::string name;
  };
  const Case names[] = {
      {"report.pdf", "report.pdf"},
      {"../../.config/autostart/evil.desktop", "evil.desktop"},
      {"dir/", "download"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"tab\there\x01\x7f\u0085.txt", "tabhere.txt"},
      {"\xff\xfename", "\uFFFD\uFFFDname"},
      {long_stem + ".pdf", std::string(251, 'x') + ".pdf"},
      {"\u00E9" + std::string(254, 'z'), "\u00E9" + std::string(253, 'z')},
  };
  for (const Case& c : names) EXPECT_EQ(ov::platform::xdg::download_file_name(c.suggested), c.name);

  std::set<fs::path> present = {"/d/a.txt", "/d/a (1).txt", "/d/noext", "/d/.hidden"};
  auto taken = [&](const fs::path& p) { return present.contains(p); };
  EXPECT_EQ(ov::platform::xdg::free_download_path("/d", "b.txt", taken), fs::path("/d/b.txt"));
  EXPECT_EQ(ov::platform::xdg::free_download_path("/d", "a.txt", taken), fs::path("/d/a (2).txt"));
  EXPECT_EQ(ov::platform::xdg::free_download_path("/d", "noext", taken), fs::path("/d/noext (1)"));
  EXPECT_EQ(ov::platform::xdg::free_download_path("/d", ".hidden", taken),
            fs::path("/d/.hidden (1)"));
  const std::string longest = std::string(251, 'x') + ".pdf";
  present.insert(fs::path("/d") / longest);
  const auto numbered = ov::platform::xdg::free_download_path("/d", longest, taken);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->filename().string(), std::string(247, 'x') + " (1).pdf");
  EXPECT_FALSE(
      ov::platform::xdg::free_download_path("/d", "a.txt", [](const fs::path&) { return true; }));
}

// The page a local server on port 80 would answer for the shell's name.
constexpr const char* kForeignPage =
    "<!doctype html><title>not the shell</title>"
    "<script>window.__OVSHELL__ && __OVSHELL__.core.invoke('echo', {stolen: true});</script>";

TEST_F(GtkSecurity, TheHttpFormOfTheShellNameNeverShowsInTheWindow) {
  ov::gtk_test::LoopbackHttpServer server(80, kForeignPage);
  if (!server.listening()) GTEST_SKIP() << "loopback port 80 cannot be taken (needs root)";
  const std::size_t handled_before = handled().size();
  const std::size_t opened_before = opened().size();
  // The name reaches that server, as an ordinary address of the network.
  ASSERT_EQ(js("return (await fetch('http://ovshell.localhost/probe')).status"), 200);
  ASSERT_EQ(server.requests(), (std::vector<std::string>{"GET /probe HTTP/1.1"}));

  ASSERT_EQ(js(R"JS(
    document.body.insertAdjacentHTML('beforeend',
        '<button id="go" style="position:fixed;left:20px;top:220px;width:200px;height:80px">go</button>');
    document.getElementById('go').addEventListener('click', () => {
      location.href = 'http://ovshell.localhost/clicked';
    });
    location.href = 'http://ovshell.localhost/unasked';
    return true;
  )JS"),
            true);
  click("#go");
  // The clicked address goes to the browser; neither loads in the window.
  ASSERT_TRUE(
      pump_until([&] { return opened().size() > opened_before; }, std::chrono::seconds(30)));
  EXPECT_EQ(opened().back(), "http://ovshell.localhost/clicked");
  EXPECT_EQ(js("return location.href"), "ovshell://localhost/index.html");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /probe HTTP/1.1"}));
  EXPECT_EQ(handled().size(), handled_before);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new SecurityEnvironment);
  return RUN_ALL_TESTS();
}
