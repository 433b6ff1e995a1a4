#include "src/lib/services/deep_links.h"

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

PendingDeepLink push_pending_deep_link(PendingDeepLinks& links, std::string route) {
  std::lock_guard lock(links.mutex);
  links.last_id =
      links.last_id == std::numeric_limits<std::uint64_t>::max() ? 1 : links.last_id + 1;
  PendingDeepLink entry{std::to_string(links.last_id), std::move(route)};
  if (links.queue.size() >= PendingDeepLinks::kCapacity) links.queue.pop_front();
  links.queue.push_back(entry);
  return entry;
}

std::vector<PendingDeepLink> pending_deep_link_entries(PendingDeepLinks& links) {
  std::lock_guard lock(links.mutex);
  return {links.queue.begin(), links.queue.end()};
}

void acknowledge_pending_deep_link(PendingDeepLinks& links, std::string_view id) {
  std::lock_guard lock(links.mutex);
  for (auto it = links.queue.begin(); it != links.queue.end(); ++it) {
    if (it->id == id) {
      links.queue.erase(it);
      return;
    }
  }
}

Result<shell::Json> pending_deep_links(PendingDeepLinks& links) {
  shell::Json out = shell::Json::array();
  for (const auto& entry : pending_deep_link_entries(links)) out.push_back(deep_link_json(entry));
  return out;
}

Result<shell::Json> ack_pending_deep_link(PendingDeepLinks& links, std::string_view id) {
  acknowledge_pending_deep_link(links, id);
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
  PendingDeepLink entry = push_pending_deep_link(app.state<PendingDeepLinks>(), std::move(route));
  return app.emit_to(kMainWindow, kNavigateEvent, deep_link_json(entry));
}

void handle_deep_link_urls(shell::App& app, const std::vector<std::string>& texts) {
  show_main_window(app);
  for (const auto& text : texts) {
    if (auto route = deeplink::parse_deep_link(text)) (void)deliver_deep_link(app, *route);
  }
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
