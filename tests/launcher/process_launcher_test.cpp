// The Linux launcher with real children: stand-in programs (shell scripts)
// write the arguments they got, each ended by a NUL, into a file that they
// rename into place, so the test can wait for it to appear whole. The
// browser's stand-in is an `xdg-open` in a folder put first on PATH.
#include "platform/process_launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/bound.h"
#include "tests/windows/argument_cases.h"

namespace ov::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ov-launcher-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A program at `program` that records its arguments into `record`.
void write_recorder(const fs::path& program, const fs::path& record) {
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << record.string()
                         << ".part'\nmv '" << record.string() << ".part' '" << record.string()
                         << "'\n";
  fs::permissions(program, fs::perms(0755));
}

// The arguments the recorder wrote into `record`, once it is there.
std::vector<std::string> recorded(const fs::path& record) {
  const auto deadline = std::chrono::steady_clock::now() + test::bound(60s);
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child wrote nothing to " << record;
      return {};
    }
    std::this_thread::sleep_for(5ms);
  }
  std::ifstream in(record, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> parts;
  std::string part;
  for (char c : bytes) {
    if (c != '\0') {
      part += c;
      continue;
    }
    parts.push_back(part);
    part.clear();
  }
  return parts;
}

// The processes whose parent is this one (zombies included).
std::vector<std::string> children() {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // One line; a process that ends meanwhile leaves it empty (getline,
    // unlike a stream buffer iterator, does not throw when the read fails).
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold anything, up to the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::string state, parent;
    std::istringstream(stat.substr(close + 1)) >> state >> parent;
    if (parent == self) found.push_back(name + " " + state);
  }
  return found;
}

// Puts `folder` first on PATH for as long as it lives.
class PathFirst {
 public:
  explicit PathFirst(const fs::path& folder) {
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
    ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
  }
  ~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }
  void only(const fs::path& folder) const { ::setenv("PATH", folder.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(Launcher, EveryArgumentReachesTheChildUnchanged) {
  Scratch scratch;
  const fs::path program = scratch.path() / "recorder";
  write_recorder(program, scratch.path() / "argv");
  std::vector<std::string> arguments;
  for (const auto& c : ov::testing::kArgumentCases) arguments.emplace_back(c.argument);
  arguments.emplace_back("$(touch x); echo 'y' \"z\" `id`");
  arguments.emplace_back("-n");

  Status started = launch_detached(program, arguments);
  ASSERT_TRUE(started.ok()) << started.error();
  const auto parts = recorded(scratch.path() / "argv");
  ASSERT_EQ(parts.size(), arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(parts[i], arguments[i]) << i;
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(Launcher, TheChildIsReapedWhenItEnds) {
  Scratch scratch;
  const fs::path program = scratch.path() / "recorder";
  write_recorder(program, scratch.path() / "argv");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(launch_detached(program, std::vector<std::string>{"run"}).ok());
  }
  (void)recorded(scratch.path() / "argv");
  const auto deadline = std::chrono::steady_clock::now() + test::bound(60s);
  while (!children().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(children(), std::vector<std::string>{});
}

TEST(Launcher, NothingIsSearchedAndAProgramThatCannotStartIsTheSystemsError) {
  Scratch scratch;
  const fs::path plain = scratch.path() / "not-a-program";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms(0644));
  const fs::path saved = fs::current_path();
  fs::current_path(scratch.path());  // no "sh" here, and PATH is not looked at
  struct Case {
    fs::path program;
    const char* error;
  } cases[] = {
      {"sh", "No such file or directory"},
      {scratch.path() / "missing", "No such file or directory"},
      {plain, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    Status started = launch_detached(c.program, {});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.error);
  }
  fs::current_path(saved);
}

TEST(Browser, StartsXdgOpenWithTheAddressAsItsOneArgument) {
  Scratch bin;
  const fs::path record = bin.path() / "argv";
  write_recorder(bin.path() / "xdg-open", record);
  PathFirst path(bin.path());
  const std::string address = "https://app.example/downloads?a=1&b=$(touch x); echo 'y' \"z\"";
  Status opened = open_in_browser(address);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(recorded(record), std::vector<std::string>{address});

  path.only(bin.path());
  fs::remove(bin.path() / "xdg-open");
  Status missing = open_in_browser(address);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(Browser, AnythingButAWebAddressIsRefused) {
  Scratch bin;
  const fs::path record = bin.path() / "argv";
  write_recorder(bin.path() / "xdg-open", record);
  PathFirst path(bin.path());
  for (const char* address : {"file:///etc/passwd", "/usr/bin/xterm", "--help", "-h",
                              "javascript:alert(1)", "ftp://x.example/", "calc", ""}) {
    SCOPED_TRACE(address);
    Status opened = open_in_browser(address);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), std::string("address cannot be opened safely: ") + address);
  }
  // A plain http address is a web address too.
  ASSERT_TRUE(open_in_browser("http://x.example/").ok());
  EXPECT_EQ(recorded(record), std::vector<std::string>{"http://x.example/"});
}

}  // namespace
}  // namespace ov::platform
