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
//
// Only the processes of one user are looked at: another user's program is
// not this user's game. A process folder belongs to the process's effective
// user, except that the process file system gives a process that is not
// dumpable (one that changed its user, or asked not to be inspected) to
// root; for a folder of root's, when the user is not root, the effective
// user in the process's `status` decides.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/common/result.h"

namespace ov::platform::procfs {

// The walk over the process folders under `root` that belong to the user
// `user`; `root` need not be the process file system: tests hand it a folder
// laid out like one. Fails with "cannot inspect running applications: " and
// the system's error text when `root` cannot be listed. The process list of
// platform/processes.h is this walk over /proc for the client's own
// (effective) user.
Status visit_image_names_under(const std::filesystem::path& root, unsigned user,
                               const std::function<void(std::string_view name)>& visit);

// The effective user id in the text of a process's `status` file: the second
// of the numbers, separated by tabs, of its line "Uid:" (real, effective,
// saved, file system). Nothing when there is no such line or its second field
// is no decimal number that fits.
std::optional<unsigned> status_effective_uid(std::string_view status);

}  // namespace ov::platform::procfs
