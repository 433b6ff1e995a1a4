// The message notification card: the one card the shell holds, shown in the
// borderless window "message-notification" whose page (from the web bundle)
// listens to "ov://desktop-message-notification" and answers with the card
// commands. Every new notification replaces the card before it. The card's
// event goes to that window's page only: the other web views never see
// another person's message text.
//
// Locks: the card's lock is held only while the state is read or written,
// never while a window is looked up, placed, shown or hidden, an event is
// emitted, or another lock (the watchdog's, the call card's) is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"
#include "src/lib/services/message_watchdog.h"

namespace ov {

inline constexpr std::string_view kMessageNotificationEvent = "ov://desktop-message-notification";
inline constexpr std::string_view kMessageWindowUnavailable =
    "desktop message notification window is unavailable";

struct MessageNotificationCard {
  std::optional<std::string> sender;   // normalised, at most 72 characters + "…"
  std::optional<std::string> preview;  // normalised, at most 180 characters + "…"
  std::optional<std::string> route;    // "#/chat/<id>" for a positive chat id
  std::uint64_t id = 0;                // never 0
  std::uint32_t count = 1;             // at least 1
};

struct DesktopMessageNotification {
  std::mutex mutex;
  // Guarded by `mutex`:
  std::optional<MessageNotificationCard> card;  // none at start
  std::uint64_t last_id = 0;
  bool ready = false;  // the card page announced itself; never reset
};

// Splits `text` at every run of Unicode white space, drops empty pieces and
// joins them with one space; none for no text or an empty result. A result
// longer than `limit` characters (Unicode scalar values) keeps its first
// `limit` and gains "…". A byte that is not well-formed UTF-8 counts as one
// character that is not white space.
std::optional<std::string> normalize_notification_text(std::optional<std::string_view> text,
                                                       std::size_t limit);

// The next card id after `last_id`, stored back into it: +1, and 1 after the
// largest value (0 is never an id).
std::uint64_t next_card_id(std::uint64_t& last_id);

// The payload of "ov://desktop-message-notification": id, count, sender,
// body, hasPreview, in that order.
shell::Json message_notification_payload(const MessageNotificationCard& card);

// What `notify_unread` asks for.
struct MessageNotificationRequest {
  std::uint32_t count = 0;  // 0 stands for 1
  std::optional<std::int64_t> chat_id;
  std::optional<std::string> sender;
  std::optional<std::string> preview;
};

// The body of `notify_unread`: holds the new card, places and shows the
// window, hands the card to a ready page and arms the watchdog. The card is
// kept even when a later step fails (a later ready hands it over).
Status show_message_notification(shell::App& app, const MessageNotificationRequest& request);

// The body of `desktop_message_notification_ready`.
Status message_notification_ready(shell::App& app);

// The body of `desktop_message_notification_open`: hides the card, brings the
// main window forward and delivers the card's chat route. Nothing for an id
// other than the held card's.
Status open_message_notification(shell::App& app, std::uint64_t id);

// The body of `desktop_message_notification_dismiss`, also run for an
// expired deadline. Nothing for an id other than the held card's.
Status dismiss_message_notification(shell::App& app, std::uint64_t id);

// The body of `desktop_message_notification_watchdog_refresh`: 9 more
// seconds for the held card.
void refresh_message_notification(shell::App& app, std::uint64_t id);

}  // namespace ov
