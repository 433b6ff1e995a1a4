// The Linux process list: the walk over a folder laid out like /proc, with
// the entries the real one can hold and a few it should not (a process gone
// half-way, files where folders belong, a FIFO, a command line longer than a
// path, folders of other users), the failure texts, and passes over the real
// /proc with processes of this user and of another one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"
#include "platform/procfs/procfs.h"
#include "tests/bound.h"
#include "tests/system/process_as_user.h"

namespace {

namespace fs = std::filesystem;
using ov::platform::procfs::status_effective_uid;
using ov::platform::procfs::visit_image_names_under;

class ProcessList : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ov-process-list.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void file(const std::string& relative, const std::string& bytes) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
  }

  // The names of the processes of `user` (by default, of the folders this
  // test lays out).
  std::vector<std::string> names(unsigned user = ::geteuid()) {
    std::vector<std::string> seen;
    const auto walked = visit_image_names_under(
        root_, user, [&](std::string_view name) { seen.emplace_back(name); });
    EXPECT_TRUE(walked) << walked.error();
    std::sort(seen.begin(), seen.end());
    return seen;
  }

  fs::path root_;
};

TEST_F(ProcessList, TakesTheFirstArgumentsLastComponentAndTheExecutablesName) {
  using namespace std::string_literals;
  const char* const wine = "/usr/lib/wine/wine64-preloader";
  struct Entry {
    const char* pid;
    std::string cmdline;  // nothing written when empty
    const char* exe;      // the link's target; nullptr: no link
    std::vector<std::string> names;
  };
  const std::vector<Entry> entries = {
      {"100", "/usr/games/cs2.exe\0-novid\0"s, "/usr/games/cs2.exe", {"cs2.exe", "cs2.exe"}},
      {"101", "C:\\Games\\Dota 2\\DOTA2.EXE\0"s, wine, {"DOTA2.EXE", "wine64-preloader"}},
      {"102", "Z:/mixed\\sep/arated.exe\0"s, wine, {"arated.exe", "wine64-preloader"}},
      // A process that rewrote its command line without a terminating zero.
      {"103", "nginx: worker process", "/usr/sbin/nginx", {"nginx", "nginx: worker process"}},
      // Bytes as they are: no UTF-8 check, no case change.
      {"104",
       "/x/\xFF\xFEGame.EXE\0"s,
       "/x/\xC3\xA9t\xC3\xA9.exe",
       {"\xC3\xA9t\xC3\xA9.exe", "\xFF\xFEGame.EXE"}},
      // A kernel thread: an empty command line and no executable.
      {"105", "", nullptr, {}},
      // A process that is ending: its executable is gone, and so is what
      // its command line still shows.
      {"106", "/usr/games/cs2.exe\0"s, nullptr, {}},
      // A first argument ending in a separator names nothing.
      {"107", "/opt/games/\0x\0"s, wine, {"wine64-preloader"}},
      {"108", "C:\\Games\\\0"s, wine, {"wine64-preloader"}},
      // Longer than any path: its end is never read, so it names nothing.
      {"109", std::string(5000, 'a') + "\\cs2.exe", wine, {"wine64-preloader"}},
      {"110", std::string(4095, 'a') + "\0"s, wine, {std::string(4095, 'a'), "wine64-preloader"}},
  };
  std::vector<std::string> expected;
  for (const Entry& e : entries) {
    fs::create_directories(root_ / e.pid);
    if (!e.cmdline.empty()) file(std::string(e.pid) + "/cmdline", e.cmdline);
    if (e.exe != nullptr) link(std::string(e.pid) + "/exe", e.exe);
    expected.insert(expected.end(), e.names.begin(), e.names.end());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

TEST_F(ProcessList, SkipsWhatIsNoReadableProcess) {
  // A process folder emptied by the process's end.
  fs::create_directories(root_ / "200");
  // Not process folders.
  file("self/cmdline", "cs2.exe");
  link("201x/exe", "/games/cs2.exe");
  file("12345678901/cmdline", "cs2.exe");  // more digits than a process id has
  file("-1/cmdline", "cs2.exe");
  file("202", "cs2.exe");  // a file where a folder belongs
  link("203", root_ / "self");
  // Unreadable parts of a process: the command line a folder or a FIFO (a
  // plain read would wait for ever), the executable link a file.
  fs::create_directories(root_ / "204" / "cmdline");
  link("204/exe", "/");
  fs::create_directories(root_ / "205");
  ASSERT_EQ(::mkfifo((root_ / "205" / "cmdline").c_str(), 0600), 0);
  link("205/exe", "/");
  file("206/exe", "/games/cs2.exe");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(ProcessList, OnlyTheProcessesOfTheUserCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to other users";
  using namespace std::string_literals;
  constexpr unsigned kUser = 4242;
  const auto status = [](const std::string& uids) {
    return "Name:\tcs2.exe\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t7\nPid:\t7\nUid:\t" + uids +
           "\nGid:\t100\t100\t100\t100\n";
  };
  struct Entry {
    const char* pid;
    unsigned owner;      // of the process folder
    const char* status;  // nullptr: none
    const char* game;    // the first argument's program
    bool counted;
  };
  const std::string own = status("4242\t4242\t4242\t4242");
  const std::string foreign = status("65534\t65534\t65534\t65534");
  const std::string setuid_root = status("4242\t0\t0\t0");
  const Entry entries[] = {
      {"300", kUser, nullptr, "own.exe", true},
      {"301", ov::test::kNobody, nullptr, "nobodys.exe", false},
      // The process file system gives a process that is not dumpable to
      // root: its status names its user.
      {"302", 0, own.c_str(), "own-undumpable.exe", true},
      {"303", 0, foreign.c_str(), "nobodys-undumpable.exe", false},
      {"304", 0, setuid_root.c_str(), "roots.exe", false},
      {"305", 0, nullptr, "no-status.exe", false},
      {"306", 0, "Name:\tx\nGid:\t4242\t4242\t4242\t4242\n", "no-uid-line.exe", false},
      // Its status does not count for a folder that is another user's.
      {"307", ov::test::kNobody, own.c_str(), "nobodys-claiming.exe", false},
  };
  std::vector<std::string> expected;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.pid);
    file(std::string(e.pid) + "/cmdline", "C:\\Games\\"s + e.game + '\0');
    link(std::string(e.pid) + "/exe", "/usr/lib/wine/wine64-preloader");
    if (e.status != nullptr) file(std::string(e.pid) + "/status", e.status);
    ASSERT_EQ(::lchown((root_ / e.pid).c_str(), e.owner, e.owner), 0);
    if (e.counted) expected.insert(expected.end(), {e.game, "wine64-preloader"});
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(kUser), expected);
  // Root's own processes are the folders root owns, whatever their status.
  EXPECT_EQ(names(0).size(), 2u * 5);
}

TEST(ProcessStatus, TheEffectiveUserOfTheUidLine) {
  struct Case {
    const char* text;
    std::optional<unsigned> effective;
  };
  const Case cases[] = {
      {"Name:\tcat\nUid:\t1000\t1001\t1002\t1003\nGid:\t5\t5\t5\t5\n", 1001},
      {"Name:\tcat\nUid:\t0\t0\t0\t0", 0},
      {"Name:\tcat\nUid:\t1\t4294967295\t1\t1\n", 4294967295U},
      {"Name:\tcat\nUid:\t1\t4294967296\t1\t1\n", std::nullopt},
      {"Name:\tcat\nUid:\t1\t-1\t1\t1\n", std::nullopt},
      {"Name:\tcat\nUid:\t1\t+2\t1\t1\n", std::nullopt},
      {"Name:\tcat\nUid:\t1\t2x\t1\t1\n", std::nullopt},
      {"Name:\tcat\nUid:\t1\n\t2\n", std::nullopt},
      {"Name:\tcat\nUid:\t1\n", std::nullopt},
      {"Name:\tcat\nUid:1\t2\n", std::nullopt},
      {"Name:\tcat\nUid: \t1\t2\n", std::nullopt},
      {"Uid:\t1\t2\t3\t4\n", std::nullopt},  // the first line is the name
      {"Name:\tcat\nGid:\t1\t2\t3\t4\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(status_effective_uid(c.text), c.effective);
  }
}

TEST_F(ProcessList, AFolderThatCannotBeListedFailsWithTheSystemsText) {
  const auto fails = [&](const fs::path& root) {
    const auto walked = visit_image_names_under(root, ::geteuid(), [](std::string_view) {});
    return walked ? std::string("walked") : walked.error();
  };
  EXPECT_EQ(fails(root_ / "missing"),
            "cannot inspect running applications: No such file or directory");
  file("plain", "");
  EXPECT_EQ(fails(root_ / "plain"), "cannot inspect running applications: Not a directory");
}

TEST(RealProcessList, ListsThisProcessOnce) {
  std::error_code ec;
  const std::string self = fs::read_symlink("/proc/self/exe", ec).filename().string();
  ASSERT_FALSE(ec) << ec.message();
  std::size_t seen = 0;
  std::size_t total = 0;
  const auto walked = ov::platform::visit_running_image_names([&](std::string_view name) {
    ++total;
    seen += name == self ? 1 : 0;
  });
  ASSERT_TRUE(walked) << walked.error();
  // By its executable and by its command line.
  EXPECT_GE(seen, 2u);
  EXPECT_GT(total, seen);
}

// A process of this test sleeping until the object goes, started with
// `argv0` as its first argument, as the user `user` (or as this test's).
class Sleeper {
 public:
  Sleeper(std::string argv0, std::optional<unsigned> user) : argv0_(std::move(argv0)) {
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {argv0_.data(), seconds, nullptr};
    pid_ = ov::test::spawn_as_user(user.value_or(::geteuid()), program, argv);
    EXPECT_GT(pid_, 0) << std::strerror(errno);
  }
  ~Sleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  // Whether /proc shows its command line yet: until its exec has finished,
  // it shows the parent's.
  bool started() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str().starts_with(argv0_ + '\0');
  }

 private:
  std::string argv0_;
  pid_t pid_ = -1;
};

TEST(RealProcessList, AnotherUsersProcessIsNotListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string tag = std::to_string(::getpid());
  const std::string own = "ov-own-" + tag + ".exe";
  const std::string nobodys = "ov-nobodys-" + tag + ".exe";
  // Games under Wine, as their command lines show them.
  const Sleeper mine("C:\\Games\\" + own, std::nullopt);
  const Sleeper foreign("C:\\Games\\" + nobodys, ov::test::kNobody);
  const auto deadline =
      std::chrono::steady_clock::now() + ov::test::bound(std::chrono::seconds(30));
  while (!(mine.started() && foreign.started()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(mine.started() && foreign.started());

  std::size_t seen_own = 0;
  std::size_t seen_nobodys = 0;
  const auto walked = ov::platform::visit_running_image_names([&](std::string_view name) {
    seen_own += name == own ? 1 : 0;
    seen_nobodys += name == nobodys ? 1 : 0;
  });
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(seen_own, 1u);
  EXPECT_EQ(seen_nobodys, 0u);
}

}  // namespace
