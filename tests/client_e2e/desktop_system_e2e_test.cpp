// The real client's desktop settings and game presence, as the page reaches
// them: the auto-start registration through the page's desktop-system object
// and through the shell's built-in auto-start commands (one registration,
// whichever way it is asked), with the client started from a program path
// that needs quoting in the entry's Exec line; the notification permission;
// and the bridge probing for a running game once an API request carried a
// bearer token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client_e2e/client_phase.h"
#include "tests/client_e2e/phase_runner.h"
#include "tests/client_e2e/real_client.h"
#include "tests/system/desktop_entry.h"
#include "tests/system/game_processes_lock.h"

namespace ov::client_e2e {
namespace {

namespace fs = std::filesystem;

TEST(DesktopSystem, AutostartNotificationsAndPresenceInTheRealClient) {
  ASSERT_TRUE(current_phase().empty()) << "a phase must not start phases";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') GTEST_SKIP() << "no X display";
  TempDir work;
  ASSERT_FALSE(work.path().empty());
  // This binary under a name with every kind of character the Exec line
  // must quote or escape; the client takes its own path from /proc/self/exe.
  const fs::path folder = work.path() / "Orvella's \"apps\" $HOME `x` 100%";
  fs::create_directories(folder);
  const fs::path program = folder / "orvella desktop;(1)";
  std::error_code ec;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, ec);
  if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program, ec);
  ASSERT_FALSE(ec) << ec.message();

  std::map<std::string, std::string> env = client_home(work.path() / "home");
  // API requests go to a loopback port where nothing listens.
  env["OV_SERVER"] = "http://127.0.0.1:9";
  // The sanitizer runtime hands a module's path to its symbolizer in double
  // quotes and cannot carry the one this path holds: both then wait on each
  // other at the leak check. This start reports what it finds unsymbolized.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = std::string(sanitizer != nullptr ? sanitizer : "") + ":symbolize=0";
  EXPECT_TRUE(run_phase(work.path(), {"DesktopSettingsAndPresence", {}, env, program}));
}

TEST_F(ClientPhase, DesktopSettingsAndPresence) {
  const fs::path entry =
      fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "app.orvella.desktop.desktop";
  const auto page_get = [&] {
    return client().js(
        "try { return { ok: await window.__OV_NATIVE.desktopSystem.getAutostart() }; }"
        " catch (e) { return { error: String(e) }; }");
  };
  const auto page_set = [&](bool enabled) {
    return client().js("try { return { ok: await window.__OV_NATIVE.desktopSystem.setAutostart(" +
                       std::string(enabled ? "true" : "false") +
                       ") }; } catch (e) { return { error: String(e) }; }");
  };
  const auto shell_enabled = [&] { return client().invoke("plugin:autostart|is_enabled"); };

  EXPECT_EQ(page_get(), ok(false));
  EXPECT_EQ(shell_enabled(), ok(false));
  EXPECT_EQ(page_set(false), error("No such file or directory"));

  EXPECT_EQ(page_set(true), ok(nullptr));
  EXPECT_EQ(page_get(), ok(true));
  EXPECT_EQ(shell_enabled(), ok(true));
  const std::string written = test::read_file(entry);
  const auto exec = test::entry_value(written, "Exec");
  ASSERT_TRUE(exec) << written;
  EXPECT_EQ(test::started_command(test::exec_arguments(*exec)),
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()})
      << *exec;

  // Switched off in the session's settings, then on again from the page.
  for (const char* mark : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    SCOPED_TRACE(mark);
    std::ofstream(entry, std::ios::app) << mark << "\n";
    EXPECT_EQ(page_get(), ok(false));
    EXPECT_EQ(shell_enabled(), ok(false));
    EXPECT_EQ(page_set(true), ok(nullptr));
    EXPECT_EQ(page_get(), ok(true));
    EXPECT_EQ(test::read_file(entry), written);
  }

  // The arguments the command refuses change nothing.
  EXPECT_EQ(client().invoke("autostart_set", {{"enabled", "true"}}),
            error("invalid args `enabled` for command `autostart_set`: invalid type: string "
                  "\"true\", expected a boolean"));
  EXPECT_EQ(client().invoke("autostart_set"),
            error("invalid args `enabled` for command `autostart_set`: command autostart_set "
                  "missing required key enabled"));
  EXPECT_EQ(test::read_file(entry), written);

  // Removed through the shell's command: the page sees it gone.
  EXPECT_EQ(client().invoke("plugin:autostart|disable"), ok(nullptr));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(page_get(), ok(false));
  EXPECT_EQ(page_set(false), error("No such file or directory"));

  // Desktop notifications need no permission here.
  EXPECT_EQ(client().invoke("notification_permission"), ok("granted"));
  EXPECT_EQ(client().invoke("request_notification_permission"), ok("granted"));
  EXPECT_EQ(client().invoke("plugin:notification|permission_state"), ok("granted"));

  // The bridge of this Linux build probes for a game once an API request
  // carries a bearer token (the request itself fails: nothing listens).
  // No test of ours runs a game meanwhile.
  const test::GameProcessesLock games_lock;
  EXPECT_EQ(calls_of("gaming_detect_game"), 0u);
  client().js(
      "fetch('/v1/me', { headers: { authorization: 'Bearer e2e-token' } }).catch(() => {});");
  const auto probes = client().answered("gaming_detect_game");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].webview, "main");
  EXPECT_EQ(probes[0].args, json::object());
  EXPECT_EQ(probes[0].outcome, ok(nullptr));
}

}  // namespace
}  // namespace ov::client_e2e
