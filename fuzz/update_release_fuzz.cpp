// The updater's release document reader (platform/updater/release.h) on
// arbitrary text. Links: ov_platform_updater.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/updater/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto candidate = ov::updater::read_release(text, "linux-x86_64");
  if (candidate.ok() && candidate->version.empty()) __builtin_trap();
  return 0;
}
