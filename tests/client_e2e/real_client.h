// The client of one test process, built as the program builds it (`run_app`
// in src/lib/run.cpp): the bridge filled with the session seed read from the
// real Secret Service, the program's own asset table and start-up record on
// the configuration thread, every facility (single instance included), the
// eight managed objects, the command handler and the program's setup step.
//
// Two things differ from a real run, neither seen by the client: the test
// pumps the main loop itself (setup runs first, as the loop's first idle
// would run it), and the command handler is wrapped by a tap that records
// every page command and the answer the dispatcher gave, before handing the
// answer on unchanged. The tap lets a test see calls the page bridge makes
// by itself at document start, before any test script can run, and hold
// calls of one command back for a while.
//
// GTK is initialised once per process, so there is one client per process;
// it lives until the process ends, as it does when the program runs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::client_e2e {

using json = nlohmann::ordered_json;

// One page command as the dispatcher saw it.
struct TappedCall {
  std::string command;
  std::string webview;
  json args;                    // the JSON the page passed (null for a byte body)
  std::optional<json> outcome;  // {"ok": value} or {"error": text}, once answered
};

class RealClient {
 public:
  // Builds the client, runs setup and waits until the main page has loaded
  // and its bridge has installed itself. Once per process.
  static Result<RealClient*> start();

  shell::App& app() { return app_; }

  // Runs `body` as an async function in the main page; what it returns, as
  // JSON (a failed script fails the current test and gives null).
  json js(const std::string& body);
  // A command invoked by the main page through the shell's page API, as the
  // web application invokes one: {"ok": answer} or {"error": text}.
  json invoke(std::string_view command, const json& args = json::object());

  // Reloads the main page and waits for the new document with its bridge;
  // false when none came.
  bool reload();

  // Holds the page's calls of `command` back from the dispatcher, as if the
  // page were slow to make them; `release` hands them on, in their order.
  // Both on the main thread.
  void hold(std::string_view command);
  void release();

  // Every call so far, oldest first.
  std::vector<TappedCall> calls() const;
  // Pumps the loop until `command` has been answered `count` times; the
  // answered calls of `command`, oldest first (fewer on time-out).
  std::vector<TappedCall> answered(std::string_view command, std::size_t count = 1);

 private:
  explicit RealClient(shell::App& app) : app_(app) {}
  shell::App& app_;
};

// The program's entry (`ov::run` with the GTK backend) in a process started
// beside a running client (phase_runner.h: `run_second_start`). A start that
// does not hand its command line over, and so opens the display to become a
// client of its own, ends at once with `kNotHandedOver` instead of running.
inline constexpr int kNotHandedOver = 3;
[[noreturn]] void run_as_second_start();

// A command's outcome as the page sees it: {"ok": value} or {"error": text}.
inline json ok(json value) {
  json outcome = json::object();
  outcome["ok"] = std::move(value);
  return outcome;
}
inline json error(const std::string& text) { return json{{"error", text}}; }

}  // namespace ov::client_e2e
