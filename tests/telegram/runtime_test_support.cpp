/*
 * Implements the test helpers declared alongside it. ScratchDir makes a randomly named folder
 * under the temporary folder, keeps its canonical path and removes the folder on destruction. The
 * library and resource paths come from build-time macros. The network check reads /proc/net/dev.
 * install_tdjson copies a library into a resource layout, and fake_control looks up the fake
 * library's exported control function in the library that is already loaded at that canonical
 * path.
 */
#include "tests/telegram/runtime_test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "src/telegram/tdjson_runtime.h"

namespace ov::telegram::ttest {

ScratchDir::ScratchDir(std::string_view prefix) {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  // Up to 100 random names are tried. If every name fails, or canonicalizing the folder that was
  // made fails, the process aborts, so a ScratchDir never exists with an empty path.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / (std::string(prefix) + "-" + std::to_string(random()));
    std::error_code ec;
    if (!fs::create_directory(candidate, ec)) continue;  // taken, or no folder to make it in
    auto canonical = platform::canonical_path(candidate);
    if (!canonical) break;
    path_ = std::move(canonical).value();
    return;
  }
  std::abort();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind silently.
  fs::remove_all(path_, ec);
}

fs::path fake_tdjson_path() { return OV_FAKE_TDJSON; }
fs::path fake_tdjson_without_execute_path() { return OV_FAKE_TDJSON_WITHOUT_EXECUTE; }
fs::path real_resource_dir() { return OV_RESOURCE_DIR; }

bool isolated_from_the_network() {
  std::ifstream devices("/proc/net/dev");
  std::string line;
  int interfaces = 0;
  bool only_loopback = true;
  // Only interface lines contain a colon; the header lines are skipped. For example, a file
  // listing only "lo:" gives 1 interface and true. An unreadable file gives 0 interfaces and
  // false.
  while (std::getline(devices, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    ++interfaces;
    if (name != "lo") only_loopback = false;
  }
  return interfaces > 0 && only_loopback;
}

fs::path install_tdjson(const fs::path& dir, const fs::path& library) {
  fs::create_directories(dir / "tdlib");
  fs::copy_file(library, dir / "tdlib" / kTdJsonFileName, fs::copy_options::overwrite_existing);
  return dir;
}

testing::FakeTdjsonControl* fake_control(const fs::path& library_path) {
  auto canonical = platform::canonical_path(library_path);
  if (!canonical) return nullptr;
  // The symbol is looked up by the canonical path, so it matches the path the runtime loaded. A
  // library that is not loaded or lacks the symbol yields nullptr.
  auto control = reinterpret_cast<testing::FakeTdjsonControl* (*)()>(
      platform::loaded_library_symbol(*canonical, "fake_tdjson_control"));
  return control != nullptr ? control() : nullptr;
}

}  // namespace ov::telegram::ttest
