// The effective user in a process's status (platform/procfs/procfs.h), which
// the /proc walk reads for folders /proc gives to root. Compares two
// implementations: the parser against a plain reading of the same rule
// (the first line after the first that starts "Uid:", its fields split at
// tabs, the second of them a decimal number that fits 32 bits).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/procfs/procfs.h"

namespace {

std::optional<unsigned> plain_reading(std::string_view text) {
  const std::size_t line_start = text.find("\nUid:");
  if (line_start == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(line_start + 5);
  line = line.substr(0, line.find('\n'));
  // Fields: what lies between runs of tabs, after at least one tab.
  int field = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '\t') return std::nullopt;  // a field must follow tabs
    while (i < line.size() && line[i] == '\t') ++i;
    if (i == line.size()) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < line.size() && line[i] != '\t'; ++i, ++digits) {
      if (line[i] < '0' || line[i] > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(line[i] - '0');
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    if (++field == 2) return static_cast<unsigned>(value);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (ov::platform::procfs::status_effective_uid(text) != plain_reading(text)) std::abort();
  return 0;
}
