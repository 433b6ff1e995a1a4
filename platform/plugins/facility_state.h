// The facilities' own state, kept in the App's registry (install_facilities).
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::plugins {

struct FacilityState {
  std::string identifier;    // "app.orvella.desktop"
  std::string product_name;  // "Orvella"
  std::string version;       // the package version as text
  std::filesystem::path executable;

  bool notification = false;
  bool autostart = false;
  std::vector<std::string> autostart_args;
  bool deep_link = false;
  std::vector<std::string> deep_link_schemes;
  bool updater = false;
  nlohmann::json updater_settings;  // the record's "updater" member

  mutable std::mutex mutex;  // guards current_deep_link
  std::optional<std::string> current_deep_link;
};

// The App's facility state; a fatal error when `install_facilities` has not
// run for it.
inline FacilityState& facility_state(shell::App& app) { return app.state<FacilityState>(); }

}  // namespace ov::plugins
