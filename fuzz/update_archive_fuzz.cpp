// The update package's archive reader and its entry checks
// (platform/updater/tar.h) on arbitrary bytes, read as gzip'd tar when they
// start with the gzip magic and as plain tar otherwise; every entry it
// accepts is checked again. Links: ov_platform_updater.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/updater/tar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::updater::tar;
  std::span<const std::uint8_t> bytes(data, size);
  bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  auto source = gzip ? gzip_memory_source(bytes) : memory_source(bytes);
  Limits limits;
  limits.max_total_size = 64u << 20;
  limits.max_entries = 10'000;
  Reader reader(*source, limits);
  std::array<std::uint8_t, 4096> buffer;
  for (;;) {
    auto entry = reader.next();
    if (!entry.ok() || !entry->has_value()) break;
    const Entry& e = **entry;
    if (!checked_path(e.path.empty() ? "." : e.path).ok()) __builtin_trap();
    if (e.kind == Kind::symlink && !checked_link(e.path, e.link).ok()) __builtin_trap();
    for (;;) {
      auto got = reader.read(buffer);
      if (!got.ok() || *got == 0) break;
    }
  }
  return 0;
}
