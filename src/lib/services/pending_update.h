// Managed state of the self-update: the update the last check found, parked
// until `install_update` takes it, and the two in-progress flags that keep a
// check and an install apart. The mutex is held only for the short steps that
// read or write these fields, never across the network or the installer.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/shell.h"

namespace ov {

// The updater facility's candidate, as found by a check.
struct ParkedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json facility_data;  // whatever else the facility needs to install it: {"pub_date"}
};

struct PendingUpdate {
  std::mutex mutex;
  // Guarded by `mutex`:
  std::optional<ParkedUpdate> slot;  // none at start
  bool checking = false;             // true while a check_update runs
  bool installing = false;           // true while an install_update runs
  // The answer of the install that restarts the client: kept, never given.
  std::optional<shell::Responder> restarting;
};

}  // namespace ov
