// What the Windows backends' tests share: a scratch folder, and putting a
// stand-in in the place of a program of the system folder.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "tests/bound.h"

namespace ov::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("ov-windows-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Copies `from` over `to`, waiting while `to` is still in use by a process
// that is about to end (Windows refuses to replace a running program).
inline bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + ov::test::bound(60s);
  for (;;) {
    if (::CopyFileW(from.c_str(), to.c_str(), FALSE)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The system folder's program `name`, replaced by a stand-in of the test's
// for as long as this lives (the original is kept in `scratch` and put back;
// one that was not there is removed again). Wine loads that file instead of
// its built-in program only when told to: OV_WINE_NATIVE must name it (see
// scripts/wine-exec.sh), which `install` checks first.
class SystemProgramStandIn {
 public:
  explicit SystemProgramStandIn(const Scratch& scratch) : scratch_(scratch) {}
  SystemProgramStandIn(const SystemProgramStandIn&) = delete;
  SystemProgramStandIn& operator=(const SystemProgramStandIn&) = delete;
  ~SystemProgramStandIn() { restore(); }

  // Fails the test (fatally) when the program cannot be replaced.
  void install(std::wstring_view name, const std::filesystem::path& stand_in) {
    wchar_t native[256];
    const DWORD n_native = ::GetEnvironmentVariableW(L"OV_WINE_NATIVE", native, 256);
    ASSERT_EQ(std::wstring_view(native, n_native < 256 ? n_native : 0), name)
        << "Wine would run its own program";
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(n, 0u);
    path_ = std::filesystem::path(std::wstring(folder, n)) / name;
    if (std::filesystem::exists(path_)) {
      backup_ = scratch_.path() / (std::wstring(name) + L".original");
      std::filesystem::copy_file(path_, backup_);
    }
    installed_ = true;
    ASSERT_TRUE(replace_file(stand_in, path_));
  }

  // Takes the stand-in away, leaving no program of that name.
  void remove() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    EXPECT_FALSE(std::filesystem::exists(path_));
  }

  void restore() {
    if (!installed_) return;
    installed_ = false;
    if (!backup_.empty()) {
      EXPECT_TRUE(replace_file(backup_, path_));
    } else {
      remove();
    }
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  const Scratch& scratch_;
  std::filesystem::path path_;
  std::filesystem::path backup_;
  bool installed_ = false;
};

}  // namespace ov::testing
