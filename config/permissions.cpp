/*
 * Builds the permission tables from two static lists and answers per-call checks against them.
 * build first turns every FacilitySpec into a PluginManifest that holds an allow- and a deny-
 * permission per command plus a default set. Then, for every CapabilitySpec, it resolves each
 * permission reference through those manifests, following default sets recursively, into full
 * command names. Each command reached appends one CommandGrant, carrying the capability's window
 * patterns, to allowed_ or denied_. authorize looks up the full command name: a matching deny
 * grant wins over any allow grant, and a command with no matching allow grant is refused.
 */
#include "config/permissions.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <utility>

#include "base/common/panic.h"

namespace ov::config {
namespace {

using Names = std::initializer_list<std::string_view>;

// One facility: its commands and its default permission set. A default set
// lists commands (each stands for its "allow-" permission) or, for the core
// manifest, references to other manifests' sets.
struct FacilitySpec {
  // References name this key before their last colon, as in "core:window:allow-close" for key
  // "core:window".
  std::string_view key;
  // Each command yields both an allow- and a deny- permission in build_manifest.
  Names commands;
  // Each must also appear in commands; build_manifest panics otherwise.
  Names default_commands;
  // Copied into the default set unchecked; resolve checks each reference only when a capability
  // reaches it.
  Names default_references = {};
};

// The shell's own version command (in the app group).
constexpr std::string_view kShellVersion = "ovshell_version";

// Order does not matter here because manifests_ is a map keyed by key. Only "core" has references,
// and they cover all nine "core:" manifests, so "core:default" expands into each of their default
// sets.
const FacilitySpec kFacilities[] = {
    {"autostart", {"disable", "enable", "is_enabled"}, {"enable", "disable", "is_enabled"}},
    {"core",
     {},
     {},
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
      "identifier", "name", kShellVersion, "register_listener", "remove_data_store",
      "remove_listener", "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
      "version"},
     {"version", "name", kShellVersion, "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"core:event",
     {"emit", "emit_to", "listen", "unlisten"},
     {"listen", "unlisten", "emit", "emit_to"}},
    {"core:image",
     {"from_bytes", "from_path", "new", "rgba", "size"},
     {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"core:menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     {"new",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "create_default",
      "set_as_app_menu",
      "set_as_window_menu",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "set_accelerator",
      "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp",
      "is_checked",
      "set_checked",
      "set_icon"}},
    {"core:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"core:resources", {"close"}, {"close"}},
    {"core:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"core:webview",
     {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
      "webview_show", "webview_size"},
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"core:window",
     {"activity_name",
      "available_monitors",
      "center",
      "close",
      "create",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "hide",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "request_user_attention",
      "scale_factor",
      "scene_identifier",
      "set_always_on_bottom",
      "set_always_on_top",
      "set_background_color",
      "set_badge_count",
      "set_badge_label",
      "set_closable",
      "set_content_protected",
      "set_cursor_grab",
      "set_cursor_icon",
      "set_cursor_position",
      "set_cursor_visible",
      "set_decorations",
      "set_effects",
      "set_enabled",
      "set_focus",
      "set_focusable",
      "set_fullscreen",
      "set_icon",
      "set_ignore_cursor_events",
      "set_max_size",
      "set_maximizable",
      "set_min_size",
      "set_minimizable",
      "set_overlay_icon",
      "set_position",
      "set_progress_bar",
      "set_resizable",
      "set_shadow",
      "set_simple_fullscreen",
      "set_size",
      "set_size_constraints",
      "set_skip_taskbar",
      "set_theme",
      "set_title",
      "set_title_bar_style",
      "set_visible_on_all_workspaces",
      "show",
      "start_dragging",
      "start_resize_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unmaximize",
      "unminimize"},
     // The read-only window commands; closing, hiding, focusing, retitling and
     // showing are granted one by one.
     {"get_all_windows",    "scale_factor",
      "inner_position",     "outer_position",
      "inner_size",         "outer_size",
      "is_fullscreen",      "is_minimized",
      "is_maximized",       "is_focused",
      "is_decorated",       "is_resizable",
      "is_maximizable",     "is_minimizable",
      "is_closable",        "is_visible",
      "is_enabled",         "title",
      "current_monitor",    "primary_monitor",
      "monitor_from_point", "available_monitors",
      "cursor_position",    "theme",
      "is_always_on_top",   "activity_name",
      "scene_identifier",   "internal_toggle_maximize"}},
    {"deep-link", {"get_current", "is_registered", "register", "unregister"}, {"get_current"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"},
     {"is_permission_granted", "request_permission", "notify", "register_action_types",
      "register_listener", "cancel", "get_pending", "remove_active", "get_active",
      "check_permissions", "show", "batch", "list_channels", "delete_channel", "create_channel",
      "permission_state"}},
    {"updater",
     {"check", "download", "download_and_install", "install"},
     {"check", "download", "install", "download_and_install"}},
    {"window-state",
     {"filename", "restore_state", "save_window_state"},
     {"filename", "restore_state", "save_window_state"}},
};

// Which windows get which permissions. Each reference yields one grant per
// command it reaches, so a command reached by a default set and again by an
// explicit "allow-" permission holds two identical grants.
struct CapabilitySpec {
  // Parsed by parse_patterns; a label that does not parse makes build panic.
  Names windows;
  // Each is resolved with no context key, so it must name its manifest before the last colon.
  Names permissions;
};

// No reference here and no default set reaches a deny- permission, so build leaves denied_ empty.
// "core:event:allow-listen" in the main list repeats a command that core:default already reaches
// through core:event:default.
const CapabilitySpec kCapabilities[] = {
    {{kMainWindow},
     {"core:default",
      "autostart:default",
      "deep-link:default",
      "notification:default",
      "core:app:allow-set-app-theme",
      "core:window:allow-close",
      "core:window:allow-hide",
      "core:window:allow-set-focus",
      "core:window:allow-set-title",
      "core:window:allow-show",
      "core:window:allow-is-visible",
      "core:event:allow-listen",
      "core:event:allow-unlisten",
      "core:event:allow-emit",
      "core:event:allow-emit-to",
      "autostart:allow-enable",
      "autostart:allow-disable",
      "autostart:allow-is-enabled",
      "notification:allow-is-permission-granted",
      "notification:allow-request-permission",
      "notification:allow-notify"}},
    // The two card windows only listen for the client's events.
    {{kCallNotificationWindow, kMessageNotificationWindow},
     {"core:event:allow-listen", "core:event:allow-unlisten"}},
};

// Permission identifiers use dashes where command names keep underscores: "set_focus" becomes
// "set-focus".
std::string dashed(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// For autostart's "enable", this adds "allow-enable" allowing "enable" and "deny-enable" denying
// it, then puts "allow-enable" in the set whose identifier is "default". resolve compares that
// identifier with the part after a reference's last colon.
PluginManifest build_manifest(const FacilitySpec& spec) {
  PluginManifest manifest;
  manifest.default_set.identifier = "default";
  for (const std::string_view command : spec.commands) {
    const std::string allow = "allow-" + dashed(command);
    const std::string deny = "deny-" + dashed(command);
    manifest.permissions.emplace(allow, Permission{allow, {std::string(command)}, {}});
    manifest.permissions.emplace(deny, Permission{deny, {}, {std::string(command)}});
  }
  for (const std::string_view command : spec.default_commands) {
    const std::string allow = "allow-" + dashed(command);
    // The allow- lookup checks each default command against the facility's commands, so a typo in
    // a default list panics when the tables are built.
    if (!manifest.permissions.contains(allow)) {
      panic("default set of " + std::string(spec.key) + " names unknown command " +
            std::string(command));
    }
    manifest.default_set.permissions.push_back(allow);
  }
  for (const std::string_view reference : spec.default_references) {
    manifest.default_set.permissions.emplace_back(reference);
  }
  return manifest;
}

// The commands a permission reference allows and denies, as full names.
struct Reach {
  std::set<std::string> allowed;
  std::set<std::string> denied;
};

// Splits the reference at its last colon: "core:window:allow-close" gives key "core:window" and
// identifier "allow-close". A reference without a colon, such as an "allow-listen" inside a
// default set, falls back to context_key, the manifest whose set is being expanded. Naming the
// default set recurses into each entry with this manifest as context. Any other identifier adds
// its permission's commands as full names.
void resolve(const std::map<std::string, PluginManifest>& manifests, std::string_view reference,
             std::string_view context_key, Reach& reach, int depth) {
  // Any chain deeper than 8 counts as a cycle. The deepest chain in these tables is core:default,
  // then core:path:default, then an allow- permission, which is depth 2.
  if (depth > 8) panic("permission reference cycle at " + std::string(reference));
  std::string_view key = context_key;
  std::string_view identifier = reference;
  if (const std::size_t colon = reference.rfind(':'); colon != std::string_view::npos) {
    key = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  const auto manifest = manifests.find(std::string(key));
  if (manifest == manifests.end())
    panic("unknown permission manifest in " + std::string(reference));
  if (identifier == manifest->second.default_set.identifier) {
    for (const std::string& inner : manifest->second.default_set.permissions) {
      resolve(manifests, inner, key, reach, depth + 1);
    }
    return;
  }
  const auto permission = manifest->second.permissions.find(std::string(identifier));
  if (permission == manifest->second.permissions.end()) {
    panic("unknown permission " + std::string(reference));
  }
  // Full names drop "core:", so "close" under "core:window" becomes "plugin:window|close". The
  // sets collapse commands that one reference reaches twice.
  for (const std::string& command : permission->second.allowed_commands) {
    reach.allowed.insert(full_command_name(key, command));
  }
  for (const std::string& command : permission->second.denied_commands) {
    reach.denied.insert(full_command_name(key, command));
  }
}

std::vector<GlobPattern> parse_patterns(Names labels) {
  std::vector<GlobPattern> patterns;
  for (const std::string_view label : labels) {
    auto pattern = GlobPattern::parse(label);
    if (!pattern) panic("window pattern does not parse: " + std::string(label));
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// A grant applies only to a page on the local origin. After that, one window pattern matching the
// window label or one web-view pattern matching the web-view label is enough. build leaves
// webviews empty, so only window labels decide here: pattern "main" matches window "main" but not
// "main2".
bool grant_matches(const CommandGrant& grant, std::string_view window_label,
                   std::string_view webview_label, bool origin_is_local) {
  if (grant.context != ExecutionContext::local || !origin_is_local) return false;
  const auto matches = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [label](const GlobPattern& p) { return p.matches(label); });
  };
  return matches(grant.windows, window_label) || matches(grant.webviews, webview_label);
}

// A command missing from the map has no grants and yields false. Otherwise the result is true once
// any one of its grants applies.
bool any_grant_matches(const CommandGrants& grants, std::string_view command,
                       std::string_view window_label, std::string_view webview_label,
                       bool origin_is_local) {
  const auto it = grants.find(std::string(command));
  if (it == grants.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
    return grant_matches(grant, window_label, webview_label, origin_is_local);
  });
}

}  // namespace

// Only a leading "core:" is removed: "core:window" and "close" give "plugin:window|close", and
// "deep-link" and "get_current" give "plugin:deep-link|get_current", keeping the underscore.
std::string full_command_name(std::string_view key, std::string_view command) {
  constexpr std::string_view kCorePrefix = "core:";
  if (key.starts_with(kCorePrefix)) key.remove_prefix(kCorePrefix.size());
  std::string name = "plugin:";
  name.append(key).append("|").append(command);
  return name;
}

// Every manifest must exist before the capability loop, because resolve looks manifests up by key.
// Each reference is resolved into its own Reach, so the same command reached from two references
// gets two grants. The window patterns are parsed once per capability and copied into each grant.
PermissionAuthority PermissionAuthority::build() {
  PermissionAuthority authority;
  for (const FacilitySpec& spec : kFacilities) {
    authority.manifests_.emplace(std::string(spec.key), build_manifest(spec));
  }
  for (const CapabilitySpec& capability : kCapabilities) {
    const std::vector<GlobPattern> windows = parse_patterns(capability.windows);
    for (const std::string_view reference : capability.permissions) {
      Reach reach;
      resolve(authority.manifests_, reference, {}, reach, 0);
      for (const std::string& command : reach.allowed) {
        authority.allowed_[command].push_back(CommandGrant{ExecutionContext::local, windows, {}});
      }
      for (const std::string& command : reach.denied) {
        authority.denied_[command].push_back(CommandGrant{ExecutionContext::local, windows, {}});
      }
    }
  }
  return authority;
}

bool PermissionAuthority::authorize(std::string_view command, std::string_view window_label,
                                    std::string_view webview_label, bool origin_is_local) const {
  // Names without the prefix pass even when origin_is_local is false.
  if (!command.starts_with("plugin:")) return true;
  // Deny is checked first so that a matching deny grant overrides every allow. Example:
  // "plugin:event|listen" from window "call-notification" on the local origin has no deny grant,
  // and the card capability's grant matches, so the result is true. "plugin:window|close" from
  // that window has grants only for "main", so the result is false.
  if (any_grant_matches(denied_, command, window_label, webview_label, origin_is_local)) {
    return false;
  }
  return any_grant_matches(allowed_, command, window_label, webview_label, origin_is_local);
}

Status PermissionAuthority::check(std::string_view command, std::string_view window_label,
                                  std::string_view webview_label, bool origin_is_local) const {
  // Builds the refusal text only when authorize says no.
  if (authorize(command, window_label, webview_label, origin_is_local)) return ok_status();
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace ov::config
