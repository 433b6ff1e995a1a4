// Helpers of the GTK backend's end-to-end tests: the start-up record around
// the test pages, and pumping the main loop until something holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "config/startup_context.h"
#include "platform/shell.h"

namespace ov::gtk_test {

// The hash list of /index.html holds the hash of its inline script
// "window.hashedRan = true;".
inline constexpr std::string_view kHashedScriptHash =
    "'sha256-qT8WreDvdpci8XQgMlsyWRbcVXFeMqwMM3Oh0wro/r4='";

// The record of this build with the asset table of tests/gtk/pages.
std::shared_ptr<const config::StartupContext> test_context();

// Runs the main loop until `done` holds; false when `timeout` passed first.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the loop for `duration`.
void pump_for(std::chrono::milliseconds duration);

// Runs `body` as an async function in the main frame of `label`'s web view;
// the JSON text of what it returns, or the error.
Result<std::string> run_js(shell::App& app, std::string_view label, std::string body,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A server of the caller's own, started from `argv` (searched on PATH), that
// writes one line on its standard output once it serves (its address); ended
// with the object. Empty first_line() when it did not start or said nothing
// within 10 s.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& argv);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  const std::string& first_line() const { return line_; }

 private:
  int pid_ = 0;
  std::string line_;
};

// An X display of the caller's own: an Xvfb (one 1920 x 1080 screen) on a
// free display number, which does not reset when its last client goes (a
// client connecting during a reset can be turned away). For tests that look at the screen, which
// other programs showing windows on a shared display would spoil. Empty name() when the server did
// not start.
class PrivateDisplay {
 public:
  PrivateDisplay();
  const std::string& name() const { return name_; }

 private:
  ServerProcess server_;
  std::string name_;
};

// A message bus of the caller's own: a dbus-daemon on a socket in `dir`
// that activates no services, unless `extra_config` (elements of the bus
// configuration, such as <servicedir>) says otherwise. Empty address() when
// it did not start.
// (With GLib's GTestDBus the daemon now and then found its address pipe at
// another descriptor than the one it was told to print to, and
// g_test_dbus_up waited for ever.)
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir, const std::string& extra_config = {});
  const std::string& address() const { return server_->first_line(); }

 private:
  std::unique_ptr<ServerProcess> server_;
};

// A 32 x 32 PNG image.
std::vector<std::uint8_t> test_icon_png();

}  // namespace ov::gtk_test
