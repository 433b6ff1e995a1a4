// Deep-link delivery. Every accepted route (src/deeplink) waits in the
// managed queue `PendingDeepLinks` until the main page acknowledges it, and is
// also announced at once with "ov://navigate" to the web view labelled main.
// The page reads the queue when its bridge starts and after missed events, and
// suppresses duplicates by id, so delivery is at least once.
//
// Routes come from the process's own command line (queued only, no event),
// the deep-link facility's "deep-link://new-url", a second instance's command
// line and the message card's open command (all delivered).
//
// The queue's mutex is held only inside push, snapshot and acknowledgement,
// never during a window operation or an event emission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace ov {

inline constexpr std::string_view kNavigateEvent = "ov://navigate";

struct PendingDeepLink {
  std::string id;    // decimal text of an unsigned 64-bit id, never "0"
  std::string hash;  // the route, "#/..."
  friend bool operator==(const PendingDeepLink&, const PendingDeepLink&) = default;
};

struct PendingDeepLinks {
  static constexpr std::size_t kCapacity = 32;
  std::mutex mutex;
  // Guarded by `mutex`:
  std::deque<PendingDeepLink> queue;
  std::uint64_t last_id = 0;  // the last id handed out; the next is +1, 0 is skipped
};

// {"id": ..., "hash": ...}, keys in this order: the event payload and the
// element of the `pending_deep_links` answer.
shell::Json deep_link_json(const PendingDeepLink& link);

// Queues `route` under the next id (after the largest id comes 1); when 32
// entries are already queued the oldest is dropped. Returns the new entry.
PendingDeepLink push_pending_deep_link(PendingDeepLinks& links, std::string route);

// The queued entries, oldest first; nothing is removed.
std::vector<PendingDeepLink> pending_deep_link_entries(PendingDeepLinks& links);

// Removes the first entry whose id is exactly `id` (same bytes, no trimming);
// an id that is not queued changes nothing.
void acknowledge_pending_deep_link(PendingDeepLinks& links, std::string_view id);

// Commands: `pending_deep_links` (a JSON array of entries, oldest first) and
// `ack_pending_deep_link` (null). Neither fails nor looks at the caller.
Result<shell::Json> pending_deep_links(PendingDeepLinks& links);
Result<shell::Json> ack_pending_deep_link(PendingDeepLinks& links, std::string_view id);

// Queues the route of every text that is a deep link, in order, without any
// event: the start-up links of the process's own command line (the program
// path included; it yields none).
void queue_deep_links(PendingDeepLinks& links, const std::vector<std::string>& texts);

// Queues `route` and emits "ov://navigate" with the entry to the main web
// view only. A failed emission fails with its text; the entry stays queued.
Status deliver_deep_link(shell::App& app, std::string route);

// Brings the main window forward (whatever the texts are), then delivers the
// route of every text that is a deep link, in order; texts without a route
// are skipped and delivery errors are ignored.
void handle_deep_link_urls(shell::App& app, const std::vector<std::string>& texts);

// The payload of the deep-link facility's "deep-link://new-url": a JSON array
// of texts, each an absolute URL, given back in their serialized form.
// Nothing when the payload is anything else (not an array, an element that
// is not a text or not a URL).
std::optional<std::vector<std::string>> deep_link_event_urls(const shell::Json& payload);

}  // namespace ov
