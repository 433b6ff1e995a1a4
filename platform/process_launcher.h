// Starting another program without waiting for it, and opening an address in
// the user's browser (the downloads page of the update prompt).
//
// Linux (platform/posix/): posix_spawn with an argument vector, never a
// shell; the browser is `xdg-open` found on PATH, given the address as its
// one argument. Each child is reaped by a detached thread of its own.
//
// Windows (platform/windows/): CreateProcessW of the program by its full
// path, the command line quoted for the C runtime's parser
// (platform/windows/command_line.h); the browser through the command
// interpreter of the system folder, "cmd.exe" "/C" "start" "" <address>.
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
// http(s) address; on Windows also without white space and without any
// character the command interpreter treats specially (" & | < > ^ %).
// Anything else is refused with "address cannot be opened safely: " and the
// address. Fails with the system's error text when the browser's launcher
// cannot be started.
Status open_in_browser(std::string_view address);

}  // namespace ov::platform
