// The microphone in the real client: the GTK backend on an X display of the
// test's own, the client's setup (its three windows, the media rule on the
// main one), its command dispatcher and page bridge, a PulseAudio server of
// the test's own whose default source plays a clip made by espeak-ng, and
// the speech model this build ships. The test pages (tests/media_e2e/pages)
// stand in for the web bundle; clicks and key presses are real X input
// (xdotool, through the XTEST extension).
//
// One client for the whole binary (GTK is initialised once per process).
// WebKit keeps a page's microphone grant for as long as its web view stays on
// that origin (a reload keeps it) and grants later requests without asking;
// the window puts the captures those start to the rule. Each test starts
// from no grant by passing through a blank document.
//
// The windows' activation clock is the test's own (gtk_test::ActivationTime):
// the rule's ten seconds after an input are measured on it, so a request a
// slow machine brings to the window late still follows its click, and a test
// lets an input lapse by moving the clock on, never by waiting.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/asset_table.h"
#include "config/startup_context.h"
#include "platform/gtk/internal.h"
#include "platform/user_activation.h"
#include "src/lib/media_permission.h"
#include "src/voice_transcription/voice_transcription.h"
#include "tests/bound.h"
#include "tests/gtk/program_client.h"
#include "tests/gtk/support.h"

extern char** environ;

namespace ov::media_e2e {

config::AssetTable media_pages();

namespace {

namespace fs = std::filesystem;
using gtk_test::ActivationTime;
using gtk_test::pump_until;
using gtk_test::run_js;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- Processes of the test's own -------------------------------------------------

// Runs `argv` (searched on PATH) to its end; true when it exited with 0.
bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* text = nullptr;
  gint status = 0;
  const bool ran =
      g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, &text, nullptr, &status, nullptr);
  if (out != nullptr) *out = text != nullptr ? text : "";
  g_free(text);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// A process started from `argv` (searched on PATH) with its output in `log`;
// ended (SIGTERM) and waited for with the object.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ == 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Started and not yet ended (an ended child is waited for here).
  bool running() {
    if (pid_ != 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;
    return pid_ != 0;
  }

 private:
  pid_t pid_ = 0;
};

bool accepts_connections(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Waits for `done`, for at most the tests' bound of `limit`.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + test::bound(limit);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    g_usleep(50'000);
  }
  return true;
}

// A PulseAudio server of the test's own in `dir`: a null sink "voice", its
// monitor remapped as the source "mic" (the default source, an ordinary
// source as a microphone is), and the clip playing into the sink in a loop.
// The client reaches it through PULSE_SERVER, which the constructor sets.
class AudioServer {
 public:
  explicit AudioServer(const fs::path& dir) {
    const fs::path runtime = dir / "run";
    fs::create_directories(runtime);
    ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
    ::setenv("PULSE_STATE_PATH", runtime.c_str(), 1);
    const fs::path socket_path = runtime / "native";
    ::setenv("PULSE_SERVER", ("unix:" + socket_path.string()).c_str(), 1);
    const fs::path config = dir / "server.pa";
    std::ofstream(config) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket_path.string() << "\n"
                          << "load-module module-null-sink sink_name=voice\n"
                          << "load-module module-remap-source source_name=mic "
                             "master=voice.monitor\n"
                          << "set-default-sink voice\nset-default-source mic\n";
    clip_ = dir / "clip.wav";
    if (!run({"espeak-ng", "-w", clip_.string(), "hello world, this is a short voice message"})) {
      return;
    }
    // As root too: -n with explicit modules in place of the system setup.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--system=false",
                                 "--exit-idle-time=-1", "--disallow-exit", "-n", "-F",
                                 config.string(), "--log-target=stderr"},
        dir / "server.log");
    if (!wait_for([&] { return !server_->running() || accepts_connections(socket_path); },
                  std::chrono::seconds(30)) ||
        !server_->running()) {
      return;
    }
    player_ = std::make_unique<Child>(
        std::vector<std::string>{"sox", "-q", clip_.string(), "-t", "pulseaudio", "voice", "pad",
                                 "0", "0.5", "repeat", "1000"},
        dir / "player.log");
    ready_ =
        wait_for(
            [&] {
              std::string inputs;
              return !player_->running() ||
                     (run({"pactl", "list", "short", "sink-inputs"}, &inputs) && !inputs.empty());
            },
            std::chrono::seconds(30)) &&
        player_->running();
  }
  ~AudioServer() {
    player_.reset();
    server_.reset();
  }
  bool ready() const { return ready_; }

 private:
  fs::path clip_;
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> player_;
  bool ready_ = false;
};

// ---- The client ------------------------------------------------------------------

// Every voice command the dispatcher answered, in the order called.
struct Tapped {
  std::string command;
  json args;
  json outcome;  // {"ok": value} or {"error": text}; null until answered
};
std::mutex g_tap_mutex;
std::vector<Tapped> g_tapped;

shell::InvokeHandler tap_voice_commands(shell::InvokeHandler program) {
  return [program = std::move(program)](shell::App& app, shell::Invocation& call) {
    if (call.command.rfind("voice_transcription_", 0) != 0) return program(app, call);
    std::size_t index = 0;
    {
      std::lock_guard lock(g_tap_mutex);
      const auto* args = std::get_if<shell::Json>(&call.payload);
      g_tapped.push_back({call.command, args != nullptr ? json(*args) : json(), json()});
      index = g_tapped.size() - 1;
    }
    auto page = std::make_shared<shell::Responder>(std::move(call.responder));
    call.responder = shell::Responder([page, index](Result<shell::Json> answer) {
      {
        std::lock_guard lock(g_tap_mutex);
        g_tapped[index].outcome =
            answer.ok() ? json{{"ok", json(answer.value())}} : json{{"error", answer.error()}};
      }
      page->answer(std::move(answer));
    });
    return program(app, call);
  };
}

// The test pages, with ask.html also served as both card pages and its
// inline script allowed by its hash (a sandboxed frame of it has an opaque
// origin, which the policy's 'self' does not match).
const config::AssetTable& test_pages() {
  static const config::AssetTable pages = media_pages();
  static std::vector<config::AssetEntry> entries;
  static std::string hash;
  static std::vector<config::CspHash> hashes;
  static const config::AssetTable table = [] {
    const auto ask = pages.get("/ask.html");
    if (!ask) return config::AssetTable();
    const std::string html(ask->begin(), ask->end());
    const auto start = html.find("<script>") + 8;
    hash =
        gtk_test::script_hash(std::string_view(html).substr(start, html.find("</script>") - start));
    hashes = {{config::CspHash::Kind::script, hash}};
    for (const auto& entry : pages.entries()) {
      entries.push_back(entry);
      if (entry.path != "/ask.html") continue;
      entries.back().csp_hashes = hashes;
      for (std::string_view card :
           {"/desktop-call-notification.html", "/desktop-message-notification.html"}) {
        entries.push_back(entry);
        entries.back().path = card;
        entries.back().csp_hashes = hashes;
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    return config::AssetTable(entries);
  }();
  return table;
}

struct RuleCall {
  shell::PermissionRequest request;
  shell::PermissionDecision decision;
};

class Client : public ::testing::Environment {
 public:
  static shell::App* app() { return app_; }
  static const std::string& foreign_origin() { return foreign_origin_; }
  static std::atomic<std::size_t>& decoded_samples() { return decoded_samples_; }
  static std::atomic<int>& transcriptions() { return transcriptions_; }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) return;
    // Clicks land where the test aims only where no other program's window
    // lies: a display of the test's own.
    display_ = std::make_unique<gtk_test::PrivateDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", display_->name().c_str(), 1);
    char pattern[] = "/tmp/ov-media-e2e.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::unsetenv("OV_PROXY");
    audio_ = std::make_unique<AudioServer>(home_ / "audio");
    ASSERT_TRUE(audio_->ready()) << "no audio server; see " << (home_ / "audio").string();

    // A server of another origin on loopback, serving the same pages.
    const char* source_dir = std::getenv("OV_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr);
    web_ = std::make_unique<gtk_test::ServerProcess>(std::vector<std::string>{
        "python3", "-u", "-c",
        "import functools, http.server, sys\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n",
        std::string(source_dir) + "/tests/media_e2e/pages"});
    ASSERT_FALSE(web_->first_line().empty()) << "the loopback web server did not start";
    foreign_origin_ = "http://127.0.0.1:" + web_->first_line();

    // The shipped policy keeps every frame of another origin out (frame-src
    // 'self'); here that origin may load, so that what stops it is the rest.
    config::StartupContext record = config::generated_context(test_pages());
    std::string& policy = record.config.security_policy;
    const auto frames = policy.find("frame-src 'self'");
    ASSERT_NE(frames, std::string::npos) << policy;
    policy.insert(frames + std::string_view("frame-src 'self'").size(), " " + foreign_origin_);
    auto context = std::make_shared<const config::StartupContext>(std::move(record));

    ActivationTime::install();
    auto started = gtk_test::start_program_client(std::move(context), [](shell::AppBuilder& b) {
      b.invoke_handler = tap_voice_commands(std::move(b.invoke_handler));
    });
    ASSERT_TRUE(started) << started.error();
    app_ = started.value();

    auto& observer = app_->state<voice::VoiceTranscriptionState>().job_observer;
    observer.on_decoded = [](std::size_t samples) { decoded_samples_ = samples; };
    observer.on_transcribe = [] { ++transcriptions_; };

    // The cards make their pages when first shown.
    ASSERT_TRUE(gtk_test::wait_for_page(*app_, "main")) << "main did not load";
    // The first capture request of a process waits in the web process until
    // GStreamer has listed the capture devices, which on a registry it has
    // to build first (as here, in a fresh cache folder) takes seconds. One
    // request without a user action, refused, does that before the tests.
    auto warm = run_js(*app_, "main", "return (await window.recordVoice()).error",
                       std::chrono::seconds(60));
    ASSERT_TRUE(warm && *warm == "\"NotAllowedError\"") << (warm ? *warm : warm.error());
  }

  // The client itself is never taken down (it lives as long as the
  // process), but its threads end before static objects go after `main` (a
  // transcription still running would read the speech runtime's); its
  // servers and folders go.
  void TearDown() override {
    if (app_ != nullptr) app_->stop_threads();
    audio_.reset();
    web_.reset();
    if (!home_.empty()) {
      std::error_code ec;
      fs::remove_all(home_, ec);
    }
    display_.reset();
  }

 private:
  static inline shell::App* app_ = nullptr;
  static inline std::unique_ptr<gtk_test::PrivateDisplay> display_;
  static inline std::unique_ptr<AudioServer> audio_;
  static inline std::unique_ptr<gtk_test::ServerProcess> web_;
  static inline std::string foreign_origin_;
  static inline fs::path home_;
  static inline std::atomic<std::size_t> decoded_samples_{0};
  static inline std::atomic<int> transcriptions_{0};
};

class Microphone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    ASSERT_NE(Client::app(), nullptr);
    ASSERT_TRUE(open_main_page());
  }

  shell::App& app() { return *Client::app(); }

  json js(const char* label, const std::string& body,
          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto text = run_js(app(), label, body, timeout);
    EXPECT_TRUE(text) << (text ? "" : text.error()) << "\nscript: " << body;
    return text ? json::parse(*text) : json();
  }

  bool eventually(const char* label, const std::string& condition,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    // A look whose document goes away meanwhile gets no answer: each look
    // has a time limit of its own, and the next one asks the new document.
    return pump_until(
        [&] {
          auto r =
              run_js(app(), label, "return !!(" + condition + ")", gtk_test::kPollScriptTimeout);
          return r && *r == "true";
        },
        limit);
  }

  // Opens the main page (with `query`) by way of a blank document and waits
  // until it has loaded with its bridge.
  bool open_main_page(const std::string& query = "") {
    js("main", "setTimeout(() => location.href = 'about:blank', 0); return true");
    if (!eventually("main", "location.href === 'about:blank'")) return false;
    js("main", "setTimeout(() => location.href = " +
                   json("ovshell://localhost/index.html" + query).dump() + ", 0); return true");
    return eventually("main",
                      "location.protocol === 'ovshell:' && document.readyState === 'complete' && "
                      "window.__ovVoiceTranscription !== undefined");
  }

  // From here on the rule's every call is kept (the rule itself still decides).
  std::vector<RuleCall>& observe_rule() {
    auto calls = std::make_shared<std::vector<RuleCall>>();
    shell::PermissionHandler observed = [calls](const shell::PermissionRequest& request) {
      const shell::PermissionDecision decision = on_permission_requested(request);
      calls->push_back({request, decision});
      return decision;
    };
    EXPECT_TRUE(app().window("main")->set_permission_handler(std::move(observed)));
    rule_calls_ = calls;
    return *calls;
  }

  // A click (press and release of the first button) at `x`, `y` of the
  // window's content, as the user makes it.
  void click(const char* label, int x, int y) {
    auto at = app().window(label)->inner_position();
    ASSERT_TRUE(at.ok()) << at.error();
    // The server takes the move and the click in order (XTEST).
    ASSERT_TRUE(run({"xdotool", "mousemove", std::to_string(at->x + x), std::to_string(at->y + y),
                     "click", "1"}));
  }
  // A click on the middle of the element `selector` of `label`'s page, or
  // at `offset` inside it.
  void click_on(const char* label, const std::string& selector,
                std::optional<std::pair<int, int>> offset = std::nullopt) {
    json box =
        js(label, "const r = document.querySelector(" + json(selector).dump() +
                      ").getBoundingClientRect(); return [r.left, r.top, r.width, r.height]");
    ASSERT_TRUE(box.is_array() && box.size() == 4) << box.dump();
    const double left = box[0], top = box[1], width = box[2], height = box[3];
    const int x = static_cast<int>(left + (offset ? offset->first : width / 2));
    const int y = static_cast<int>(top + (offset ? offset->second : height / 2));
    click(label, x, y);
  }

  // The record button's click, and the page's recording when it has ended.
  json record_by_click() {
    EXPECT_EQ(js("main", "window.outcome = null; return true"), true);
    click_on("main", "#record");
    EXPECT_TRUE(eventually("main", "window.outcome !== null && window.outcome !== 'recording'"))
        << js("main", "return window.outcome").dump();
    return js("main", "return window.outcome");
  }

  static std::vector<Tapped> tapped() {
    std::lock_guard lock(g_tap_mutex);
    return g_tapped;
  }

  std::shared_ptr<std::vector<RuleCall>> rule_calls_;
};

// The button of ask.html, 10 px from its frame's corner, 120 x 40 px.
constexpr std::pair<int, int> kAskButton{70, 30};

TEST_F(Microphone, AClickOnRecordGetsTheMicrophoneAndTheVoiceMessageIsTranscribedOnTheDevice) {
  Client::decoded_samples() = 0;
  const int transcriptions_before = Client::transcriptions();
  json recorded = record_by_click();
  ASSERT_EQ(recorded["granted"], true) << recorded.dump();
  // The test's own audio server's source, with the clip playing into it.
  EXPECT_EQ(recorded["device"], "Remapped Monitor of Null Output") << recorded.dump();
  EXPECT_GT(recorded["peak"].get<double>(), 0.05) << "silence was recorded: " << recorded.dump();
  const double seconds = recorded["seconds"].get<double>();
  EXPECT_GT(seconds, 2.5) << recorded.dump();
  EXPECT_LT(seconds, 10.0) << recorded.dump();
  ::testing::Test::RecordProperty("recording_path", recorded["path"].get<std::string>());
  ::testing::Test::RecordProperty(
      "media_recorder",
      recorded["recorderType"].dump() + ", " + recorded["recorderBytes"].dump() + " bytes");

  const std::size_t first_call = tapped().size();
  json transcribed = js("main", "return await window.transcribeClip()", std::chrono::minutes(5));
  // The page stops waiting for the final cancel's answer after a while of
  // its own: the command may still be on its way, or unanswered.
  const auto since_first = [&] {
    std::vector<Tapped> calls = tapped();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(first_call));
    return calls;
  };
  EXPECT_TRUE(pump_until([&] {
    const std::vector<Tapped> calls = since_first();
    return !calls.empty() && calls.back().command == "voice_transcription_cancel" &&
           std::all_of(calls.begin(), calls.end(),
                       [](const Tapped& call) { return !call.outcome.is_null(); });
  }));

  // The bridge's whole road through the commands: status, begin, the clip in
  // 196,608-byte appends, finish, and the final cancel that releases the
  // session.
  std::vector<Tapped> calls = since_first();
  const std::size_t bytes = recorded["bytes"].get<std::size_t>();
  const std::size_t appends = (bytes + 196'607) / 196'608;
  std::vector<std::string> names;
  for (const auto& call : calls) names.push_back(call.command);
  std::vector<std::string> expected = {"voice_transcription_status", "voice_transcription_begin"};
  expected.insert(expected.end(), appends, "voice_transcription_append");
  expected.insert(expected.end(), {"voice_transcription_finish", "voice_transcription_cancel"});
  ASSERT_EQ(names, expected);
  EXPECT_EQ(
      calls[0].outcome,
      (json{{"ok", {{"available", true}, {"on_device", true}, {"requires_microphone", false}}}}));
  const std::string session = calls[1].outcome["ok"]["session_id"];
  for (std::size_t i = 2; i < calls.size(); ++i) EXPECT_EQ(calls[i].args["sessionId"], session);
  for (std::size_t i = 2; i < 2 + appends; ++i)
    EXPECT_EQ(calls[i].outcome, json({{"ok", nullptr}}));

  // The real engine ran on the whole clip: the job decoded as many seconds as
  // were recorded and transcribed them.
  EXPECT_EQ(Client::transcriptions(), transcriptions_before + 1);
  const double decoded = static_cast<double>(Client::decoded_samples()) / 16'000.0;
  if (recorded["path"] == "Web Audio WAV") {
    EXPECT_NEAR(decoded, seconds, 0.01);
  } else {
    EXPECT_NEAR(decoded, seconds, 0.5);  // another recorder of the same stream
  }

  // The stand-in model's text is whatever its random weights make of the
  // clip, perhaps nothing; the page sees exactly what finish answered.
  const json& finished = calls[2 + appends].outcome;
  if (finished.contains("ok")) {
    const json& answer = finished["ok"];
    EXPECT_EQ(answer["on_device"], true);
    json expected_result = {{"text", answer["text"]}, {"onDevice", true}};
    if (answer["language"].is_string()) expected_result["language"] = answer["language"];
    EXPECT_EQ(transcribed, json({{"result", expected_result}}));
  } else {
    EXPECT_EQ(finished, json({{"error", "VOICE_TRANSCRIPTION_NO_MATCH"}}));
    EXPECT_EQ(transcribed, json({{"error", "VOICE_TRANSCRIPTION_NO_MATCH"}}));
  }
  EXPECT_EQ(calls.back().outcome, json({{"ok", nullptr}}));
}

// Without a recent user action in the window the rule leaves the request to
// WebKitGTK, which has no prompt and refuses; a key press counts as a click
// does.
TEST_F(Microphone, OnlyARecentUserActionInTheWindowCounts) {
  std::vector<RuleCall>& rule = observe_rule();
  // A click on the page, away from the button, and then nothing for the
  // activation's whole length. The page hears of the click's release after
  // the window did.
  click("main", 600, 600);
  ASSERT_TRUE(eventually("main", "window.clicks === 1"));
  ActivationTime::let_input_lapse();
  EXPECT_EQ(js("main", "return await window.recordVoice()"),
            (json{{"granted", false}, {"error", "NotAllowedError"}}));
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0].request.kinds, std::vector{shell::PermissionKind::microphone});
  EXPECT_EQ(rule[0].request.origin_url, "ovshell://localhost/index.html");
  EXPECT_FALSE(rule[0].request.user_initiated);
  EXPECT_EQ(rule[0].decision, shell::PermissionDecision::default_handling);

  // A key press now (the click gave the page the keyboard), and the request
  // at the last moment that still counts.
  EXPECT_EQ(js("main", "window.lastInput = -1; return true"), true);
  ASSERT_TRUE(run({"xdotool", "key", "shift"}));
  ASSERT_TRUE(eventually("main", "window.lastInput >= 0"));
  ActivationTime::advance(shell::kUserActivation - std::chrono::milliseconds(1));
  EXPECT_EQ(js("main", "window.plan.ms = 300; return (await window.recordVoice()).granted"), true);
  ASSERT_EQ(rule.size(), 2u);
  EXPECT_TRUE(rule[1].request.user_initiated);
  EXPECT_EQ(rule[1].decision, shell::PermissionDecision::allow);
}

// `check`, run at most every quarter of a second, for pump_until: the loop
// takes one turn between two looks, and a look that runs a program would
// leave it too few.
std::function<bool()> now_and_then(std::function<bool()> check) {
  auto last = std::make_shared<std::optional<std::pair<Clock::time_point, bool>>>();
  return [check = std::move(check), last] {
    const auto now = Clock::now();
    if (!*last || now - (*last)->first >= std::chrono::milliseconds(250)) {
      *last = std::pair(now, check());
    }
    return (*last)->second;
  };
}

// Whether a client's recording stream is open at the test's audio server
// (the remapped source's own stream from the sink's monitor aside).
bool client_records() {
  std::string outputs;
  EXPECT_TRUE(run({"pactl", "list", "short", "source-outputs"}, &outputs));
  std::size_t others = 0;
  for (std::size_t at = 0; at < outputs.size();) {
    const std::size_t end = std::min(outputs.find('\n', at), outputs.size());
    const std::string_view line(outputs.data() + at, end - at);
    if (!line.empty() && line.find("module-remap-source") == std::string_view::npos) ++others;
    at = end + 1;
  }
  return others > 0;
}

// WebKitGTK asks the shell only for a document's first microphone request
// and grants the later ones, and those of the next document after a reload,
// by itself. Each capture still passes the rule: one without a recent input
// in the window is stopped (or refused, when WebKit does ask), and so is the
// page's next try right after it; one on a click goes on and records.
TEST_F(Microphone, EveryCaptureOfADocumentAndOfTheNextAfterAReloadPassesTheRule) {
  std::vector<RuleCall>& rule = observe_rule();
  auto* window = dynamic_cast<gtk::GtkShellApp&>(app()).gtk_window_by_label("main");
  ASSERT_NE(window, nullptr);
  auto microphone_off = [&] {
    return pump_until(now_and_then([&] {
      return webkit_web_view_get_microphone_capture_state(window->web_view()) ==
                 WEBKIT_MEDIA_CAPTURE_STATE_NONE &&
             !client_records();
    }));
  };
  // Two requests without a recent input, the second as soon as the first
  // is over: what the page got for each, and what the rule was asked (on
  // WebKit's request, or on the capture that started without one).
  auto refused_without_input = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const char* attempt : {"first", "next"}) {
      SCOPED_TRACE(attempt);
      const std::size_t asked_before = rule.size();
      const json held =
          js("main", "return await window.holdMicrophone(" +
                         std::to_string(test::bound(std::chrono::seconds(8)).count()) + ")");
      EXPECT_TRUE(held == (json{{"granted", false}, {"error", "NotAllowedError"}}) ||
                  held == (json{{"granted", true}, {"stopped", true}}))
          << held.dump();
      ::testing::Test::RecordProperty(std::string(when) + "_" + attempt, held.dump());
      ASSERT_EQ(rule.size(), asked_before + 1);
      EXPECT_EQ(rule.back().request.kinds, std::vector{shell::PermissionKind::microphone});
      EXPECT_EQ(rule.back().request.origin_url, "ovshell://localhost/index.html");
      EXPECT_FALSE(rule.back().request.user_initiated);
      EXPECT_EQ(rule.back().decision, shell::PermissionDecision::default_handling);
    }
    EXPECT_TRUE(microphone_off());
  };

  // The document's first request, on a click: WebKit asks, the rule allows.
  EXPECT_EQ(js("main", "window.plan.ms = 500; return true"), true);
  EXPECT_EQ(record_by_click()["granted"], true);
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0].decision, shell::PermissionDecision::allow);
  ASSERT_TRUE(microphone_off());

  // The same document asks again, without a recent input.
  ActivationTime::let_input_lapse();
  refused_without_input("same_document");

  // And once more on a click: the capture goes on and records the clip.
  // The recording goes on until the test has seen it at the audio server.
  EXPECT_EQ(
      js("main",
         "window.plan.ms = 3000; window.plan.hold = true; window.outcome = null; return true"),
      true);
  click_on("main", "#record");
  EXPECT_TRUE(pump_until(now_and_then(client_records)));
  EXPECT_EQ(js("main", "window.plan.hold = false; return true"), true);
  ASSERT_TRUE(eventually("main", "window.outcome !== null && window.outcome !== 'recording'"));
  const json again = js("main", "return window.outcome");
  EXPECT_EQ(again["granted"], true) << again.dump();
  EXPECT_GT(again.value("peak", 0.0), 0.05) << again.dump();
  EXPECT_EQ(rule.back().decision, shell::PermissionDecision::allow);
  ASSERT_TRUE(microphone_off());

  // The next document after a reload, without a recent input.
  ActivationTime::let_input_lapse();
  EXPECT_EQ(
      js("main", "setTimeout(() => location.reload(), 0); window.replaced = true; return true"),
      true);
  ASSERT_TRUE(eventually("main",
                         "window.replaced === undefined && document.readyState === 'complete' && "
                         "window.__ovVoiceTranscription !== undefined"));
  refused_without_input("after_reload");
}

// A frame of another origin inside the main page gets no microphone, even on
// a click inside it, and its request never reaches the rule (which would see
// only the main page's address): the permissions policy refuses a frame the
// page did not delegate the microphone to.
TEST_F(Microphone, AFrameOfAnotherOriginCannotRideOnTheRule) {
  std::vector<RuleCall>& rule = observe_rule();
  // The client's own page in a sandbox (an opaque origin).
  ASSERT_TRUE(eventually("main", "window.frameReports.some(r => r.outcome === 'loaded')"));
  click_on("main", "#sandboxed", kAskButton);
  ASSERT_TRUE(eventually("main", "window.frameReports.length >= 2"));
  EXPECT_EQ(js("main", "return window.frameReports"),
            (json::array({{{"origin", "null"}, {"outcome", "loaded"}},
                          {{"origin", "null"}, {"outcome", "NotAllowedError"}}})));

  // A page of a loopback server, part of the main page's load. The window's
  // navigation rules may keep it out (the frame then stays the blank
  // document it started as); either way it gets nothing.
  ASSERT_TRUE(open_main_page("?frame=" + Client::foreign_origin() + "/ask.html"));
  const json frame = js("main",
                        "try { return document.getElementById('foreign').contentWindow"
                        ".location.href; } catch (e) { return 'another origin'; }");
  const bool loaded = frame == "another origin";
  EXPECT_TRUE(loaded || frame == "about:blank") << frame.dump();
  ::testing::Test::RecordProperty("loopback_frame", loaded ? "loaded" : "kept out");
  if (loaded) {
    ASSERT_TRUE(eventually("main", "window.frameReports.some(r => r.origin === " +
                                       json(Client::foreign_origin()).dump() + ")"));
  }
  click_on("main", "#foreign", kAskButton);
  if (loaded) {
    const std::string foreign =
        "window.frameReports.filter(r => r.origin === " + json(Client::foreign_origin()).dump() +
        ")";
    ASSERT_TRUE(eventually("main", foreign + ".length >= 2"));
    EXPECT_EQ(js("main", "return " + foreign + ".map(r => r.outcome)"),
              json::array({"loaded", "NotAllowedError"}));
  }
  // Whatever happened, nothing in the page was granted and the rule heard
  // of no frame.
  EXPECT_EQ(js("main", "return window.frameReports.filter(r => r.outcome === 'granted').length"),
            0);
  EXPECT_TRUE(rule.empty());

  // The page around the frames still gets the microphone on a click (and
  // the rule sees its address).
  json recorded = record_by_click();
  EXPECT_EQ(recorded["granted"], true) << recorded.dump();
  ASSERT_EQ(rule.size(), 1u);
  EXPECT_EQ(rule[0].request.origin_url, js("main", "return location.href").get<std::string>());
  EXPECT_EQ(rule[0].decision, shell::PermissionDecision::allow);
}

// The cards' web views capture nothing, even on a click on their own page,
// and never ask the rule.
TEST_F(Microphone, TheCardWindowsHaveNoMicrophone) {
  std::vector<RuleCall>& rule = observe_rule();
  for (const char* label : {"call-notification", "message-notification"}) {
    SCOPED_TRACE(label);
    shell::Window* card = app().window(label);
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->set_position({1300, 700}).ok());
    ASSERT_TRUE(card->show().ok());
    // The card appears once its page (made with this first show) has loaded.
    ASSERT_TRUE(gtk_test::wait_for_page(app(), label));
    ASSERT_TRUE(gtk_test::pump_until([&] {
      auto* window = dynamic_cast<gtk::GtkShellApp&>(app()).gtk_window_by_label(label);
      return window != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window()));
    }));
    ASSERT_TRUE(eventually(label, "window.asked.includes('loaded')"));
    click_on(label, "#ask");
    ASSERT_TRUE(eventually(label, "window.asked.length >= 2"));
    // Media streams are off in a card's web view: its page has no capture
    // devices to ask for.
    EXPECT_EQ(js(label, "return window.asked[1]"), "TypeError");
    EXPECT_EQ(js(label, "return typeof navigator.mediaDevices"), "undefined");
    ASSERT_TRUE(card->hide().ok());
  }
  EXPECT_TRUE(rule.empty());
}

}  // namespace
}  // namespace ov::media_e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ov::media_e2e::Client);
  return RUN_ALL_TESTS();
}
