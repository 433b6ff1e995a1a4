// The command dispatcher: the one native entry of the page's 45 commands.
//
// The shell's command channel hands every page call to `invoke_handler` on
// the main thread. The name is matched byte for byte against the table; the
// named arguments are read in table order (the first refusal answers the call
// and the body does not run); the body's value resolves the call, its error
// text rejects it. Synchronous bodies answer before `invoke_handler` returns;
// the three asynchronous ones (`check_update`, `install_update`,
// `voice_transcription_finish`) move the call into a task of the app's task
// runtime, read their arguments there and answer when they end.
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

#include <span>
#include <string_view>

#include "platform/shell.h"
#include "src/lib/commands/args.h"

namespace ov::commands {

enum class Mode { sync, async };

// What a body gets from the invocation besides its JSON arguments.
struct Call {
  shell::App& app;
  std::string_view command;
  const Args& args;
  std::string_view caller_label;  // the calling web view
};

using SyncBody = Result<shell::Json> (*)(Call& call);
// Runs on a task worker; answers through the responder, possibly later.
using AsyncBody = void (*)(Call& call, shell::Responder responder);

struct Command {
  std::string_view name;
  Mode mode;
  bool takes_caller;  // the body takes the calling web view (Telegram commands)
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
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
