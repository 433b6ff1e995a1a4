/*
 * Starts this test binary again as a child process, either as one phase or as a second start, and
 * turns how it ended into a gtest result. run_phase puts the phase's name and a gtest JSON report
 * path into the child's environment and runs it through run_child. It then checks the child's log
 * for the quit marker or the report for exactly one completed, passing test of that phase.
 * run_second_start instead strips those variables and marks the child as a second start. TempDir
 * and client_home give each run its own folders and XDG locations.
 */
#include "tests/client_e2e/phase_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/bound.h"

// The process's environment, copied into the child's by child_environment.
extern char** environ;

namespace ov::client_e2e {
namespace {

using json = nlohmann::json;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The end of a child's output, enough to see its failures.
std::string tail(const std::string& text, std::size_t keep = 12000) {
  // A 20000-character log comes back as "[...]" and a newline followed by its last 12000
  // characters.
  return text.size() <= keep ? text : "[...]\n" + text.substr(text.size() - keep);
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& set,
                                           const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The key is the text before the first '='; an entry with no '=' makes find return npos, so
    // the whole entry becomes the key.
    const std::string key = entry.substr(0, entry.find('='));
    // Entries that `set` overrides are dropped here so each key appears once, with the value from
    // `set` appended below.
    if (set.contains(key) || std::find(unset.begin(), unset.end(), key) != unset.end()) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

// The pointers point into the strings' own buffers, so `texts` must stay alive and unchanged while
// the result is used; the trailing null ends the list as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Why the report does not show the phase's one test completed without a
// failure; empty when it does.
std::string report_problem(const std::string& report, const std::string& phase) {
  // Parsed without exceptions: a missing report reads as an empty string and, like a cut-off one,
  // comes back discarded.
  json parsed = json::parse(report, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return "no gtest report";
  std::size_t ran = 0;
  for (const auto& suite : parsed.value("testsuites", json::array())) {
    for (const auto& test : suite.value("testsuite", json::array())) {
      ++ran;
      // The first test that is not this phase ends the check at once.
      if (suite.value("name", "") != kPhaseSuite || test.value("name", "") != phase) {
        return "ran another test: " + suite.value("name", "") + "." + test.value("name", "");
      }
      // A skipped test, such as one that calls GTEST_SKIP, does not have result COMPLETED and so
      // counts as not completed.
      if (test.value("status", "") != "RUN" || test.value("result", "") != "COMPLETED") {
        return "the phase did not complete (" + test.value("result", "?") + ")";
      }
      if (!test.value("failures", json::array()).empty()) return "the phase failed";
    }
  }
  // Zero listed tests counts as a problem, and so do several.
  return ran == 1 ? "" : "the report lists " + std::to_string(ran) + " tests";
}

// Runs this binary again (as `program` when that is set) with `args` after
// the program path and this process's environment changed by `set` and
// `unset`, in the folder `cwd` (this process's when empty), its output in
// `log`; `while_waiting` runs between looks at it. Why
// it did not end with exit code 0 (or, when `end_signal` is not 0, by that
// signal) within the tests' bound of `timeout`, or empty when it did.
std::string run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& set,
                      const std::vector<std::string>& unset, const std::filesystem::path& log,
                      std::chrono::seconds timeout, const std::function<void()>& while_waiting,
                      int end_signal = 0, const std::filesystem::path& cwd = {}) {
  std::error_code ec;
  // Only read_symlink can set `ec`; when `program` is given, `ec` stays clear and the check below
  // passes.
  const std::filesystem::path exe =
      program.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : program;
  if (ec) return "no /proc/self/exe: " + ec.message();

  std::vector<std::string> env = child_environment(set, unset);
  std::vector<std::string> argv_texts = {exe.string()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> envp = pointers(env);
  std::vector<char*> argv = pointers(argv_texts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is /dev/null and stderr is duplicated onto the log, so both output streams land in one
  // file in the order written.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // addchdir_np is a glibc extension; the directory change happens in the child only.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) return std::string("cannot start: ") + std::strerror(spawned);

  int status = 0;
  bool timed_out = false;
  const auto limit = test::bound(timeout);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // WNOHANG keeps the loop from blocking so the deadline can be checked; EINTR just loops again.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
    // The kill is sent once, and the loop keeps waiting so the killed child is still reaped.
    if (!timed_out && std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
    }
    // A given while_waiting replaces the 20 ms sleep, so it alone sets the pace of polling.
    if (while_waiting) {
      while_waiting();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Checked first because the SIGKILL from a timeout would otherwise be reported as an ordinary
  // signal.
  if (timed_out) return "timed out after " + std::to_string(limit.count()) + " ms";
  // When an end signal is expected, only death by that signal succeeds; even exit code 0 is then
  // reported as a problem below.
  if (end_signal != 0 && WIFSIGNALED(status) && WTERMSIG(status) == end_signal) return "";
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (end_signal != 0) return "exit code " + std::to_string(WEXITSTATUS(status)) + ", no signal";
  if (WEXITSTATUS(status) != 0) return "exit code " + std::to_string(WEXITSTATUS(status));
  return "";
}

::testing::AssertionResult failure(const std::string& what, const std::string& problem,
                                   const std::filesystem::path& log) {
  return ::testing::AssertionFailure() << what << ": " << problem << "\n---- its output ----\n"
                                       << tail(read_text(log)) << "---- end of its output ----";
}

}  // namespace

std::string current_phase() {
  const char* phase = std::getenv(kPhaseVariable);
  return phase != nullptr ? phase : "";
}

bool is_second_start() { return std::getenv(kSecondStartVariable) != nullptr; }

::testing::AssertionResult run_phase(const std::filesystem::path& work, const Phase& phase,
                                     std::chrono::seconds timeout,
                                     std::filesystem::path* log_path) {
  // Numbers the files so that repeated phases in one process keep apart: a second run of phase X
  // writes 2-X.log and 2-X.json.
  static int runs = 0;
  const std::string stem = std::to_string(++runs) + "-" + phase.name;
  const std::filesystem::path log = work / (stem + ".log");
  const std::filesystem::path report = work / (stem + ".json");
  if (log_path != nullptr) *log_path = log;

  std::map<std::string, std::string> set = phase.env;
  set[kPhaseVariable] = phase.name;
  set["GTEST_OUTPUT"] = "json:" + report.string();
  std::string problem =
      run_child(phase.program, phase.args, set, {}, log, timeout, nullptr, phase.end_signal);
  // A phase that ends by quitting is judged by the quit marker in its log, not by its report; a
  // phase that ends by a signal gets neither check.
  if (problem.empty() && phase.ends_by_quit) {
    if (read_text(log).find(kQuitReached) == std::string::npos)
      problem = "it ended with 0 without reaching its quit";
  } else if (problem.empty() && phase.end_signal == 0) {
    problem = report_problem(read_text(report), phase.name);
  }
  if (problem.empty()) return ::testing::AssertionSuccess();
  return failure("phase " + phase.name, problem, log);
}

::testing::AssertionResult run_second_start(const std::filesystem::path& log,
                                            const std::vector<std::string>& args,
                                            const std::function<void()>& while_waiting,
                                            const std::filesystem::path& cwd,
                                            std::chrono::seconds timeout) {
  // An empty program means this binary; the phase variable and GTEST_OUTPUT are removed so the
  // child neither runs as a phase nor writes a report.
  const std::string problem =
      run_child({}, args, {{kSecondStartVariable, "1"}}, {kPhaseVariable, "GTEST_OUTPUT"}, log,
                timeout, while_waiting, 0, cwd);
  if (problem.empty()) return ::testing::AssertionSuccess();
  return failure("second start", problem, log);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ov-client-e2e.XXXXXX").string();
  // mkdtemp replaces the X's in place; on failure path_ stays empty, which the destructor checks.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::map<std::string, std::string> client_home(const std::filesystem::path& root) {
  std::map<std::string, std::string> env;
  for (const char* sub : {"data", "config", "cache", "run"}) {
    std::filesystem::create_directories(root / sub);
  }
  // Restricts the runtime folder to its owner, the mode XDG_RUNTIME_DIR is expected to have.
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  env["XDG_DATA_HOME"] = (root / "data").string();
  env["XDG_CONFIG_HOME"] = (root / "config").string();
  env["XDG_CACHE_HOME"] = (root / "cache").string();
  env["XDG_RUNTIME_DIR"] = (root / "run").string();
  return env;
}

}  // namespace ov::client_e2e
