// The unread badge and the two notification cards.
#include "src/lib/commands/bodies.h"
#include "src/lib/services/call_notification.h"
#include "src/lib/services/message_notification.h"
#include "src/lib/services/unread.h"

namespace ov::commands::body {
namespace {

Result<Json> null_or_error(Status status) {
  if (!status) return fail(std::move(status).error());
  return Json(nullptr);
}

}  // namespace

// ---- Unread badge -----------------------------------------------------------

Result<Json> set_unread(Call& call) {
  OV_TRY(auto count, call.args.u32("count"));
  ov::set_unread(call.app, count);
  return Json(nullptr);
}

// ---- Message card -----------------------------------------------------------

Result<Json> notify_unread(Call& call) {
  MessageNotificationRequest request;
  OV_TRY(request.count, call.args.u32("count"));
  OV_TRY(request.chat_id, call.args.optional_i64("chatId"));
  OV_TRY(request.sender, call.args.optional_text("sender"));
  OV_TRY(request.preview, call.args.optional_text("preview"));
  return null_or_error(show_message_notification(call.app, request));
}

Result<Json> desktop_message_notification_ready(Call& call) {
  return null_or_error(message_notification_ready(call.app));
}

Result<Json> desktop_message_notification_open(Call& call) {
  OV_TRY(auto id, call.args.u64("id"));
  return null_or_error(open_message_notification(call.app, id));
}

Result<Json> desktop_message_notification_dismiss(Call& call) {
  OV_TRY(auto id, call.args.u64("id"));
  return null_or_error(dismiss_message_notification(call.app, id));
}

Result<Json> desktop_message_notification_watchdog_refresh(Call& call) {
  OV_TRY(auto id, call.args.u64("id"));
  refresh_message_notification(call.app, id);
  return Json(nullptr);
}

// ---- Call card --------------------------------------------------------------

Result<Json> show_incoming_call(Call& call) {
  IncomingCallRequest request;
  OV_TRY(request.call_id, call.args.text("callId"));
  OV_TRY(request.peer_id, call.args.i64("peerId"));
  OV_TRY(request.name, call.args.text("name"));
  OV_TRY(request.video, call.args.boolean("video"));
  return null_or_error(show_call_notification(call.app, request));
}

Result<Json> dismiss_incoming_call(Call& call) {
  OV_TRY(auto call_id, call.args.text("callId"));
  return null_or_error(dismiss_call_notification(call.app, call_id));
}

Result<Json> desktop_call_notification_ready(Call& call) {
  return null_or_error(call_notification_ready(call.app));
}

Result<Json> desktop_call_notification_action(Call& call) {
  OV_TRY(auto id, call.args.u64("id"));
  OV_TRY(auto action, call.args.text("action"));
  return null_or_error(call_notification_action(call.app, id, action));
}

}  // namespace ov::commands::body
