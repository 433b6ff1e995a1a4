// Starting another program without waiting for it, and opening an address in
// the user's browser (the downloads page of the update prompt).
//
// Windows: CreateProcessW of the program by its full path, the command line
// quoted for the C runtime's parser (platform/windows/command_line.h); the
// browser through the command interpreter of the system folder, "cmd.exe"
// "/C" "start" "" <address>. The Linux counterpart of `open_in_browser` is
// the updater's launcher (xdg-open); the two are meant to become one.
//
// Threads: any; each call returns as soon as the child is started.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::platform {

// Starts `program` (a full path; nothing is searched) with `arguments`, each
// reaching the child as one argument, and lets go of the child at once.
// Fails with the system's error text when the process cannot be started.
Status launch_detached(const std::filesystem::path& program,
                       std::span<const std::string> arguments);

// Opens `address` in the user's browser. The address must be an absolute
// http(s) address without white space and without any character the
// command interpreter treats specially (" & | < > ^ %); anything else is
// refused with "address cannot be opened safely: " and the address.
Status open_in_browser(std::string_view address);

}  // namespace ov::platform
