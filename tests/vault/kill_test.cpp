// The write path under SIGKILL, against the real Secret Service: a child
// process writes and removes names in a loop and is killed at a random
// moment, many times over. After every kill, each stored value must be listed
// in the scope's index (a wipe deletes by the index, so an unlisted value
// would outlive it); a listed name without a value is harmless and is
// counted. At the end one wipe from a new process state must leave nothing.
//
// OV_VAULT_KILLS sets the number of kills (default 100); the loop also stops
// after 25 seconds once 20 kills are done, so a loaded machine keeps the test
// short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/telegram/connector_vault.h"
#include "src/telegram/vault_entries.h"
#include "tests/bound.h"
#include "tests/credentials/keyring_test_env.h"

extern char** environ;

namespace ov::telegram {
namespace {

const std::vector<std::string> kNames = {"n0", "n1", "n2", "n3", "n4", "n5"};

int kills_wanted() {
  const char* text = std::getenv("OV_VAULT_KILLS");
  int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 100;
}

// Starts the writer with its standard output on a pipe; gives the pid and the
// pipe's reading end.
pid_t spawn_writer(const std::string& scope, unsigned seed, int& from_child) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string seed_text = std::to_string(seed);
  char* argv[] = {const_cast<char*>(OV_VAULT_KILL_WRITER), const_cast<char*>(scope.c_str()),
                  seed_text.data(), nullptr};
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, OV_VAULT_KILL_WRITER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return -1;
  }
  from_child = fds[0];
  return pid;
}

// Waits for the writer's "ready" byte, for at most the tests' bound of 20 s.
bool wait_ready(int fd) {
  pollfd p{fd, POLLIN, 0};
  const auto limit = test::bound(std::chrono::seconds(20));
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 1 && byte == 'r';
}

TEST(VaultKill, EveryStoredValueIsIndexedAfterAKillAtAnyMoment) {
  OV_REQUIRE_SECRET_SERVICE();
  const std::string scope = "t" + std::to_string(::getpid()) + ".kill";
  const int kills_at_most = kills_wanted();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 80'000);

  int unindexed = 0;      // stored values the index does not list: must stay 0
  int listed_absent = 0;  // listed names without a value (harmless)
  int corrupt = 0;        // index reads that failed
  int stored_total = 0;
  std::chrono::steady_clock::duration startup{};  // spawn until the writer reached the store
  const auto started = std::chrono::steady_clock::now();
  int kill = 0;
  for (; kill < kills_at_most; ++kill) {
    if (kill >= 20 && std::chrono::steady_clock::now() - started > std::chrono::seconds(25)) break;
    int from_child = -1;
    const auto spawned_at = std::chrono::steady_clock::now();
    pid_t pid = spawn_writer(scope, static_cast<unsigned>(random()), from_child);
    ASSERT_GT(pid, 0) << "cannot start " << OV_VAULT_KILL_WRITER;
    const bool ready = wait_ready(from_child);
    startup += std::chrono::steady_clock::now() - spawned_at;
    if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(from_child);
    ASSERT_TRUE(ready) << "the writer did not start writing (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself (status " << status << ")";

    auto index = read_vault_index(scope);
    if (!index) {
      ++corrupt;
      ADD_FAILURE() << "after kill " << kill << ": " << index.error();
      continue;
    }
    for (const auto& name : kNames) {
      auto value = read_vault_value(scope, name);
      ASSERT_TRUE(value.ok()) << value.error();
      const bool listed = std::find(index->begin(), index->end(), name) != index->end();
      if (value.value()) ++stored_total;
      if (value.value() && !listed) ++unindexed;
      if (!value.value() && listed) ++listed_absent;
    }
  }
  const int kills = kill;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "[ figures  ] %d kills in %.1f s (writer start-up %.0f ms on average): %d stored "
      "values seen, %d unindexed, %d listed without a value, %d unreadable indexes\n",
      kills, seconds, std::chrono::duration<double, std::milli>(startup).count() / kills,
      stored_total, unindexed, listed_absent, corrupt);
  EXPECT_EQ(unindexed, 0);
  EXPECT_EQ(corrupt, 0);

  // The next operation from a fresh process state: a wipe leaves nothing.
  TelegramState telegram;
  auto lease = connector_vault_claim(telegram, "main", scope);
  ASSERT_TRUE(lease.ok());
  UnboundTdlibStorage storage;
  auto wiped = connector_vault_wipe(telegram, storage, "main", lease.value().get<std::string>());
  ASSERT_TRUE(wiped.ok()) << wiped.error();
  for (const auto& name : kNames) {
    EXPECT_FALSE(read_vault_value(scope, name).value().has_value()) << name << " outlived the wipe";
  }
  EXPECT_FALSE(read_vault_value(scope, kVaultIndexName).value().has_value());
}

}  // namespace
}  // namespace ov::telegram
