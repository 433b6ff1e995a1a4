// The command dispatcher: the one native entry of the page's 45 commands.
//
// The shell's command channel hands every page call to `invoke_handler` on
// the main thread. The name is matched byte for byte against the table; the
// named arguments are read in table order (the first refusal answers the call
// and the body does not run); the body's value resolves the call, its error
// text rejects it. Where a body runs:
// - synchronous (`Mode::sync`): on the main thread, answering before
//   `invoke_handler` returns;
// - asynchronous (`check_update`, `install_update`,
//   `voice_transcription_finish`): moved into a task of the app's task
//   runtime, which reads the arguments and answers when the body ends;
// - ordered (the web session's `keyring_set` and `keyring_delete`, the four
//   Telegram client commands but `telegram_info`, the six connector vault
//   commands): everything that reaches the credential store, the vault's
//   leases or the TDLib clients. These would hold the main loop for a D-Bus
//   round trip each (the Secret Service) or for TDLib's close, so they run on
//   the task runtime's ordered lane instead: one at a time, in the order the
//   page made them, each reading its arguments there, answering when it ends.
//   Among themselves they keep the order and the outcomes they would have on
//   the main thread (a write and then a read from a page reads the write; a
//   release made before a create is seen by it). Each store call of theirs
//   waits for the credential store's answer at most `kOrderedStoreWait` from
//   when that call starts, not counting the time the command queued; a store
//   that stopped answering costs the queue behind it one such bound in all,
//   counted from the page's calls (platform::ScopedStoreWait);
// - on the main thread, answering there at once or later (`Mode::main_later`:
//   the voice commands that need the speech engine, whose first check runs
//   off the main thread).
//
// Each window's page reaches only the commands it needs: the main window all
// 45, each card window its own card commands, which it calls to announce
// itself, to act on the card it shows and to keep the message card alive:
// "message-notification" the four `desktop_message_notification_*`,
// "call-notification" the two `desktop_call_notification_*`. Any other call
// is refused with "command {name} is not allowed in window {label}" (a card
// page shows other people's text: it must not reach the session, the vault or
// TDLib, nor act on the other card, such as answering a call). A web view of
// any other label reaches none.
//
// The dispatcher keeps no state and takes no lock.
#pragma once

#include <chrono>
#include <span>
#include <string_view>

#include "platform/shell.h"
#include "src/lib/commands/args.h"

namespace ov::commands {

enum class Mode { sync, async, ordered, main_later };

// How long an ordered command's store call waits for the credential store's
// answer (platform::StoreWait, with the page's call as its `since`).
inline constexpr std::chrono::seconds kOrderedStoreWait{10};

// What a body gets from the invocation besides its JSON arguments.
struct Call {
  shell::App& app;
  std::string_view command;
  const Args& args;
  std::string_view caller_label;  // the calling web view
};

// Its value answers the call (on the main thread for `Mode::sync`, on the
// ordered lane for `Mode::ordered`).
using SyncBody = Result<shell::Json> (*)(Call& call);
// Answers through the responder, possibly later: a task worker for
// `Mode::async`, the ordered lane for `Mode::ordered`, the main thread for
// `Mode::main_later` (which must take what it needs from `Call` before it
// returns).
using AsyncBody = void (*)(Call& call, shell::Responder responder);

struct Command {
  std::string_view name;
  Mode mode;
  bool takes_caller;          // the body takes the calling web view (Telegram commands)
  SyncBody sync = nullptr;    // sync, and ordered commands answered by their value
  AsyncBody async = nullptr;  // async, main_later, and ordered commands that answer themselves
  // The one card window whose page may call it too (besides the main
  // window's); empty for the commands of the main window only.
  std::string_view card_window = {};
};

// True when `call.command` is in the table: the call is (or will be) answered
// through its responder. False, without answering, for any other name; the
// command channel then rejects it with "Command <name> not found".
bool invoke_handler(shell::App& app, shell::Invocation& call);

// The table, in the order the page's interface lists the commands.
std::span<const Command> command_table();
// Exact, byte-for-byte lookup; nullptr when the name is not a command.
const Command* find_command(std::string_view name);

// Whether the page of the web view `label` may invoke `command`.
bool allowed_in_window(const Command& command, std::string_view label);

}  // namespace ov::commands
