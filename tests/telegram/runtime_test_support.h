// What the TDLib runtime tests need on every platform: scratch folders, the
// fake TDLib library as built, a resource folder holding a copy of it, and
// the fake's control block once it is loaded.
#pragma once

#include <filesystem>
#include <string_view>

#include "src/telegram/telegram_state.h"
#include "tests/telegram/fake_tdjson/fake_tdjson.h"

namespace ov::telegram::ttest {

namespace fs = std::filesystem;

// The credentials the tests build with; the default build has none.
inline const TelegramAppCredentials kTestCredentials{94575, "0123456789abcdef0123456789abcdef"};

// A folder under the system's temporary folder (its canonical path), removed
// with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "ov-telegram");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The fake libraries and the real one, as built.
fs::path fake_tdjson_path();                  // with td_execute
fs::path fake_tdjson_without_execute_path();  // without td_execute
fs::path real_resource_dir();                 // the build's resource folder (bin/)

// True when this process can reach no address outside loopback: the only
// network interface is "lo". Real TDLib dials Telegram's servers once it has
// its parameters, so whatever gives them runs only where this holds.
bool isolated_from_the_network();

// `<dir>/tdlib/<the TDLib file name>` as a copy of `library`; gives `dir`.
fs::path install_tdjson(const fs::path& dir, const fs::path& library);

// The control block of the fake library loaded from `library_path`; nullptr
// while it is not loaded.
testing::FakeTdjsonControl* fake_control(const fs::path& library_path);

}  // namespace ov::telegram::ttest
