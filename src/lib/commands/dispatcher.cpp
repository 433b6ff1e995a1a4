// The command table and the dispatch by mode (dispatcher.h), with what the
// header leaves out:
// - a command the calling window may not reach, or a command that takes its
//   caller invoked from no window's web view, is refused before its
//   arguments are read;
// - on the ordered lane each credential-store call is a D-Bus round trip to
//   the Secret Service (tens of milliseconds; a hung service froze the window
//   for 25 s when these commands ran on the main thread), and `telegram_close`
//   waits for TDLib's confirmation. A service that hangs gives each command
//   its error text once the store wait runs out ("connector vault is
//   unavailable", or "Couldn't access platform secure storage: the Secret
//   Service did not answer within 10 s"); one that goes away gives it at
//   once. One command at a time also keeps the Telegram lock nestings
//   (src/telegram/telegram_state.h) from meeting;
// - answers are `shell::Json`, nlohmann's ordered_json, so the keys reach the
//   page in the order the body wrote them.
#include "src/lib/commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/credential_store.h"
#include "src/lib/commands/bodies.h"
#include "src/lib/setup.h"

namespace ov::commands {
namespace {

using Mode::async;
using Mode::main_later;
using Mode::ordered;
using Mode::sync;

constexpr Command s(std::string_view name, SyncBody body, bool caller = false) {
  return Command{name, sync, caller, body, nullptr};
}
constexpr Command a(std::string_view name, AsyncBody body) {
  return Command{name, async, false, nullptr, body};
}
// On the ordered lane, answered by the body's value or by the body itself.
constexpr Command o(std::string_view name, SyncBody body, bool caller = false) {
  return Command{name, ordered, caller, body, nullptr};
}
constexpr Command o(std::string_view name, AsyncBody body) {
  return Command{name, ordered, false, nullptr, body};
}
constexpr Command m(std::string_view name, AsyncBody body) {
  return Command{name, main_later, false, nullptr, body};
}
// A command of one card window's page (besides the main window's).
constexpr Command card(std::string_view name, SyncBody body, std::string_view window) {
  return Command{name, sync, false, body, nullptr, window};
}
constexpr Command message_card(std::string_view name, SyncBody body) {
  return card(name, body, kMessageNotificationWindow);
}
constexpr Command call_card(std::string_view name, SyncBody body) {
  return card(name, body, kCallNotificationWindow);
}

// clang-format off
constexpr std::array kCommands = {
    s("set_unread", body::set_unread),
    o("keyring_set", body::keyring_set),
    o("keyring_delete", body::keyring_delete),
    s("app_version", body::app_version),
    s("desktop_identity", body::desktop_identity),
    s("notification_permission", body::notification_permission),
    s("request_notification_permission", body::request_notification_permission),
    s("autostart_get", body::autostart_get),
    s("autostart_set", body::autostart_set),
    s("gaming_detect_game", body::gaming_detect_game),
    a("check_update", body::check_update),
    a("install_update", body::install_update),
    s("update_target", body::update_target),
    s("must_force_update", body::must_force_update),
    s("open_update_download", body::open_update_download),
    s("notify_unread", body::notify_unread),
    message_card("desktop_message_notification_ready", body::desktop_message_notification_ready),
    message_card("desktop_message_notification_open", body::desktop_message_notification_open),
    message_card("desktop_message_notification_dismiss", body::desktop_message_notification_dismiss),
    message_card("desktop_message_notification_watchdog_refresh", body::desktop_message_notification_watchdog_refresh),
    s("show_incoming_call", body::show_incoming_call),
    s("dismiss_incoming_call", body::dismiss_incoming_call),
    call_card("desktop_call_notification_ready", body::desktop_call_notification_ready),
    call_card("desktop_call_notification_action", body::desktop_call_notification_action),
    s("pending_deep_links", body::pending_deep_links),
    s("ack_pending_deep_link", body::ack_pending_deep_link),
    s("ack_native_crashes", body::ack_native_crashes),
    s("take_native_crashes", body::take_native_crashes),
    s("peek_native_crashes", body::peek_native_crashes),
    s("telegram_info", body::telegram_info),
    o("telegram_create", body::telegram_create, /*caller=*/true),
    o("telegram_send", body::telegram_send, /*caller=*/true),
    o("telegram_close", body::telegram_close, /*caller=*/true),
    o("telegram_wipe", body::telegram_wipe, /*caller=*/true),
    o("connector_vault_claim", body::connector_vault_claim),
    o("connector_vault_read", body::connector_vault_read),
    o("connector_vault_write", body::connector_vault_write),
    o("connector_vault_remove", body::connector_vault_remove),
    o("connector_vault_wipe", body::connector_vault_wipe),
    o("connector_vault_release", body::connector_vault_release),
    m("voice_transcription_status", body::voice_transcription_status),
    m("voice_transcription_begin", body::voice_transcription_begin),
    s("voice_transcription_append", body::voice_transcription_append),
    a("voice_transcription_finish", body::voice_transcription_finish),
    s("voice_transcription_cancel", body::voice_transcription_cancel),
};
// clang-format on
static_assert(kCommands.size() == 45);
constexpr auto commands_of = [](std::string_view window) {
  return std::count_if(kCommands.begin(), kCommands.end(),
                       [window](const Command& c) { return c.card_window == window; });
};
static_assert(commands_of(kMessageNotificationWindow) == 4);
static_assert(commands_of(kCallNotificationWindow) == 2);

constexpr std::size_t kShortestName = 10;  // set_unread
constexpr std::size_t kLongestName = 45;   // desktop_message_notification_watchdog_refresh

// The table sorted by name (byte order) for an exact binary search.
constexpr auto kByName = [] {
  std::array<const Command*, kCommands.size()> index{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) index[i] = &kCommands[i];
  std::sort(index.begin(), index.end(),
            [](const Command* x, const Command* y) { return x->name < y->name; });
  return index;
}();

constexpr bool names_fit() {
  for (const auto& c : kCommands)
    if (c.name.size() < kShortestName || c.name.size() > kLongestName) return false;
  for (std::size_t i = 1; i < kByName.size(); ++i)
    if (!(kByName[i - 1]->name < kByName[i]->name)) return false;  // unique
  return true;
}
static_assert(names_fit());

// Reads the call's arguments and runs the body, whose value (or which itself)
// answers through the call's responder.
void run_body(shell::App& app, const Command& command, shell::Invocation& call) {
  Args args(command.name, call.payload);
  Call c{app, command.name, args, call.webview_label};
  if (command.sync != nullptr) {
    call.responder.answer(command.sync(c));
  } else {
    command.async(c, std::move(call.responder));
  }
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  auto it = std::lower_bound(kByName.begin(), kByName.end(), name,
                             [](const Command* c, std::string_view n) { return c->name < n; });
  return (it != kByName.end() && (*it)->name == name) ? *it : nullptr;
}

bool allowed_in_window(const Command& command, std::string_view label) {
  if (label == kMainWindow) return true;
  return !command.card_window.empty() && label == command.card_window;
}

bool invoke_handler(shell::App& app, shell::Invocation& call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;

  if (!allowed_in_window(*command, call.webview_label)) {
    call.responder.reject("command " + std::string(command->name) + " is not allowed in window " +
                          call.webview_label);
    return true;
  }

  if (command->takes_caller && !call.from_window) {
    call.responder.reject("command " + std::string(command->name) +
                          " must be invoked from the web view of a window");
    return true;
  }

  switch (command->mode) {
    case Mode::sync:
    case Mode::main_later:
      run_body(app, *command, call);
      return true;
    case Mode::async:
      // The task owns the invocation; its arguments are read there. Should
      // the runtime refuse the task, the dropped responder rejects the call.
      app.tasks().spawn(
          [&app, command, inv = std::move(call)]() mutable { run_body(app, *command, inv); });
      return true;
    case Mode::ordered:
      app.tasks().spawn_ordered([&app, command, inv = std::move(call),
                                 since = std::chrono::steady_clock::now()]() mutable {
        platform::ScopedStoreWait wait({since, kOrderedStoreWait});
        run_body(app, *command, inv);
      });
      return true;
  }
  return true;
}

}  // namespace ov::commands
