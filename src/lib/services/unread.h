// Managed state of the unread badge: the last count the page reported with
// `set_unread`. The tray tooltip is rebuilt from each call's own argument; the
// count is only kept, never read back.
#pragma once

#include <cstdint>
#include <mutex>

namespace ov {

struct Unread {
  std::mutex mutex;
  std::uint32_t count = 0;  // guarded by `mutex`
};

}  // namespace ov
