// Game detection on Windows: the process list from the system's task-list
// program, kept as plain data and a parser for the Windows backend. Compiled
// on every platform; no Windows header.
//
// The backend starts `kTasklistProgram` (in the system folder, by its full
// path: a program search would also look in the working folder) with
// `kTasklistArguments`, without a console window, with empty standard input,
// and waits for it. A program that cannot be started, waited for or read
// fails the call with "cannot inspect running applications: " and the
// system's error text; a non-zero exit code fails it with
// `tasklist_exit_text`; standard output goes to `tasklist_image_names`.
//
// The list names the processes of every session, where the Linux list holds
// only the user's own (platform/procfs/procfs.h). The Windows build has no
// shell yet; its equivalent will be to keep the lines whose "Session#" is the
// client's own session (ProcessIdToSessionId).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::windows {

// Under the system folder (GetSystemDirectoryW).
inline constexpr std::string_view kTasklistProgram = "tasklist.exe";
// Comma-separated values, no header line.
inline constexpr std::array<std::string_view, 3> kTasklistArguments = {"/FO", "CSV", "/NH"};
// CREATE_NO_WINDOW, a process creation flag.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// "tasklist exited with exit code: " and the code: in decimal, or for codes
// with the top bit set (NTSTATUS values) "0x" and lower-case hexadecimal.
std::string tasklist_exit_text(std::uint32_t code);

// The image names in the program's output, in order, each lower-cased (ASCII
// A to Z only): the output read as UTF-8 (each byte that begins no
// well-formed sequence becomes U+FFFD), one line per process, the first
// field of each line. Blank lines, the "INFO:" message line and lines whose
// first field does not parse or is empty are skipped.
std::vector<std::string> tasklist_image_names(std::string_view output);

}  // namespace ov::platform::windows
