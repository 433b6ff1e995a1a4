// The Windows backends of the random generator, the loader, canonical paths,
// starting programs and thread priority, against Wine's real APIs:
// BCryptGenRandom, LoadLibraryExW, CreateFileW with GetFinalPathNameByHandleW,
// CreateProcessW and the C runtime's argument parser in a real child process,
// SetThreadPriority.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "platform/process_launcher.h"
#include "platform/random.h"
#include "platform/thread_priority.h"
#include "tests/bound.h"
#include "tests/windows/argument_cases.h"
#include "tests/windows/test_support.h"

namespace ov::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ov::testing::Scratch;

TEST(WindowsRandom, FillsEveryByteAndNeverRepeats) {
  std::vector<std::uint8_t> empty;
  EXPECT_TRUE(fill_random(empty).ok());

  std::vector<std::uint8_t> a(4096), b(4096);
  ASSERT_TRUE(fill_random(a).ok());
  ASSERT_TRUE(fill_random(b).ok());
  EXPECT_NE(a, b);
  // 4096 random bytes hold every value of a byte with near certainty; a
  // buffer left partly unwritten (zeros) would not.
  std::array<bool, 256> seen{};
  for (std::uint8_t v : a) seen[v] = true;
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 240);
}

TEST(WindowsRandom, ATestSourceReplacesTheSystemsAndGoesBack) {
  struct Failing final : RandomSource {
    RandomStatus fill(std::span<std::uint8_t>) override {
      return Err{RandomError{87, "no entropy"}};
    }
  } failing;
  std::array<std::uint8_t, 8> bytes{};
  RandomSource* previous = set_random_source_for_testing(&failing);
  EXPECT_EQ(fill_random(bytes).error().code, 87);
  EXPECT_EQ(fill_random(bytes).error().text, "no entropy");
  set_random_source_for_testing(previous);
  EXPECT_TRUE(fill_random(bytes).ok());
}

TEST(WindowsPaths, CanonicalPathsSpellNamesAsStored) {
  Scratch scratch;
  fs::create_directories(scratch.path() / "Folder" / "Inner");
  std::ofstream(scratch.path() / "Folder" / "Inner" / "Mixed.Case") << "x";

  auto file = canonical_path(scratch.path() / "FOLDER" / "inner" / "MIXED.CASE");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(file->is_absolute());
  EXPECT_EQ(file->filename().native(), L"Mixed.Case");
  EXPECT_EQ(file->parent_path().filename().native(), L"Inner");
  EXPECT_EQ(file->parent_path().parent_path().filename().native(), L"Folder");
  EXPECT_NE(file->native().substr(0, 4), LR"(\\?\)") << "the long-path prefix is taken off";

  auto folder = canonical_path(scratch.path() / "folder" / "." / "inner" / "..");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->filename().native(), L"Folder");
  EXPECT_TRUE(fs::is_directory(*folder));

  auto missing = canonical_path(scratch.path() / "nothing-here");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

// Copies of the fake TDLib library, one per case, so that each starts
// unloaded.
fs::path fake_library_copy(const Scratch& scratch, std::string_view name) {
  const fs::path copy = scratch.path() / name;
  fs::copy_file(fs::absolute(OV_FAKE_TDJSON), copy);
  return copy;
}

TEST(WindowsLoader, LoadsResolvesAndGivesTheModuleBack) {
  Scratch scratch;
  const fs::path path = fake_library_copy(scratch, "plain.dll");
  {
    auto library = DynamicLibrary::open(path);
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_NE(library->symbol("td_execute"), nullptr);
    EXPECT_EQ(library->symbol("td_no_such_function"), nullptr);
    EXPECT_TRUE(library_is_loaded(path));
    EXPECT_NE(loaded_library_symbol(path, "fake_tdjson_control"), nullptr);
  }
  EXPECT_FALSE(library_is_loaded(path));
  EXPECT_EQ(loaded_library_symbol(path, "fake_tdjson_control"), nullptr);
}

TEST(WindowsLoader, APinnedModuleOutlivesItsHandle) {
  Scratch scratch;
  const fs::path path = fake_library_copy(scratch, "pinned.dll");
  {
    auto library = DynamicLibrary::open(path);
    ASSERT_TRUE(library.ok()) << library.error();
    library->pin();
  }
  EXPECT_TRUE(library_is_loaded(path));
}

TEST(WindowsLoader, FailuresAreTheSystemsTextAndTheErrorModeIsPutBack) {
  Scratch scratch;
  std::ofstream(scratch.path() / "not-a-library.dll") << "MZ but nothing else";
  for (UINT mode : {0u, static_cast<UINT>(SEM_NOGPFAULTERRORBOX)}) {
    ASSERT_TRUE(::SetThreadErrorMode(mode, nullptr));
    for (const char* name : {"missing.dll", "not-a-library.dll"}) {
      SCOPED_TRACE(name);
      auto library = DynamicLibrary::open(scratch.path() / name);
      ASSERT_FALSE(library.ok());
      EXPECT_FALSE(library.error().empty());
      EXPECT_EQ(::GetThreadErrorMode(), mode);
    }
  }
  ::SetThreadErrorMode(0, nullptr);
}

// The file the recorder writes when `run` starts it, split at its NULs:
// the raw command line first, then the arguments. Empty when it did not
// appear in time.
std::vector<std::string> recorded(const fs::path& out, const std::function<Status()>& run) {
  ::SetEnvironmentVariableW(L"OV_RECORDER_OUT", out.c_str());
  Status started = run();
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
  if (!started.ok()) return {};
  // The recorder renames its file into place; while the rename is under
  // way the system may still refuse to open the file to others, so the read
  // is tried again until it gives the whole record.
  const auto deadline = std::chrono::steady_clock::now() + ov::test::bound(60s);
  std::string bytes;
  for (;;) {
    std::ifstream in(out, std::ios::binary);
    if (in) {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!bytes.empty()) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the recorder wrote nothing to " << out.string();
      return {};
    }
    std::this_thread::sleep_for(5ms);
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : bytes) {
    if (c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  return parts;
}

TEST(WindowsLauncher, EveryArgumentReachesTheChildUnchanged) {
  Scratch scratch;
  std::vector<std::string> arguments;
  for (const auto& c : ov::testing::kArgumentCases) arguments.emplace_back(c.argument);
  const fs::path recorder = fs::absolute(OV_ARGV_RECORDER);
  auto parts =
      recorded(scratch.path() / "argv", [&] { return launch_detached(recorder, arguments); });
  ASSERT_EQ(parts.size(), arguments.size() + 1);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    SCOPED_TRACE(ov::testing::kArgumentCases[i].name);
    EXPECT_EQ(parts[i + 1], arguments[i]);
  }
}

TEST(WindowsLauncher, AProgramThatIsNotThereIsTheSystemsError) {
  Scratch scratch;
  Status started = launch_detached(scratch.path() / "missing.exe", {});
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(started.error().empty());
}

// Wine's own cmd.exe would hand the address on to the host's browser. The
// test puts the recorder in its place in the private prefix's system folder
// (and the original back afterwards), so what the interpreter would be given
// is seen instead. Wine loads that file instead of its built-in interpreter
// only when told to (OV_WINE_NATIVE=cmd.exe, see scripts/wine-exec.sh);
// without that the test does not start anything.
class DownloadsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(cmd_.install(L"cmd.exe", fs::absolute(OV_ARGV_RECORDER)));
  }

  Scratch scratch_;
  ov::testing::SystemProgramStandIn cmd_{scratch_};
};

TEST_F(DownloadsPage, TheInterpreterOfTheSystemFolderGetsStartAndTheAddress) {
  const std::string address = "https://app.orvella.example/downloads";
  auto parts = recorded(scratch_.path() / "cmd", [&] { return open_in_browser(address); });
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], "\"" + cmd_.path().string() + "\" /C start \"\" " + address);
  EXPECT_EQ(parts[1], "/C");
  EXPECT_EQ(parts[2], "start");
  EXPECT_EQ(parts[3], "");
  EXPECT_EQ(parts[4], address);
}

TEST_F(DownloadsPage, AddressesTheInterpreterWouldReadOtherwiseAreRefused) {
  for (const char* address :
       {"https://x.example/a&calc", "https://x.example/a|b", "https://x.example/%PATH%",
        "https://x.example/a b", "https://x.example/\"", "https://x.example/a^b",
        "https://x.example/a>b", "file:///C:/windows/system32/calc.exe", "calc", ""}) {
    SCOPED_TRACE(address);
    Status opened = open_in_browser(address);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), std::string("address cannot be opened safely: ") + address);
  }
}

// Only the calling thread goes below normal; the one that started it stays.
TEST(WindowsThreadPriority, LowersTheCallingThreadAlone) {
  bool lowered = false;
  int inside = THREAD_PRIORITY_ERROR_RETURN;
  std::thread worker([&] {
    lowered = lower_current_thread_priority();
    inside = GetThreadPriority(GetCurrentThread());
  });
  worker.join();
  EXPECT_TRUE(lowered);
  EXPECT_EQ(inside, THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

}  // namespace
}  // namespace ov::platform
