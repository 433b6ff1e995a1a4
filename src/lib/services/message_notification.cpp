#include "src/lib/services/message_notification.h"

#include <limits>
#include <utility>

#include "base/version/unicode.h"
#include "src/lib/services/card_placement.h"
#include "src/lib/services/deep_links.h"
#include "src/lib/services/unread.h"
#include "src/lib/setup.h"

namespace ov {
namespace {

constexpr std::size_t kSenderLimit = 72;
constexpr std::size_t kPreviewLimit = 180;
constexpr std::string_view kEllipsis = "…";

// One character of `text`'s start: its code point and length, or an
// ill-formed byte taken alone (never white space).
unicode::DecodedChar first_char(std::string_view text) {
  if (auto decoded = unicode::decode_first(text)) return *decoded;
  return {0xFFFD, 1};
}

}  // namespace

std::optional<std::string> normalize_notification_text(std::optional<std::string_view> text,
                                                       std::size_t limit) {
  if (!text) return std::nullopt;
  std::string joined;
  joined.reserve(text->size());
  std::size_t characters = 0;
  std::size_t cut = std::string::npos;  // byte length after `limit` characters
  bool pending_space = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const unicode::DecodedChar c = first_char(rest);
    const std::string_view bytes = rest.substr(0, c.length);
    rest.remove_prefix(c.length);
    if (unicode::is_white_space(c.code_point)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      if (characters == limit) cut = joined.size();
      joined += ' ';
      ++characters;
      pending_space = false;
    }
    if (characters == limit) cut = joined.size();
    joined += bytes;
    ++characters;
  }
  if (joined.empty()) return std::nullopt;
  if (characters > limit) {
    joined.resize(cut);
    joined += kEllipsis;
  }
  return joined;
}

std::uint64_t next_card_id(std::uint64_t& last_id) {
  last_id = last_id == std::numeric_limits<std::uint64_t>::max() ? 1 : last_id + 1;
  return last_id;
}

shell::Json message_notification_payload(const MessageNotificationCard& card) {
  std::string body;
  if (card.preview) {
    body = *card.preview;
  } else if (card.count == 1) {
    body = "Новое сообщение";
  } else {
    body = message_count_phrase(card.count, "новое", "новых");
  }
  shell::Json payload = shell::Json::object();
  payload["id"] = card.id;
  payload["count"] = card.count;
  payload["sender"] = card.sender ? shell::Json(*card.sender) : shell::Json(nullptr);
  payload["body"] = std::move(body);
  payload["hasPreview"] = card.preview.has_value();
  return payload;
}

Status show_message_notification(shell::App& app, const MessageNotificationRequest& request) {
  std::uint64_t id = 0;
  shell::Json payload;
  bool ready = false;
  {
    auto& state = app.state<DesktopMessageNotification>();
    std::lock_guard lock(state.mutex);
    MessageNotificationCard card;
    card.id = next_card_id(state.last_id);
    card.sender = normalize_notification_text(request.sender, kSenderLimit);
    card.preview = normalize_notification_text(request.preview, kPreviewLimit);
    if (request.chat_id && *request.chat_id > 0)
      card.route = "#/chat/" + std::to_string(*request.chat_id);
    card.count = request.count == 0 ? 1 : request.count;
    id = card.id;
    payload = message_notification_payload(card);
    state.card = std::move(card);
    ready = state.ready;
  }

  OV_TRY_STATUS(place_message_notification(app));
  shell::Window* window = app.window(kMessageNotificationWindow);
  if (window == nullptr) return fail(std::string(kMessageWindowUnavailable));
  OV_TRY_STATUS(window->show());
  if (ready)
    OV_TRY_STATUS(app.emit_to(kMessageNotificationWindow, kMessageNotificationEvent, payload));
  arm_message_watchdog(app.state<DesktopMessageNotificationWatchdog>(), id);
  return ok_status();
}

Status message_notification_ready(shell::App& app) {
  std::optional<shell::Json> payload;
  {
    auto& state = app.state<DesktopMessageNotification>();
    std::lock_guard lock(state.mutex);
    state.ready = true;
    if (state.card) payload = message_notification_payload(*state.card);
  }
  if (app.window(kMessageNotificationWindow) == nullptr || !payload) return ok_status();
  return app.emit_to(kMessageNotificationWindow, kMessageNotificationEvent, *payload);
}

Status open_message_notification(shell::App& app, std::uint64_t id) {
  std::optional<MessageNotificationCard> card;
  {
    auto& state = app.state<DesktopMessageNotification>();
    std::lock_guard lock(state.mutex);
    if (!state.card || state.card->id != id) return ok_status();
    card = std::move(state.card);
    state.card.reset();
  }
  cancel_message_watchdog(app.state<DesktopMessageNotificationWatchdog>(), id);
  if (shell::Window* window = app.window(kMessageNotificationWindow)) (void)window->hide();
  show_main_window(app);
  if (card->route) OV_TRY_STATUS(deliver_deep_link(app, *card->route));
  return ok_status();
}

Status dismiss_message_notification(shell::App& app, std::uint64_t id) {
  {
    auto& state = app.state<DesktopMessageNotification>();
    std::lock_guard lock(state.mutex);
    if (!state.card || state.card->id != id) return ok_status();
    state.card.reset();
  }
  cancel_message_watchdog(app.state<DesktopMessageNotificationWatchdog>(), id);
  shell::Window* window = app.window(kMessageNotificationWindow);
  if (window == nullptr) return ok_status();
  return window->hide();
}

void refresh_message_notification(shell::App& app, std::uint64_t id) {
  bool held = false;
  {
    auto& state = app.state<DesktopMessageNotification>();
    std::lock_guard lock(state.mutex);
    held = state.card && state.card->id == id;
  }
  if (held) arm_message_watchdog(app.state<DesktopMessageNotificationWatchdog>(), id);
}

}  // namespace ov
