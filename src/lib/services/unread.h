// The unread badge: the page's unread total as the tray icon's tooltip, and
// the Russian count phrase that the tooltip and the message card share.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ov {

// Managed state of the unread badge: the last count the page reported with
// `set_unread`. The tray tooltip is rebuilt from each call's own argument; the
// count is only kept, never read back.
struct Unread {
  std::mutex mutex;
  std::uint32_t count = 0;  // guarded by `mutex`
};

// "<n> <adjective> <noun>" with the Russian plural forms of "сообщение",
// chosen by the last two decimal digits of `n`: `one` goes with the singular
// noun (21 новое сообщение), `other` with the paucal and plural ones
// (2 новых сообщения, 11 новых сообщений).
std::string message_count_phrase(std::uint32_t n, std::string_view one, std::string_view other);

// "Orvella" for 0, else "Orvella — <n> непрочитанн… сообщени…".
std::string unread_tooltip(std::uint32_t count);

// The body of `set_unread`: keeps the count and rewrites the tooltip of the
// tray icon "main" (on every call). A missing tray icon or a tooltip that
// cannot be set is not an error.
void set_unread(shell::App& app, std::uint32_t count);

}  // namespace ov
