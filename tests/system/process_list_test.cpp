// The Linux process list: the walk over a folder laid out like /proc, with
// the entries the real one can hold and a few it should not (a process gone
// half-way, files where folders belong, a FIFO, a command line longer than a
// path), the failure texts, and one pass over the real /proc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/procfs/procfs.h"

namespace {

namespace fs = std::filesystem;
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

  std::vector<std::string> names() {
    std::vector<std::string> seen;
    const auto walked =
        visit_image_names_under(root_, [&](std::string_view name) { seen.emplace_back(name); });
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

TEST_F(ProcessList, AFolderThatCannotBeListedFailsWithTheSystemsText) {
  const auto fails = [&](const fs::path& root) {
    const auto walked = visit_image_names_under(root, [](std::string_view) {});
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

}  // namespace
