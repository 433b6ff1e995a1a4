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
// At most 32 announcements wait for the page's acknowledgement at a time.
// A route delivered while 32 are waiting is queued and held: each
// acknowledgement that comes back lets the oldest held route that is still
// queued go out, and the page's own read of the queue (which hands it every
// queued entry) releases the hold. A burst of routes thus reaches the page
// as at most 32 events ahead of it plus one per entry it acknowledges, and
// routes pushed out of the queue meanwhile are never announced: the page's
// commands never wait behind more than 32 events of ours. (Before this bound
// and the hand-off reading of platform/gtk/single_instance.h, three rounds of
// eight 1 MiB hand-offs stalled the main loop for half a minute and left the
// page without an answer for minutes.)
//
// A second start's command line is taken only when it is of a size a person
// starts: at most 32 arguments after the program path and 64 KiB in all;
// anything larger is ignored whole (with one line on standard error), so a
// flood on the hand-off socket costs the page nothing.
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
  // Announcements that may wait for the page's acknowledgement at once.
  static constexpr std::size_t kMaxUnacknowledged = 32;
  std::mutex mutex;
  // Guarded by `mutex`:
  std::deque<PendingDeepLink> queue;
  std::uint64_t last_id = 0;               // the last id handed out; the next is +1, 0 is skipped
  std::deque<std::string> unacknowledged;  // ids announced, not acknowledged yet
  std::deque<std::string> held;            // ids queued, not announced yet, oldest first
};

// What a second start's command line may hold: the arguments after the
// program path, and all of its texts together.
inline constexpr std::size_t kMaxHandOffArguments = 32;
inline constexpr std::size_t kMaxHandOffBytes = 64 * 1024;

// {"id": ..., "hash": ...}, keys in this order: the event payload and the
// element of the `pending_deep_links` answer.
shell::Json deep_link_json(const PendingDeepLink& link);

// Queues `route` under the next id (after the largest id comes 1); when 32
// entries are already queued the oldest is dropped. Returns the new entry.
PendingDeepLink push_pending_deep_link(PendingDeepLinks& links, std::string route);

// The queued entries, oldest first; nothing is removed.
std::vector<PendingDeepLink> pending_deep_link_entries(PendingDeepLinks& links);

// Removes the first entry whose id is exactly `id` (same bytes, no trimming);
// an id that is not queued changes nothing. An announcement waiting for
// this acknowledgement stops waiting; the held entries that may go out now
// (oldest first, those still queued) are returned, counted as announced:
// the caller emits them (`ack_pending_deep_link` does).
std::vector<PendingDeepLink> acknowledge_pending_deep_link(PendingDeepLinks& links,
                                                           std::string_view id);

// Commands: `pending_deep_links` (a JSON array of entries, oldest first; the
// page now has every queued entry: nothing is held any more, and the
// entries handed out are what waits for its acknowledgements) and
// `ack_pending_deep_link` (null; announces what the acknowledgement lets go
// out). Neither fails nor looks at the caller.
Result<shell::Json> pending_deep_links(PendingDeepLinks& links);
Result<shell::Json> ack_pending_deep_link(shell::App& app, std::string_view id);

// Queues the route of every text that is a deep link, in order, without any
// event: the start-up links of the process's own command line (the program
// path included; it yields none).
void queue_deep_links(PendingDeepLinks& links, const std::vector<std::string>& texts);

// Queues `route` and emits "ov://navigate" with the entry to the main web
// view only, or holds the announcement while 32 wait for the page (above).
// A failed emission fails with its text; the entry stays queued.
Status deliver_deep_link(shell::App& app, std::string route);

// Brings the main window forward (whatever the texts are), then delivers the
// route of every text that is a deep link, in order; texts without a route
// are skipped and delivery errors are ignored.
void handle_deep_link_urls(shell::App& app, const std::vector<std::string>& texts);

// Whether a second start's argument list (the program path first) is one
// the client takes: at most kMaxHandOffArguments after the program path and
// kMaxHandOffBytes in all. The refusal says which bound it passes.
Status check_hand_off(const std::vector<std::string>& args);

// The payload of the deep-link facility's "deep-link://new-url": a JSON array
// of texts, each an absolute URL, given back in their serialized form.
// Nothing when the payload is anything else (not an array, an element that
// is not a text or not a URL).
std::optional<std::vector<std::string>> deep_link_event_urls(const shell::Json& payload);

}  // namespace ov
