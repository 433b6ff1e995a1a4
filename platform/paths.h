// Paths as the file system itself resolves them.
#pragma once

#include <filesystem>

#include "base/common/result.h"

namespace ov::platform {

// The canonical form of an existing `path`: absolute, with every link and
// every "." and ".." resolved by the file system, and each component spelled
// as it is stored on disk (on a file system that ignores letter case, the
// stored case, not the asked one). Fails with the system's reason when the
// path does not exist or cannot be resolved.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace ov::platform
