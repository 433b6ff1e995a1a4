#include "src/lib/services/deep_links.h"

#include <algorithm>
#include <limits>

#include "base/url/url.h"
#include "src/deeplink/deeplink.h"
#include "src/lib/setup.h"

namespace ov {

shell::Json deep_link_json(const PendingDeepLink& link) {
  shell::Json out = shell::Json::object();
  out["id"] = link.id;
  out["hash"] = link.hash;
  return out;
}

namespace {

using Lock = std::lock_guard<std::mutex>;

PendingDeepLink push_locked(PendingDeepLinks& links, std::string route) {
  links.last_id =
      links.last_id == std::numeric_limits<std::uint64_t>::max() ? 1 : links.last_id + 1;
  PendingDeepLink entry{std::to_string(links.last_id), std::move(route)};
  if (links.queue.size() >= PendingDeepLinks::kCapacity) links.queue.pop_front();
  links.queue.push_back(entry);
  return entry;
}

const PendingDeepLink* queued(const PendingDeepLinks& links, std::string_view id) {
  for (const auto& entry : links.queue) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

void forget(std::deque<std::string>& ids, std::string_view id) {
  if (auto it = std::find(ids.begin(), ids.end(), id); it != ids.end()) ids.erase(it);
}

// Emits the entry's announcement to the main web view; one the page never
// got waits for no acknowledgement.
Status announce(shell::App& app, const PendingDeepLink& entry) {
  Status sent = app.emit_to(kMainWindow, kNavigateEvent, deep_link_json(entry));
  if (!sent) {
    PendingDeepLinks& links = app.state<PendingDeepLinks>();
    Lock lock(links.mutex);
    forget(links.unacknowledged, entry.id);
  }
  return sent;
}

}  // namespace

PendingDeepLink push_pending_deep_link(PendingDeepLinks& links, std::string route) {
  Lock lock(links.mutex);
  return push_locked(links, std::move(route));
}

std::vector<PendingDeepLink> pending_deep_link_entries(PendingDeepLinks& links) {
  Lock lock(links.mutex);
  return {links.queue.begin(), links.queue.end()};
}

std::vector<PendingDeepLink> acknowledge_pending_deep_link(PendingDeepLinks& links,
                                                           std::string_view id) {
  Lock lock(links.mutex);
  for (auto it = links.queue.begin(); it != links.queue.end(); ++it) {
    if (it->id == id) {
      links.queue.erase(it);
      break;
    }
  }
  forget(links.unacknowledged, id);
  std::vector<PendingDeepLink> released;
  while (links.unacknowledged.size() < PendingDeepLinks::kMaxUnacknowledged &&
         !links.held.empty()) {
    const std::string next = std::move(links.held.front());
    links.held.pop_front();
    // Pushed out of the queue meanwhile: the page will never need it.
    const PendingDeepLink* entry = queued(links, next);
    if (entry == nullptr) continue;
    links.unacknowledged.push_back(next);
    released.push_back(*entry);
  }
  return released;
}

Result<shell::Json> pending_deep_links(PendingDeepLinks& links) {
  shell::Json out = shell::Json::array();
  Lock lock(links.mutex);
  links.held.clear();
  links.unacknowledged.clear();
  for (const auto& entry : links.queue) {
    out.push_back(deep_link_json(entry));
    links.unacknowledged.push_back(entry.id);
  }
  return out;
}

Result<shell::Json> ack_pending_deep_link(shell::App& app, std::string_view id) {
  for (const auto& entry : acknowledge_pending_deep_link(app.state<PendingDeepLinks>(), id))
    (void)announce(app, entry);
  return shell::Json(nullptr);
}

void queue_deep_links(PendingDeepLinks& links, const std::vector<std::string>& texts) {
  for (const auto& text : texts) {
    if (auto route = deeplink::parse_deep_link(text)) push_pending_deep_link(links, *route);
  }
}

Status deliver_deep_link(shell::App& app, std::string route) {
  // The lock is released before the event leaves: the page may see the entry
  // in `pending_deep_links` first and treats the event as a duplicate then.
  PendingDeepLinks& links = app.state<PendingDeepLinks>();
  PendingDeepLink entry;
  {
    Lock lock(links.mutex);
    entry = push_locked(links, std::move(route));
    if (links.unacknowledged.size() >= PendingDeepLinks::kMaxUnacknowledged) {
      // Only the newest can still be queued when they are let go.
      links.held.push_back(entry.id);
      if (links.held.size() > PendingDeepLinks::kCapacity) links.held.pop_front();
      return ok_status();
    }
    links.unacknowledged.push_back(entry.id);
  }
  return announce(app, entry);
}

void handle_deep_link_urls(shell::App& app, const std::vector<std::string>& texts) {
  show_main_window(app);
  for (const auto& text : texts) {
    if (auto route = deeplink::parse_deep_link(text)) (void)deliver_deep_link(app, *route);
  }
}

Status check_hand_off(const std::vector<std::string>& args) {
  if (args.size() > kMaxHandOffArguments + 1) {
    return fail("a second start with " + std::to_string(args.size() - 1) +
                " arguments is ignored: at most " + std::to_string(kMaxHandOffArguments) +
                " are taken");
  }
  std::size_t bytes = 0;
  for (const auto& arg : args) bytes += arg.size();
  if (bytes > kMaxHandOffBytes) {
    return fail("a second start with a command line of " + std::to_string(bytes) +
                " bytes is ignored: at most " + std::to_string(kMaxHandOffBytes) + " are taken");
  }
  return ok_status();
}

std::optional<std::vector<std::string>> deep_link_event_urls(const shell::Json& payload) {
  if (!payload.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  urls.reserve(payload.size());
  for (const auto& element : payload) {
    if (!element.is_string()) return std::nullopt;
    auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    urls.push_back(parsed->href());
  }
  return urls;
}

}  // namespace ov
