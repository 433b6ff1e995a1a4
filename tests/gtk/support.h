// Helpers of the GTK backend's end-to-end tests: the start-up record around
// the test pages, and pumping the main loop until something holds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/startup_context.h"
#include "platform/shell.h"
#include "src/common/result.h"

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

// An X display of the caller's own: an Xvfb (one 1920 x 1080 screen) on a
// free display number, ended with the object. For tests that look at the
// screen, which other programs showing windows on a shared display would
// spoil. Empty name() when the server did not start.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  const std::string& name() const { return name_; }

 private:
  int pid_ = 0;
  std::string name_;
};

// A 32 x 32 PNG image.
std::vector<std::uint8_t> test_icon_png();

}  // namespace ov::gtk_test
