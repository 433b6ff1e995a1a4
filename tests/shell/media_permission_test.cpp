// The microphone and camera rule, as setup installs it on the headless
// shell: which requests the main window grants, which it leaves to the web
// view, that the cards have no rule, and the two lines written when the rule
// cannot be installed.
#include "src/lib/media_permission.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/headless/headless_app.h"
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
