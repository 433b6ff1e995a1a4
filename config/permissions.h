// The permission tables of the shell's built-in commands: one manifest per
// facility (which permissions exist) and the resolved allowed-command map
// (which window may invoke which "plugin:<group>|<command>"). The client's own
// commands have no entry here and are never checked against these tables.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "config/glob_pattern.h"

namespace ov::config {

struct Permission {
  std::string identifier;                     // "allow-set-focus", "deny-set-focus"
  std::vector<std::string> allowed_commands;  // "set_focus"
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  std::string identifier;                // "default"
  std::string description;               // empty
  std::vector<std::string> permissions;  // "allow-listen", or "core:path:default" across manifests
};

struct PluginManifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

// Where a call must come from for a grant to apply. Every grant of this
// client names the client's own local origin; remote origins get nothing.
enum class ExecutionContext { local };

struct CommandGrant {
  ExecutionContext context = ExecutionContext::local;
  std::vector<GlobPattern> windows;   // matched against the calling window's label
  std::vector<GlobPattern> webviews;  // matched against the calling web view's label
  // No command scopes: grants carry no scope reference.
};

using CommandGrants = std::map<std::string, std::vector<CommandGrant>>;

// The names of the client's windows.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kCallNotificationWindow = "call-notification";
inline constexpr std::string_view kMessageNotificationWindow = "message-notification";

class PermissionAuthority {
 public:
  // Builds the client's tables: the 15 manifests, then the resolved map.
  // A reference or window pattern that does not resolve is a panic.
  static PermissionAuthority build();

  // By manifest key: "autostart", "core", "core:app", ..., "window-state".
  const std::map<std::string, PluginManifest>& manifests() const { return manifests_; }
  // By full command name: "plugin:window|close".
  const CommandGrants& allowed_commands() const { return allowed_; }
  const CommandGrants& denied_commands() const { return denied_; }

  // May the page in web view `webview_label` of window `window_label` invoke
  // `command`? `origin_is_local` tells whether the page is on the client's own
  // origin. Names without the "plugin:" prefix are the client's own commands
  // and are always let through.
  bool authorize(std::string_view command, std::string_view window_label,
                 std::string_view webview_label, bool origin_is_local) const;

  // As `authorize`, with the refusal the page's call is rejected with:
  // "Command <command> not allowed by ACL".
  Status check(std::string_view command, std::string_view window_label,
               std::string_view webview_label, bool origin_is_local) const;

 private:
  std::map<std::string, PluginManifest> manifests_;
  CommandGrants allowed_;
  CommandGrants denied_;
};

// "plugin:<group>|<command>" for a command of the manifest `key`; the group is
// the key without its "core:" prefix.
std::string full_command_name(std::string_view key, std::string_view command);

}  // namespace ov::config
