// The dispatcher's adapters: one per command. Each reads the command's named
// arguments in table order and calls the body owned by its subsystem.
#pragma once

#include "src/lib/commands/dispatcher.h"

namespace ov::commands::body {

using shell::Json;

// A body's own result as the command's answer (bodies answer with either
// flavour of nlohmann JSON; the page gets the keys in the body's order).
template <class J>
Result<Json> as_answer(Result<J> result) {
  if (!result) return fail(std::move(result).error());
  return Json(std::move(result).value());
}

// Web session and desktop identity. The two store commands run on the
// ordered lane and answer on the main thread, once the main window's bridge
// follows the change.
void keyring_set(Call& call, shell::Responder responder);
void keyring_delete(Call& call, shell::Responder responder);
Result<Json> app_version(Call& call);
Result<Json> desktop_identity(Call& call);

// Unread badge, notification permission, auto-start, game detection.
Result<Json> set_unread(Call& call);
Result<Json> notification_permission(Call& call);
Result<Json> request_notification_permission(Call& call);
Result<Json> autostart_get(Call& call);
Result<Json> autostart_set(Call& call);
Result<Json> gaming_detect_game(Call& call);

// Update.
void check_update(Call& call, shell::Responder responder);
void install_update(Call& call, shell::Responder responder);
Result<Json> update_target(Call& call);
Result<Json> must_force_update(Call& call);
Result<Json> open_update_download(Call& call);

// Message and call cards.
Result<Json> notify_unread(Call& call);
Result<Json> desktop_message_notification_ready(Call& call);
Result<Json> desktop_message_notification_open(Call& call);
Result<Json> desktop_message_notification_dismiss(Call& call);
Result<Json> desktop_message_notification_watchdog_refresh(Call& call);
Result<Json> show_incoming_call(Call& call);
Result<Json> dismiss_incoming_call(Call& call);
Result<Json> desktop_call_notification_ready(Call& call);
Result<Json> desktop_call_notification_action(Call& call);

// Deep links and crash batches.
Result<Json> pending_deep_links(Call& call);
Result<Json> ack_pending_deep_link(Call& call);
Result<Json> ack_native_crashes(Call& call);
Result<Json> take_native_crashes(Call& call);
Result<Json> peek_native_crashes(Call& call);

// Telegram and the connector vault.
Result<Json> telegram_info(Call& call);
Result<Json> telegram_create(Call& call);
Result<Json> telegram_send(Call& call);
Result<Json> telegram_close(Call& call);
Result<Json> telegram_wipe(Call& call);
Result<Json> connector_vault_claim(Call& call);
Result<Json> connector_vault_read(Call& call);
Result<Json> connector_vault_write(Call& call);
Result<Json> connector_vault_remove(Call& call);
Result<Json> connector_vault_wipe(Call& call);
Result<Json> connector_vault_release(Call& call);

// Voice transcription. Status and begin answer at once once the speech
// engine has been checked; before that, when the check has ended (it runs on
// a blocking thread), on the main thread and in the order they came.
void voice_transcription_status(Call& call, shell::Responder responder);
void voice_transcription_begin(Call& call, shell::Responder responder);
Result<Json> voice_transcription_append(Call& call);
void voice_transcription_finish(Call& call, shell::Responder responder);
Result<Json> voice_transcription_cancel(Call& call);

}  // namespace ov::commands::body
