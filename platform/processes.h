// The running processes, as far as game detection needs them: the image name
// of each one's executable.
#pragma once

#include <functional>
#include <string_view>

#include "base/common/result.h"

namespace ov::platform {

// The start of the error text when the process list cannot be read; the
// system's error text follows it.
inline constexpr std::string_view kCannotInspectProcesses = "cannot inspect running applications: ";

// Calls `visit` with the image names of every process running now, in one
// pass. A name is the file name of a program (no folder), as bytes the system
// keeps them: any letter case, not necessarily UTF-8. A process may give more
// than one name (its executable's and the one its command line starts with)
// or none; a process that ends while it is read, or that cannot be read, is
// skipped. Fails, with a text starting with `kCannotInspectProcesses`, only
// when the list itself cannot be had.
Status visit_running_image_names(const std::function<void(std::string_view name)>& visit);

}  // namespace ov::platform
