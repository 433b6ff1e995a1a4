// The incoming-call card: the one call the shell holds, shown in the window
// "call-notification" whose page (from the web bundle) listens to
// "ov://desktop-call-notification" and reports the pressed button with
// `desktop_call_notification_action`; the button reaches the main page as
// "ov://desktop-call-action". The call card has no watchdog: it stays until
// the main page withdraws the call or a button is pressed. The call's event
// goes to the call window's page only, the button's to the main page only.
//
// Locks: the call's lock is held only while the state is read or written,
// never during a window operation, a placement (placing the message card takes
// it again, alone) or an event.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ov {

inline constexpr std::string_view kCallNotificationEvent = "ov://desktop-call-notification";
inline constexpr std::string_view kCallActionEvent = "ov://desktop-call-action";
inline constexpr std::string_view kCallWindowUnavailable =
    "desktop call notification window is unavailable";
inline constexpr std::string_view kInvalidCallIdentity = "invalid incoming call identity";
inline constexpr std::string_view kUnsupportedCallAction = "unsupported call notification action";

struct CallNotificationCard {
  std::string call_id;       // trimmed, never empty
  std::string name;          // after the name rule
  std::uint64_t id = 0;      // never 0; kept while the same call id is shown again
  std::int64_t peer_id = 0;  // greater than 0
  bool video = false;
};

struct DesktopCallNotification {
  std::mutex mutex;
  // Guarded by `mutex`:
  std::optional<CallNotificationCard> call;  // none at start
  std::uint64_t last_id = 0;
  bool ready = false;  // the call page announced itself; never reset
};

// The caller's name as the card shows it: white-space runs made one space,
// "Пользователь Orvella" when nothing is left, at most 72 characters + "…".
std::string call_display_name(std::string_view name);

// The payload of "ov://desktop-call-notification": id, name, video.
shell::Json call_notification_payload(const CallNotificationCard& call);

// What `show_incoming_call` asks for.
struct IncomingCallRequest {
  std::string call_id;
  std::int64_t peer_id = 0;
  std::string name;
  bool video = false;
};

// The body of `show_incoming_call`: holds the call (the same call id keeps
// its card id), places the call card and the message card above it, shows
// the call card and hands the call to a ready page.
Status show_call_notification(shell::App& app, const IncomingCallRequest& request);

// The body of `dismiss_incoming_call`: withdraws the held call when its call
// id matches (after trimming), hides its window and moves the message card
// back to the corner.
Status dismiss_call_notification(shell::App& app, std::string_view call_id);

// The body of `desktop_call_notification_ready`.
Status call_notification_ready(shell::App& app);

// The body of `desktop_call_notification_action`: "answer" or "decline"
// (trimmed, ASCII letters lower-cased) for the held call's id; the main page
// learns it from "ov://desktop-call-action".
Status call_notification_action(shell::App& app, std::uint64_t id, std::string_view action);

}  // namespace ov
