#include "platform/plugins/facilities.h"

#include <system_error>

#include "base/url/url.h"
#include "config/permissions.h"
#include "config/startup_context.h"
#include "platform/plugins/facility_state.h"
#include "platform/plugins/plugins.h"

namespace ov::plugins {
namespace {

std::filesystem::path running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The scheme of `text` when it parses as a URL of one of `schemes`.
bool is_deep_link(const std::string& text, const std::vector<std::string>& schemes) {
  auto parsed = url::parse(text);
  if (!parsed) return false;
  for (const auto& scheme : schemes) {
    if (lower_ascii(scheme) == parsed->scheme()) return true;
  }
  return false;
}

}  // namespace

void install_facilities(shell::App& app, const std::vector<shell::Facility>& facilities,
                        const config::StartupContext& context) {
  auto state = std::make_unique<FacilityState>();
  state->identifier = context.config.identifier;
  state->product_name = context.package.name;
  state->version = context.config.version;
  state->executable = running_executable();
  for (const auto& facility : facilities) {
    if (const auto* autostart = std::get_if<shell::AutostartSettings>(&facility)) {
      state->autostart = true;
      state->autostart_args = autostart->launch_args;
    } else if (std::holds_alternative<shell::NotificationSettings>(facility)) {
      state->notification = true;
    } else if (const auto* deep_link = std::get_if<shell::DeepLinkSettings>(&facility)) {
      state->deep_link = true;
      state->deep_link_schemes = deep_link->schemes;
    } else if (const auto* updater = std::get_if<shell::UpdaterSettings>(&facility)) {
      state->updater = true;
      state->updater_settings = updater->settings;
    }
  }
  // A client started by a link of its own scheme knows that link from the start.
  if (state->deep_link) {
    auto args = app.args();
    if (args.size() == 2 && is_deep_link(args[1], state->deep_link_schemes)) {
      state->current_deep_link = args[1];
    }
  }
  app.state().manage<FacilityState>(std::move(state));
}

Result<std::string> notification_permission_state(shell::App& app) {
  if (!facility_state(app).notification) return fail("the notification facility is not enabled");
  return std::string("granted");
}

Result<std::string> request_notification_permission(shell::App& app) {
  return notification_permission_state(app);
}

bool deep_link_handle_cli(shell::App& app, const std::vector<std::string>& args) {
  FacilityState& state = facility_state(app);
  if (!state.deep_link) return false;
  if (args.size() != 2 || !is_deep_link(args[1], state.deep_link_schemes)) return false;
  {
    std::lock_guard lock(state.mutex);
    state.current_deep_link = args[1];
  }
  (void)app.emit_to(config::kMainWindow, kDeepLinkEvent, shell::Json::array({args[1]}));
  return true;
}

Result<nlohmann::json> updater_settings(shell::App& app) {
  const FacilityState* state = app.state().try_get<FacilityState>();
  if (state == nullptr || !state->updater) return fail("the updater facility is not enabled");
  return state->updater_settings;
}

std::optional<std::string> deep_link_current(shell::App& app) {
  FacilityState& state = facility_state(app);
  std::lock_guard lock(state.mutex);
  return state.current_deep_link;
}

}  // namespace ov::plugins
