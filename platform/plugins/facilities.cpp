#include "platform/plugins/facilities.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/url/url.h"
#include "config/startup_context.h"
#include "platform/plugins/facility_state.h"
#include "platform/plugins/plugins.h"

namespace ov::plugins {
namespace {

FacilityState& facility_state(shell::App& app) { return app.state<FacilityState>(); }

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

// Quotes one argument of an Exec line: reserved characters force double
// quotes, inside which ", `, $ and \ take a backslash; "%" is doubled (it
// introduces field codes). The value's own escaping doubles backslashes.
std::string exec_argument(const std::string& arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The value of `key` in the [Desktop Entry] group, when present.
std::optional<std::string> desktop_entry_value(const std::string& content, std::string_view key) {
  std::istringstream in(content);
  std::string line;
  bool in_group = false;
  std::optional<std::string> value;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::string v = line.substr(eq + 1);
    std::size_t start = v.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : v.substr(start);
  }
  return value;
}

}  // namespace

std::filesystem::path autostart_entry_path(const FacilityState& state) {
  std::filesystem::path base;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  return base / "autostart" / (state.identifier + ".desktop");
}

std::string autostart_entry_text(const FacilityState& state) {
  std::string exec = exec_argument(state.executable.string());
  for (const auto& arg : state.autostart_args) exec += " " + exec_argument(arg);
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + state.product_name + "\n";
  text += "Comment=Starts " + state.product_name + " when you log in\n";
  text += "Exec=" + exec + "\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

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

Result<bool> autostart_is_enabled(shell::App& app) {
  const FacilityState& state = facility_state(app);
  if (!state.autostart) return fail("the auto-start facility is not enabled");
  auto path = autostart_entry_path(state);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail(ec.message());
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  if (desktop_entry_value(text, "Hidden") == "true") return false;
  if (desktop_entry_value(text, "X-GNOME-Autostart-enabled") == "false") return false;
  return true;
}

Status autostart_enable(shell::App& app) {
  const FacilityState& state = facility_state(app);
  if (!state.autostart) return fail("the auto-start facility is not enabled");
  if (state.executable.empty()) return fail("the running executable is unknown");
  if (state.executable.string().find('\n') != std::string::npos) {
    return fail("the executable's path cannot be written to an autostart entry");
  }
  auto path = autostart_entry_path(state);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::strerror(errno));
    out << autostart_entry_text(state);
    out.flush();
    if (!out) return fail("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp);
    return fail(ec.message());
  }
  return {};
}

Status autostart_disable(shell::App& app) {
  const FacilityState& state = facility_state(app);
  if (!state.autostart) return fail("the auto-start facility is not enabled");
  auto path = autostart_entry_path(state);
  if (::unlink(path.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

bool deep_link_handle_cli(shell::App& app, const std::vector<std::string>& args) {
  FacilityState& state = facility_state(app);
  if (!state.deep_link) return false;
  if (args.size() != 2 || !is_deep_link(args[1], state.deep_link_schemes)) return false;
  {
    std::lock_guard lock(state.mutex);
    state.current_deep_link = args[1];
  }
  (void)app.emit(kDeepLinkEvent, shell::Json::array({args[1]}));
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
