// The end of the client's process: where the tray's quit item (or closing
// the main window where no tray shows it), the end of the event loop and an
// installed update's restart lead.
//
// Up to the end, work goes on beside the main loop: the ordered lane (a
// blocking thread of the task runtime running the store, vault and TDLib
// client commands one at a time), the runtime's workers (asynchronous
// commands, the GTK shell's malloc_trim) and its other blocking threads (the
// transcription job with its "ov-transcribe" thread and whisper.cpp's
// computing threads, the window state's writes), "ov-tdlib-receive",
// "ov-message-notification-watchdog" and the credential store's own thread
// "ov-secret-service".
//
// The end, in order:
//  1. The commands the page queued on the ordered lane before it run to
//     their end, for at most `kQueuedCommandsWait` from then: a
//     `keyring_set` or a vault write made before the quit is stored. An
//     ordered command that comes later is refused ("command was dropped
//     without an answer"); what is still unfinished at the bound is said in
//     one line on the standard error stream and abandoned.
//  2. The process ends at once: `_Exit` with the loop's exit code after the
//     loop, without taking the app down; for a restart, the shell's restart
//     (its clean-up, then `execv` of the program's path). No destructor and
//     no `atexit` handler runs, so each thread still running ends with the
//     process while everything it uses is still there. None is joined: that
//     would only make the quit wait for a transcription, a TDLib receive
//     wait or a download, and nothing they hold needs saving.
//
// A program that returns from `main` after its client's loop (a test
// program) ends the threads instead, before static objects go:
// `shell::App::stop_threads` (platform/shell.h).
#pragma once

#include <chrono>

#include "platform/shell.h"

namespace ov {

inline constexpr std::chrono::seconds kQueuedCommandsWait{5};

// Step 1. Any thread but the ordered lane's; once is enough (later calls
// find the lane finished).
void finish_queued_commands(shell::App& app);

// Steps 1 and 2 after the event loop has ended with `code`.
[[noreturn]] void end_process(shell::App& app, int code);

// Step 1, then the shell's restart (which does not come back).
void restart_client(shell::App& app);

}  // namespace ov
