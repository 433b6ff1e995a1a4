// The microphone and camera rule, as setup installs it on the headless
// shell: which requests the main window grants, which it leaves to the web
// view, that every capture start passes it, that the cards have no rule, and
// the two lines written when the rule cannot be installed; and the user
// activation and capture gate the windows decide with.
#include "src/lib/media_permission.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/headless/headless_app.h"
#include "platform/user_activation.h"
#include "src/lib/run.h"
#include "src/lib/server_origin.h"

namespace ov {
namespace {

using shell::PermissionDecision;
using shell::PermissionKind;
using shell::PermissionRequest;

constexpr auto kMic = PermissionKind::microphone;
constexpr auto kCamera = PermissionKind::camera;
constexpr auto kOther = PermissionKind::other;
constexpr auto kAllow = PermissionDecision::allow;
constexpr auto kLeft = PermissionDecision::default_handling;

std::unique_ptr<headless::HeadlessApp> started() {
  ::unsetenv("OV_PROXY");
  auto app = headless::build_headless_app(make_app_builder("/* bridge */"));
  EXPECT_TRUE(app.ok());
  Status s = app.value()->start();
  EXPECT_TRUE(s.ok()) << s.error();
  return std::move(app).value();
}

struct Case {
  const char* what;
  std::string url;
  std::vector<PermissionKind> kinds;
  bool user_initiated;
  PermissionDecision expected;
};

TEST(MediaPermission, TheMainWindowGrantsItsOwnPagesMicrophoneAndCameraOnAUserAction) {
  ::unsetenv("OV_SERVER");
  const std::string page = "ovshell://localhost/index.html";
  const Case cases[] = {
      {"microphone", page, {kMic}, true, kAllow},
      {"camera", page, {kCamera}, true, kAllow},
      {"both in one request", page, {kMic, kCamera}, true, kAllow},
      {"the origin alone", "ovshell://localhost", {kMic}, true, kAllow},
      {"query and fragment", "ovshell://localhost/index.html?a=1#/chat/5", {kMic}, true, kAllow},
      {"host in upper case", "ovshell://LOCALHOST/index.html", {kMic}, true, kAllow},
      {"scheme and host in mixed case", "OvShell://LocalHost/", {kCamera}, true, kAllow},
      {"an empty user part", "ovshell://@localhost/", {kMic}, true, kAllow},
      // Not a user action: left to the web view.
      {"not user-initiated", page, {kMic}, false, kLeft},
      {"camera, not user-initiated", page, {kCamera}, false, kLeft},
      // The http(s) form is not served by the shell on this port.
      {"http local host name", "http://ovshell.localhost/index.html", {kMic}, true, kLeft},
      {"https local host name", "https://ovshell.localhost/", {kMic}, true, kLeft},
      {"https local host name, upper case", "HTTPS://OVSHELL.LOCALHOST/", {kCamera}, true, kLeft},
      // Ports, user names and passwords.
      {"explicit port", "ovshell://localhost:8080/index.html", {kMic}, true, kLeft},
      {"port zero", "ovshell://localhost:0/", {kMic}, true, kLeft},
      {"user name", "ovshell://user@localhost/index.html", {kMic}, true, kLeft},
      {"password only", "ovshell://:secret@localhost/", {kMic}, true, kLeft},
      {"user name and password", "ovshell://user:secret@localhost/", {kCamera}, true, kLeft},
      // Other origins.
      {"the server origin", server_origin() + "/", {kMic}, true, kLeft},
      {"plain localhost over http", "http://localhost/index.html", {kMic}, true, kLeft},
      {"another scheme on localhost", "ovshellx://localhost/", {kMic}, true, kLeft},
      {"a longer host", "ovshell://localhost.example/", {kMic}, true, kLeft},
      {"a shorter host", "ovshell://localhos/", {kMic}, true, kLeft},
      {"a trailing dot", "ovshell://localhost./", {kMic}, true, kLeft},
      {"a percent-encoded host", "ovshell://local%68ost/", {kMic}, true, kLeft},
      {"a loopback address", "ovshell://127.0.0.1/", {kMic}, true, kLeft},
      {"no host at all", "ovshell:localhost", {kMic}, true, kLeft},
      {"a blob of the page", "blob:ovshell://localhost/0b7e4c", {kMic}, true, kLeft},
      {"a blank document", "about:blank", {kMic}, true, kLeft},
      {"no address", "", {kMic}, true, kLeft},
      {"not a URL", "index.html", {kMic}, true, kLeft},
      // Other kinds, alone or beside a microphone.
      {"another kind", page, {kOther}, true, kLeft},
      {"a microphone with another kind", page, {kMic, kOther}, true, kLeft},
      {"no kind", page, {}, true, kLeft},
  };

  auto app = started();
  auto* main = app->headless_window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(main->has_permission_handler());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.url);
    const PermissionRequest request{c.kinds, c.url, c.user_initiated};
    EXPECT_EQ(main->request_permission(request), c.expected);
    // The rule keeps no state: the same request has the same answer.
    EXPECT_EQ(on_permission_requested(request), c.expected);
  }
}

// WebKitGTK asks only for a document's first capture and grants the later
// ones (and those of the next document after a reload) itself; each capture
// start of the main window still passes the rule, as the GTK window puts it.
TEST(MediaPermission, EveryCaptureStartOfTheMainWindowPassesTheRule) {
  const std::string page = "ovshell://localhost/index.html";
  struct Step {
    const char* what;
    enum { ask, start, reload } act;
    std::vector<PermissionKind> kinds;  // asked for, or the one started
    std::string url;
    bool user_initiated;
    bool goes_on;  // asked: allowed; started: not stopped
  };
  const Step steps[] = {
      {"a click asks for the microphone", Step::ask, {kMic}, page, true, true},
      {"its capture starts after the click's activation", Step::start, {kMic}, page, false, true},
      {"a later request of the document, no input", Step::start, {kMic}, page, false, false},
      {"a later request of the document on a click", Step::start, {kMic}, page, true, true},
      {"a click asks for both", Step::ask, {kMic, kCamera}, page, true, true},
      {"its camera starts", Step::start, {kCamera}, page, false, true},
      {"its microphone starts", Step::start, {kMic}, page, false, true},
      {"the camera again, no input", Step::start, {kCamera}, page, false, false},
      {"a click asks for the microphone", Step::ask, {kMic}, page, true, true},
      {"a new document (a reload)", Step::reload, {}, page, false, true},
      {"the reloaded page's capture, no input", Step::start, {kMic}, page, false, false},
      {"the reloaded page's capture on a click", Step::start, {kMic}, page, true, true},
      {"a screen capture on a click", Step::start, {kOther}, page, true, false},
      {"another origin's capture on a click",
       Step::start,
       {kMic},
       server_origin() + "/",
       true,
       false},
  };
  auto app = started();
  auto* main = app->headless_window("main");
  ASSERT_NE(main, nullptr);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    switch (step.act) {
      case Step::ask:
        EXPECT_EQ(main->request_permission({step.kinds, step.url, step.user_initiated}),
                  step.goes_on ? kAllow : kLeft);
        break;
      case Step::start:
        EXPECT_EQ(main->capture_started(step.kinds.at(0), step.url, step.user_initiated),
                  step.goes_on);
        break;
      case Step::reload:
        main->new_document();
        break;
    }
  }
}

// No input yet is no activation, also in the first seconds of the monotonic
// clock (the machine's start); after an input, the activation lasts ten
// seconds and is taken once.
TEST(UserActivation, NothingCountsBeforeTheFirstInputAndAnInputLastsTenSeconds) {
  using namespace std::chrono_literals;
  const shell::ActivationClock::time_point zero{};
  shell::UserActivation activation;
  for (auto at : {zero, zero + 1s, zero + 9s, zero + 24h}) EXPECT_FALSE(activation.active(at));
  EXPECT_FALSE(activation.take(zero + 1s));
  activation.note_input(zero + 2s);
  const struct {
    shell::ActivationClock::duration after;
    bool active;
  } checks[] = {{0s, true}, {9999ms, true}, {10s, false}, {1h, false}};
  for (const auto& check : checks) {
    EXPECT_EQ(activation.active(zero + 2s + check.after), check.active) << check.after.count();
  }
  EXPECT_TRUE(activation.take(zero + 3s));
  EXPECT_FALSE(activation.take(zero + 4s));
  EXPECT_TRUE(activation.active(zero + 4s));  // taken, still the user's
  activation.note_input(zero + 5s);
  EXPECT_TRUE(activation.take(zero + 5s));
}

// An allowed request covers one start of each of its kinds within its life;
// any other start is put to the handler.
TEST(CaptureGate, AnAllowedRequestCoversOneStartOfEachKindWithinItsLife) {
  using namespace std::chrono_literals;
  const shell::ActivationClock::time_point t = shell::ActivationClock::now();
  int asked = 0;
  auto refuse = [&] {
    ++asked;
    return kLeft;
  };
  shell::CaptureGate gate;
  gate.allowed({kMic, kCamera}, t);
  EXPECT_TRUE(gate.may_start(kMic, t + 29s, refuse));
  EXPECT_TRUE(gate.may_start(kCamera, t + 29s, refuse));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(gate.may_start(kMic, t + 29s, refuse));
  EXPECT_EQ(asked, 1);
  gate.allowed({kMic}, t);
  EXPECT_FALSE(gate.may_start(kMic, t + shell::CaptureGate::kGrantLife, refuse));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(gate.may_start(kMic, t, [] { return kAllow; }));
  gate.allowed({kMic}, t);
  gate.new_document();
  EXPECT_FALSE(gate.may_start(kMic, t, refuse));
  EXPECT_EQ(asked, 3);
  // The capture of a kind ended (or its start cannot be seen): its grant goes
  // with it, the other kind's stays.
  gate.allowed({kMic, kCamera}, t);
  gate.ended(kMic);
  EXPECT_FALSE(gate.may_start(kMic, t, refuse));
  EXPECT_TRUE(gate.may_start(kCamera, t, refuse));
  EXPECT_EQ(asked, 4);
}

TEST(MediaPermission, TheCardWindowsGetNoRule) {
  auto app = started();
  for (const char* label : {"message-notification", "call-notification"}) {
    SCOPED_TRACE(label);
    auto* card = app->headless_window(label);
    ASSERT_NE(card, nullptr);
    EXPECT_FALSE(card->has_permission_handler());
    EXPECT_EQ(card->request_permission({{kMic}, "ovshell://localhost/index.html", true}), kLeft);
  }
}

// The two installation failures are reported on the standard error stream
// and leave the window without the rule; success writes nothing.
TEST(MediaPermission, InstallationFailuresAreOneLineEach) {
  using Step = shell::PermissionHookError::Step;
  struct Failure {
    std::optional<shell::PermissionHookError> error;
    std::string line;
  };
  const Failure failures[] = {
      {shell::PermissionHookError{Step::web_view, "the web view is gone"},
       "WebView2 media permission hook unavailable: the web view is gone\n"},
      {shell::PermissionHookError{Step::registration, "no such signal"},
       "WebView2 media permission hook failed: no such signal\n"},
      {std::nullopt, ""},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.line);
    auto app = headless::build_headless_app(shell::AppBuilder{}).value();
    shell::WindowConfig config;
    config.label = "main";
    ASSERT_TRUE(app->create_window(config).ok());
    auto* window = app->headless_window("main");
    if (f.error) window->fail_next_permission_hook(*f.error);
    ::testing::internal::CaptureStderr();
    install_media_permission_hook(*window);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), f.line);
    EXPECT_EQ(window->has_permission_handler(), !f.error.has_value());
  }
}

}  // namespace
}  // namespace ov
