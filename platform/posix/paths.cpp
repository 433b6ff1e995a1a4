#include "platform/paths.h"

#include <system_error>

namespace ov::platform {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // realpath(3): links and relative parts resolved by the kernel.
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return fail(ec.message());
  return canonical;
}

}  // namespace ov::platform
