// Managed state of deep-link delivery: the routes the main page has not yet
// acknowledged, oldest first, at most 32, and the id counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace ov {

struct PendingDeepLink {
  std::string id;    // decimal text of an unsigned 64-bit id, never "0"
  std::string hash;  // the route, "#/..."
};

struct PendingDeepLinks {
  static constexpr std::size_t kCapacity = 32;
  std::mutex mutex;
  // Guarded by `mutex`:
  std::deque<PendingDeepLink> queue;
  std::uint64_t last_id = 0;  // the last id handed out; the next is +1, 0 is skipped
};

}  // namespace ov
