#include "src/lib/services/call_notification.h"

#include <utility>

#include "base/version/unicode.h"
#include "src/lib/services/card_placement.h"
#include "src/lib/services/message_notification.h"
#include "src/lib/setup.h"

namespace ov {
namespace {

constexpr std::size_t kNameLimit = 72;
constexpr std::string_view kDefaultName = "Пользователь Orvella";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string call_display_name(std::string_view name) {
  return normalize_notification_text(name, kNameLimit).value_or(std::string(kDefaultName));
}

shell::Json call_notification_payload(const CallNotificationCard& call) {
  shell::Json payload = shell::Json::object();
  payload["id"] = call.id;
  payload["name"] = call.name;
  payload["video"] = call.video;
  return payload;
}

Status show_call_notification(shell::App& app, const IncomingCallRequest& request) {
  const std::string call_id(unicode::trim_white_space(request.call_id));
  if (call_id.empty() || request.peer_id <= 0) return fail(std::string(kInvalidCallIdentity));

  shell::Json payload;
  bool ready = false;
  {
    auto& state = app.state<DesktopCallNotification>();
    std::lock_guard lock(state.mutex);
    CallNotificationCard call;
    call.id =
        state.call && state.call->call_id == call_id ? state.call->id : next_card_id(state.last_id);
    call.call_id = call_id;
    call.name = call_display_name(request.name);
    call.peer_id = request.peer_id;
    call.video = request.video;
    payload = call_notification_payload(call);
    state.call = std::move(call);
    ready = state.ready;
  }

  shell::Window* window = app.window(kCallNotificationWindow);
  if (window == nullptr) return fail(std::string(kCallWindowUnavailable));
  OV_TRY_STATUS(place_call_notification(app, *window));
  (void)place_message_notification(app);  // the message card now sits above the call card
  window = app.window(kCallNotificationWindow);
  if (window == nullptr) return fail(std::string(kCallWindowUnavailable));
  OV_TRY_STATUS(window->show());
  if (ready) OV_TRY_STATUS(app.emit_to(kCallNotificationWindow, kCallNotificationEvent, payload));
  return ok_status();
}

Status dismiss_call_notification(shell::App& app, std::string_view call_id) {
  const std::string_view trimmed = unicode::trim_white_space(call_id);
  {
    auto& state = app.state<DesktopCallNotification>();
    std::lock_guard lock(state.mutex);
    if (!state.call || state.call->call_id != trimmed) return ok_status();
    state.call.reset();
  }
  if (shell::Window* window = app.window(kCallNotificationWindow)) OV_TRY_STATUS(window->hide());
  (void)place_message_notification(app);  // back down to the corner
  return ok_status();
}

Status call_notification_ready(shell::App& app) {
  std::optional<shell::Json> payload;
  {
    auto& state = app.state<DesktopCallNotification>();
    std::lock_guard lock(state.mutex);
    state.ready = true;
    if (state.call) payload = call_notification_payload(*state.call);
  }
  if (app.window(kCallNotificationWindow) == nullptr || !payload) return ok_status();
  return app.emit_to(kCallNotificationWindow, kCallNotificationEvent, *payload);
}

Status call_notification_action(shell::App& app, std::uint64_t id, std::string_view action) {
  const std::string normalized = ascii_lower(unicode::trim_white_space(action));
  if (normalized != "answer" && normalized != "decline")
    return fail(std::string(kUnsupportedCallAction));

  std::optional<CallNotificationCard> call;
  {
    auto& state = app.state<DesktopCallNotification>();
    std::lock_guard lock(state.mutex);
    if (!state.call || state.call->id != id) return ok_status();
    call = std::move(state.call);
    state.call.reset();
  }
  if (shell::Window* window = app.window(kCallNotificationWindow)) (void)window->hide();
  (void)place_message_notification(app);
  show_main_window(app);
  shell::Json payload = shell::Json::object();
  payload["action"] = normalized;
  payload["chatId"] = call->peer_id;
  return app.emit_to(kMainWindow, kCallActionEvent, payload);
}

}  // namespace ov
