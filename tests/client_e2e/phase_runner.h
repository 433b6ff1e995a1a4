// A test that needs the client started more than once runs each start as a
// phase: one test of the suite `ClientPhase`, run in a new process of this
// same binary (/proc/self/exe). The phase is named by the environment
// variable `kPhaseVariable`; everything else a phase needs comes through the
// environment too, so the child's command line is exactly the program path
// and the arguments the phase is started with, as the client reads it from
// /proc/self/cmdline.
//
// The child reports through its exit status and gtest's JSON report; a phase
// passes only when that one test ran to completion without a failure (a
// skipped test, or a filter that selected nothing, does not pass), or, for a
// phase that crashes on purpose, when it ended by its `end_signal`. A phase
// that ends its process the way the client does (`ends_by_quit`: no report
// gets written) passes when it ended with exit code 0 after saying
// `kQuitReached`, which it says only when it got there without a failure.
//
// A phase may start the client a second time beside its own: a process of
// this binary, named by `kSecondStartVariable`, that runs the program's entry
// and nothing of gtest (real_client.h), as the user's second start would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ov::client_e2e {

inline constexpr const char* kPhaseVariable = "OV_CLIENT_E2E_PHASE";
inline constexpr const char* kPhaseSuite = "ClientPhase";
inline constexpr const char* kSecondStartVariable = "OV_CLIENT_E2E_SECOND_START";

struct Phase {
  std::string name;                        // a test of `ClientPhase`
  std::vector<std::string> args;           // after the program path
  std::map<std::string, std::string> env;  // set (or replaced) in the child
  std::filesystem::path program = {};      // this binary by another name; empty: /proc/self/exe
  // The signal a phase that crashes on purpose is to end by (it then writes
  // no report); 0 for a phase that is to pass.
  int end_signal = 0;
  // The phase ends its process through the client's own end (see above).
  bool ends_by_quit = false;
};

// The line a phase that ends by quitting writes on its standard output right
// before the quit, when it has had no failure up to there.
inline constexpr const char* kQuitReached = "ov-client-e2e: quitting without a failure";

// Runs `phase` in a child process with the current environment plus
// `phase.env`, the phase variable and gtest's report file; its report and
// output land in `work` (the output in `*log`, when given). A child still
// running after the tests' bound of `timeout` (tests/bound.h) is killed.
::testing::AssertionResult run_phase(const std::filesystem::path& work, const Phase& phase,
                                     std::chrono::seconds timeout = std::chrono::seconds(60),
                                     std::filesystem::path* log = nullptr);

// The phase this process runs, or empty in the parent.
std::string current_phase();

// Starts the client again while this process's client runs, as the user
// would: the command line is exactly the program path and `args`, the
// environment this process's (so the same client home and runtime folder)
// without the phase variable and gtest's report file. `while_waiting` runs
// between looks at the child, to keep the running client's loop turning.
// It starts in the folder `cwd` (this process's when empty). Passes when the
// child ends with exit code 0 within the bound of `timeout`; its output lands
// in `log`.
::testing::AssertionResult run_second_start(
    const std::filesystem::path& log, const std::vector<std::string>& args,
    const std::function<void()>& while_waiting, const std::filesystem::path& cwd = {},
    std::chrono::seconds timeout = std::chrono::seconds(20));

// This process is such a second start.
bool is_second_start();

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The XDG folders of one client home under `root` (data, config, cache) and
// a private runtime folder, so the single-instance lock is the client's own.
std::map<std::string, std::string> client_home(const std::filesystem::path& root);

}  // namespace ov::client_e2e
