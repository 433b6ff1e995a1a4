/*
 * Tests the bridge script and fill_bridge, which puts five values in place of placeholder tokens.
 * The token tests count occurrences and rebuild the expected text by cutting the script at each
 * token's position. The node tests spawn node with posix_spawnp, with its standard output on a
 * pipe, and check that a filled seed reads back byte for byte and that the filled script parses.
 * NodeEvaluation fails rather than skips when node cannot run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge.h"

// Passed to posix_spawnp, so node runs with this test's environment.
extern char** environ;

namespace {

using ov::bridge::bridge_script;
using ov::bridge::BridgeValues;
using ov::bridge::fill_bridge;
using ov::bridge::kPlaceholders;

struct NodeRun {
  // Stays -1 when node could not be started or did not exit normally.
  int status = -1;
  std::string out;
};

// Runs node with `args`, returning its exit status and standard output.
NodeRun run_node(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // argv needs mutable char pointers, so the name and the arguments are copied into strings that
  // outlive the spawn.
  std::string node = "node";
  argv.push_back(node.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // A failed pipe returns the default NodeRun, status -1.
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output of the child becomes the pipe's write end; the read end is closed in the child
  // so it keeps no copy of it.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read sees end-of-file once node exits; an open copy
  // here would keep the loop below waiting.
  close(fds[1]);
  NodeRun run;
  if (spawned != 0) {
    close(fds[0]);
    return run;
  }
  std::array<char, 4096> buf;
  // The pipe is drained before waitpid, so a large output cannot fill it and stall node.
  for (ssize_t n; (n = read(fds[0], buf.data(), buf.size())) > 0;) run.out.append(buf.data(), n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by a signal is reported as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::size_t count(std::string_view text, std::string_view token) {
  std::size_t n = 0;
  // Searching again from at + 1 counts overlapping matches too: "aa" in "aaa" counts 2.
  for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, at + 1)) {
    ++n;
  }
  return n;
}

BridgeValues sample_values() {
  return ov::bridge::bridge_values(std::string("refresh-token"), "https://api.example", "linux",
                                   "x86_64", "1.0.0-beta.10.0.13547");
}

TEST(BridgeScript, HoldsEachPlaceholderOnceLaterOnesFirst) {
  const std::string_view script = bridge_script();
  ASSERT_FALSE(script.empty());
  // npos marks that no token has been seen yet; each position must then fall strictly below the
  // one before it.
  std::size_t previous = std::string_view::npos;
  for (auto token : kPlaceholders) {
    ASSERT_EQ(count(script, token), 1u) << token;
    const std::size_t at = script.find(token);
    // Each later placeholder stands before the text inserted for an earlier one.
    if (previous != std::string_view::npos) {
      EXPECT_LT(at, previous) << token;
    }
    previous = at;
  }
}

TEST(FillBridge, LeavesNoPlaceholderAndChangesNothingElse) {
  const std::string_view script = bridge_script();
  const BridgeValues values = sample_values();
  const std::string filled = fill_bridge(script, values);
  for (auto token : kPlaceholders) EXPECT_EQ(count(filled, token), 0u) << token;

  // Rebuild the expected text independently: cut the script at the five
  // token positions and put the values in between.
  const std::array<std::pair<std::string_view, const std::string*>, 5> pairs = {{
      {kPlaceholders[0], &values.session_seed},
      {kPlaceholders[1], &values.server_origin},
      {kPlaceholders[2], &values.desktop_os},
      {kPlaceholders[3], &values.desktop_arch},
      {kPlaceholders[4], &values.desktop_version},
  }};
  std::vector<std::pair<std::size_t, std::size_t>> cuts;  // position, pair index
  // Each token is taken at its only occurrence, which the first test checks.
  for (std::size_t i = 0; i < pairs.size(); ++i) cuts.emplace_back(script.find(pairs[i].first), i);
  // Sorting by position lets the rebuild walk the script once, front to back, whatever the list
  // order.
  std::sort(cuts.begin(), cuts.end());
  std::string expected;
  std::size_t from = 0;
  for (auto [at, i] : cuts) {
    expected.append(script.substr(from, at - from));
    expected.append(*pairs[i].second);
    // Example: a 20-character token at 10 with value "abc" appends script[from, 10), then "abc",
    // and resumes at 30.
    from = at + pairs[i].first.size();
  }
  expected.append(script.substr(from));
  EXPECT_EQ(filled, expected);
}

TEST(FillBridge, InsertedValuesAreNotSearchedAgain) {
  BridgeValues values = sample_values();
  // The seed holds later tokens and the sequences $& and $1; all of them must come through
  // literally.
  values.session_seed = R"("__OV_SERVER_ORIGIN__ __OV_DESKTOP_OS__ $& $1")";
  const std::string filled = fill_bridge(bridge_script(), values);
  EXPECT_EQ(count(filled, values.session_seed), 1u);
  EXPECT_EQ(count(filled, values.server_origin), 1u);
  // The real token was replaced, so the one left is the copy inside the seed's text.
  EXPECT_EQ(count(filled, "__OV_SERVER_ORIGIN__"), 1u);  // only inside the seed's text
}

TEST(FillBridge, ReplacesOnlyTheFirstOccurrenceAndSkipsMissingOnes) {
  const BridgeValues values = sample_values();
  EXPECT_EQ(fill_bridge("var a = 1;", values), "var a = 1;");
  EXPECT_EQ(fill_bridge("", values), "");
  // Only the first of two identical tokens is replaced, and the value goes in as a quoted string.
  EXPECT_EQ(fill_bridge("f(__OV_DESKTOP_OS__, __OV_DESKTOP_OS__)", values),
            R"(f("linux", __OV_DESKTOP_OS__))");
  EXPECT_EQ(fill_bridge("x(__OV_DESKTOP_ARCH__)", values), R"(x("x86_64"))");
  // The order is fixed: a value inserted earlier is searched by later tokens
  // when the script puts it first, which the real script never does.
  BridgeValues tricky = values;
  // Here the seed comes first in the script, so the later arch pass finds the copy inside the seed
  // and leaves the real token.
  tricky.session_seed = R"("__OV_DESKTOP_ARCH__")";
  EXPECT_EQ(fill_bridge("[__OV_SESSION_SEED__, __OV_DESKTOP_ARCH__]", tricky),
            R"([""x86_64"", __OV_DESKTOP_ARCH__])");
}

class NodeEvaluation : public testing::Test {
 protected:
  void SetUp() override {
    // A missing node fails these tests, so they cannot pass without running.
    if (run_node({"--version"}).status != 0) GTEST_FAIL() << "node is not on PATH";
  }
};

TEST_F(NodeEvaluation, SeedReadsBackAsExactlyTheStoredText) {
  // The seeds cover quotes, a backslash, control characters, an embedded NUL (kept by the explicit
  // length), multibyte UTF-8, a closing script tag, a literal backslash-u sequence and empty text.
  const std::string seeds[] = {
      std::string("quote\" reverse\\solidus\nline feed"),
      std::string("tab\tcr\rnul\0end\x1f", sizeof "tab\tcr\rnul\0end\x1f" - 1),
      std::string("caf\xc3\xa9 \xe2\x80\xa8 \xe2\x80\xa9 \xf0\x9f\x98\x80 </script> \\u0041"),
      std::string(""),
  };
  for (const std::string& seed : seeds) {
    const auto values = ov::bridge::bridge_values(seed, "", "linux", "x86_64", "1.0.0");
    // process.stdout.write adds no newline, so the output must equal the seed byte for byte.
    const std::string expression = fill_bridge("process.stdout.write(__OV_SESSION_SEED__)", values);
    const NodeRun run = run_node({"-e", expression});
    ASSERT_EQ(run.status, 0) << expression;
    EXPECT_EQ(run.out, seed) << expression;
  }
}

TEST_F(NodeEvaluation, MissingSessionReadsAsNull) {
  // With no session the seed must fill as the JavaScript null.
  const auto values = ov::bridge::bridge_values(std::nullopt, "", "linux", "x86_64", "1.0.0");
  const NodeRun run = run_node(
      {"-e", fill_bridge("process.stdout.write(String(__OV_SESSION_SEED__ === null))", values)});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "true");
}

TEST_F(NodeEvaluation, FilledScriptIsValidJavaScript) {
  BridgeValues values = sample_values();
  // A seed already written as a string literal with an escaped quote, backslash and newline.
  values.session_seed = R"("a\"b\\c\nd")";
  const auto file = std::filesystem::path(testing::TempDir()) / "ov-filled-bridge.js";
  {
    std::ofstream out(file, std::ios::binary);
    out << fill_bridge(bridge_script(), values);
  }
  // node --check parses the file without running it, so only its syntax is tested.
  const NodeRun run = run_node({"--check", file.string()});
  // Removed before the assertion, so a failure leaves no file behind.
  std::filesystem::remove(file);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
