// Helpers of the GTK backend's end-to-end tests: the start-up record around
// the test pages, and pumping the main loop until something holds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/common/result.h"
#include "config/startup_context.h"
#include "platform/shell.h"

namespace ov::gtk_test {

// The hash list of /index.html holds the hash of its inline script
// "window.hashedRan = true;".
inline constexpr std::string_view kHashedScriptHash =
    "'sha256-qT8WreDvdpci8XQgMlsyWRbcVXFeMqwMM3Oh0wro/r4='";

// The record of this build with the asset table of tests/gtk/pages. The
// hash list of /hostile.html holds the hash of its inline script.
std::shared_ptr<const config::StartupContext> test_context();

// Runs the main loop until `done` holds; false when the tests' bound of
// `timeout` (tests/bound.h: it scales with the sanitizer build and the
// machine) passed first. Every wait of these helpers is such a bound.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the loop for `duration` exactly (a look for something that must NOT
// happen meanwhile, or a pause of the test's own; never a wait for a state).
void pump_for(std::chrono::milliseconds duration);

// The page security policy's hash source of a script's text:
// "'sha256-<Base64 of its digest>'".
std::string script_hash(std::string_view script);

// Pumps the loop until `label`'s web view shows a page of the shell's own
// origin, completely loaded (a fresh web view shows a blank document first);
// false after the bound of 60 s.
bool wait_for_page(shell::App& app, std::string_view label);

// A client home of the test's own: a fresh folder under /tmp whose data,
// config and cache folders become XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME of this process; removed with the object.
class ClientHome {
 public:
  ClientHome();
  ~ClientHome();
  ClientHome(const ClientHome&) = delete;
  ClientHome& operator=(const ClientHome&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // The client's data folder in it.
  std::filesystem::path data_dir() const { return path_ / "data" / "app.orvella.desktop"; }

 private:
  std::filesystem::path path_;
};

// Runs `body` as an async function in the main frame of `label`'s web view;
// the JSON text of what it returns, or the error.
Result<std::string> run_js(shell::App& app, std::string_view label, std::string body,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));

// How long one script of a poll is waited for (a bound, scaled as every
// one): a script that reaches a document just as a navigation replaces it is
// never answered, so a poll asks again instead of spending its whole
// deadline on it.
inline constexpr std::chrono::milliseconds kPollScriptTimeout = std::chrono::seconds(2);

// A server of the caller's own, started from `argv` (searched on PATH), that
// writes one line on its standard output once it serves (its address); ended
// with the object. Empty first_line() when it did not start or said nothing
// within the bound of 30 s.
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

// An X display of the caller's own: an Xvfb (one screen of `screen`, by
// default 1920 x 1080) on a free display number, which does not reset when its last client goes (a
// client connecting during a reset can be turned away). For tests that look at the screen, which
// other programs showing windows on a shared display would spoil. Empty name() when the server did
// not start.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& screen = "1920x1080x24");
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

// The whole content of the file at `path`; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The windows' activation clock (shell::ActivationClock) of this process,
// moved by the test alone from install() on: the ten seconds after the
// user's input that count for a capture or a download are measured on it,
// so a request a slow machine brings to the window late still follows its
// click, and a test lets an input lapse by moving the clock on. The windows
// read it on the main thread, where the tests run.
class ActivationTime {
 public:
  static void install();
  static void advance(std::chrono::nanoseconds step);
  // The user's last input lapses: the clock moves on by the activation's
  // whole length (the window has had every input that its page has seen: it
  // gets each before its web view does).
  static void let_input_lapse();
};

// A 32 x 32 PNG image.
std::vector<std::uint8_t> test_icon_png();

// A left click at (x, y) on the screen of $DISPLAY, made through the X
// server's input (xdotool, XTest), so the window under it gets it exactly as
// the user's; the loop runs meanwhile. False when xdotool failed.
bool click_at(int x, int y);

// Runs the loop until the child `pid` (spawned with G_SPAWN_DO_NOT_REAP_CHILD)
// ends, and gives its wait status; after the bound of `timeout` the child is
// killed and reaped, and the answer is none.
std::optional<int> wait_for_child(int pid, std::chrono::milliseconds timeout);

// The recording stand-in for the user's browser: an `xdg-open` in a folder
// of its own put first on PATH (for this process and what it starts), which
// appends its argument to a log. Made before the shell starts anything.
class RecordingBrowser {
 public:
  RecordingBrowser();
  ~RecordingBrowser();
  RecordingBrowser(const RecordingBrowser&) = delete;
  RecordingBrowser& operator=(const RecordingBrowser&) = delete;
  // The addresses handed over so far, oldest first.
  std::vector<std::string> opened() const;

 private:
  std::filesystem::path dir_;
};

// An HTTP server of the test's own on loopback port `port` (127.0.0.1 and
// ::1), in a thread: it answers every request with `page` (text/html) and
// records the request lines ("GET /x HTTP/1.1"). `listening()` is false when
// the port could not be taken (port 80 needs root, which the tests have
// inside their network namespace).
class LoopbackHttpServer {
 public:
  LoopbackHttpServer(std::uint16_t port, std::string page);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  bool listening() const { return !fds_.empty(); }
  std::vector<std::string> requests() const;

 private:
  void serve(int fd);
  std::vector<int> fds_;
  std::string page_;
  std::vector<std::thread> threads_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace ov::gtk_test
