// The Linux process list read from the process file system, without running
// any program.
//
// For each process folder (a name of decimal digits) two names are taken:
// - the last component of the first command-line argument, split at "/" and
//   at "\" alike, since a game run by Wine or Proton carries its Windows path
//   there ("C:\Games\cs2.exe"); an argument longer than a path can be, or one
//   ending in a separator, gives none;
// - the file name of the `exe` link, when it can be read (processes of other
//   users usually cannot). A process without one (a kernel thread, or one
//   that is ending) has no command line either, and gives no name.
// Entries that are not process folders, and processes whose files cannot be
// read or are gone, are skipped.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/common/result.h"

namespace ov::platform::procfs {

// The walk over the process folders under `root`, which need not be the
// process file system: tests hand it a folder laid out like one. Fails with
// "cannot inspect running applications: " and the system's error text when
// `root` cannot be listed.
Status visit_image_names_under(const std::filesystem::path& root,
                               const std::function<void(std::string_view name)>& visit);

}  // namespace ov::platform::procfs
