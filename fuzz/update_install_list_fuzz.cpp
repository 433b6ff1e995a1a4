// The install's file list reader (platform/updater/install_files.h) on
// arbitrary text: a list that reads names only checked, normalised paths.
// Links: ov_platform_updater.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updater/install_files.h"
#include "platform/updater/tar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = ov::updater::read_install_list(text);
  if (!list.ok()) return 0;
  for (const auto* names : {&list->files, &list->folders}) {
    for (const auto& name : *names) {
      auto checked = ov::updater::tar::checked_path(name);
      if (!checked.ok() || *checked != name || name.empty()) __builtin_trap();
      if (list->files.contains(name) && list->folders.contains(name)) __builtin_trap();
    }
  }
  return 0;
}
