// Managed state of the incoming-call card.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ov {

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

}  // namespace ov
