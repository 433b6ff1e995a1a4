/*
 * Tests the permission authority built from the bundled manifests. Manifests hold allow and deny
 * permissions and default sets; the allowed map links full command names to grants naming window
 * patterns. authorize and check decide a call from the command, window label, web view label and
 * whether the page is on the local origin. Helpers rebuild expected data on their own, expanding
 * default sets through references and turning a readable row table into the expected map.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ov::config::CommandGrant;
using ov::config::PermissionAuthority;

// A function-local static, so build() runs once per process and all tests share the result.
const PermissionAuthority& authority() {
  static const PermissionAuthority kAuthority = PermissionAuthority::build();
  return kAuthority;
}

// Splits on commas and drops leading blanks: "a, b" gives "a" and "b".
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');) {
    const auto first = item.find_first_not_of(' ');
    items.push_back(item.substr(first));
  }
  return items;
}

// The commands a default set allows, following references into other sets.
std::vector<std::string> default_set_commands(const std::string& key) {
  std::vector<std::string> commands;
  const auto& manifest = authority().manifests().at(key);
  for (const std::string& reference : manifest.default_set.permissions) {
    // A reference containing a colon names another manifest's set, as in "core:path:default".
    // Everything before the last colon, "core:path", is the key, and that set is expanded in
    // place, so the order of references is kept.
    if (reference.find(':') != std::string::npos) {
      const std::string inner_key = reference.substr(0, reference.rfind(':'));
      for (const std::string& c : default_set_commands(inner_key)) commands.push_back(c);
      continue;
    }
    const auto& permission = manifest.permissions.at(reference);
    // A default set must only allow; a permission that denies anything there fails the test.
    EXPECT_TRUE(permission.denied_commands.empty()) << reference;
    for (const std::string& c : permission.allowed_commands) commands.push_back(c);
  }
  return commands;
}

// Every command any permission of the manifest allows; deny permissions add nothing, and the set
// drops repeats.
std::set<std::string> command_set(const std::string& key) {
  std::set<std::string> commands;
  for (const auto& [id, permission] : authority().manifests().at(key).permissions) {
    for (const std::string& c : permission.allowed_commands) commands.insert(c);
  }
  return commands;
}

// ------------------------------------------------------------------ manifests

TEST(PermissionManifests, FifteenManifestsWithTheirCommandsAndDefaultSets) {
  struct Row {
    std::string key;
    std::size_t commands;
    std::size_t default_commands;
  };
  // Each row gives a key, its count of distinct allowed commands and the length of its expanded
  // default set. "core" has no commands of its own; its default set only refers to the other core
  // sets, so its default count is not checked.
  const std::vector<Row> rows = {
      {"autostart", 3, 3},      {"core", 0, 0},           {"core:app", 15, 8},
      {"core:event", 4, 4},     {"core:image", 5, 5},     {"core:menu", 22, 22},
      {"core:path", 8, 8},      {"core:resources", 1, 1}, {"core:tray", 12, 12},
      {"core:webview", 18, 4},  {"core:window", 78, 28},  {"deep-link", 4, 1},
      {"notification", 16, 16}, {"updater", 4, 4},        {"window-state", 3, 3},
  };
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : authority().manifests()) keys.push_back(key);
  std::vector<std::string> expected_keys;
  for (const Row& row : rows) expected_keys.push_back(row.key);
  // Keys must match in order, so manifests() iterates in sorted key order; "core:window" precedes
  // "deep-link" because 'c' < 'd'.
  ASSERT_EQ(keys, expected_keys);

  std::size_t commands = 0;
  std::size_t permissions = 0;
  for (const Row& row : rows) {
    const auto& manifest = authority().manifests().at(row.key);
    EXPECT_EQ(command_set(row.key).size(), row.commands) << row.key;
    EXPECT_EQ(manifest.default_set.identifier, "default");
    EXPECT_EQ(manifest.default_set.description, "");
    if (row.key != "core") {
      const auto defaults = default_set_commands(row.key);
      EXPECT_EQ(defaults.size(), row.default_commands) << row.key;
      // An expanded default set must not list a command twice.
      EXPECT_EQ(std::set<std::string>(defaults.begin(), defaults.end()).size(), defaults.size());
    }
    commands += row.commands;
    permissions += manifest.permissions.size();
  }
  // 193 is the sum of the command column, and 386 is twice that: one allow and one deny per
  // command, checked one by one in the next test.
  EXPECT_EQ(commands, 193U);
  EXPECT_EQ(permissions, 386U);
}

TEST(PermissionManifests, EveryCommandHasOneAllowAndOneDenyPermission) {
  for (const auto& [key, manifest] : authority().manifests()) {
    const std::set<std::string> commands = command_set(key);
    EXPECT_EQ(manifest.permissions.size(), 2 * commands.size()) << key;
    for (const std::string& command : commands) {
      std::string dashed = command;
      // Permission ids use dashes where commands use underscores, so set_visible_on_all_workspaces
      // becomes allow-set-visible-on-all-workspaces, as the final check confirms.
      for (char& c : dashed) c = c == '_' ? '-' : c;
      const auto& allow = manifest.permissions.at("allow-" + dashed);
      const auto& deny = manifest.permissions.at("deny-" + dashed);
      EXPECT_EQ(allow.identifier, "allow-" + dashed);
      EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{command});
      EXPECT_TRUE(allow.denied_commands.empty());
      EXPECT_EQ(deny.identifier, "deny-" + dashed);
      EXPECT_TRUE(deny.allowed_commands.empty());
      EXPECT_EQ(deny.denied_commands, std::vector<std::string>{command});
    }
  }
  EXPECT_TRUE(authority()
                  .manifests()
                  .at("core:window")
                  .permissions.contains("allow-set-visible-on-all-workspaces"));
}

TEST(PermissionManifests, DefaultSetsInTheirOrder) {
  EXPECT_EQ(default_set_commands("autostart"),
            (std::vector<std::string>{"enable", "disable", "is_enabled"}));
  EXPECT_EQ(default_set_commands("core:event"),
            (std::vector<std::string>{"listen", "unlisten", "emit", "emit_to"}));
  EXPECT_EQ(default_set_commands("deep-link"), std::vector<std::string>{"get_current"});
  EXPECT_EQ(default_set_commands("core:app"),
            (std::vector<std::string>{"version", "name", "ovshell_version", "identifier",
                                      "bundle_type", "register_listener", "remove_listener",
                                      "supports_multiple_windows"}));
  // The core default set holds only references to other sets, in this order.
  EXPECT_EQ(authority().manifests().at("core").default_set.permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  // Every command of the "all" sets is in its default set.
  for (const char* key : {"core:image", "core:menu", "core:path", "core:resources", "core:tray",
                          "notification", "updater", "window-state"}) {
    const auto defaults = default_set_commands(key);
    EXPECT_EQ(std::set<std::string>(defaults.begin(), defaults.end()), command_set(key)) << key;
  }
}

// ------------------------------------------------------------ the allowed map

// The allowed map as the client's tables give it. Marks: (2) a second grant
// for "main"; (+ cards) a further grant for the two card windows.
const std::map<std::string, std::pair<std::size_t, std::string>> kAllowedRows = {
    {"app",
     {9,
      "bundle_type, identifier, name, register_listener, remove_listener, set_app_theme, "
      "supports_multiple_windows, ovshell_version, version"}},
    {"autostart", {3, "disable (2), enable (2), is_enabled (2)"}},
    {"deep-link", {1, "get_current"}},
    {"event", {4, "emit (2), emit_to (2), listen (2) (+ cards), unlisten (2) (+ cards)"}},
    {"image", {5, "from_bytes, from_path, new, rgba, size"}},
    {"menu",
     {22,
      "append, create_default, get, insert, is_checked, is_enabled, items, new, popup, "
      "prepend, remove, remove_at, set_accelerator, set_as_app_menu, "
      "set_as_help_menu_for_nsapp, set_as_window_menu, set_as_windows_menu_for_nsapp, "
      "set_checked, set_enabled, set_icon, set_text, text"}},
    {"notification",
     {16,
      "batch, cancel, check_permissions, create_channel, delete_channel, get_active, "
      "get_pending, is_permission_granted (2), list_channels, notify (2), permission_state, "
      "register_action_types, register_listener, remove_active, request_permission (2), "
      "show"}},
    {"path",
     {8, "basename, dirname, extname, is_absolute, join, normalize, resolve, resolve_directory"}},
    {"resources", {1, "close"}},
    {"tray",
     {12,
      "get_by_id, new, remove_by_id, set_icon, set_icon_as_template, "
      "set_icon_with_as_template, set_menu, set_show_menu_on_left_click, set_temp_dir_path, "
      "set_title, set_tooltip, set_visible"}},
    {"webview", {4, "get_all_webviews, internal_toggle_devtools, webview_position, webview_size"}},
    {"window",
     {33,
      "activity_name, available_monitors, close, current_monitor, cursor_position, "
      "get_all_windows, hide, inner_position, inner_size, internal_toggle_maximize, "
      "is_always_on_top, is_closable, is_decorated, is_enabled, is_focused, is_fullscreen, "
      "is_maximizable, is_maximized, is_minimizable, is_minimized, is_resizable, "
      "is_visible (2), monitor_from_point, outer_position, outer_size, primary_monitor, "
      "scale_factor, scene_identifier, set_focus, set_title, show, theme, title"}},
};

// Full name -> the window patterns of each grant, in order.
std::map<std::string, std::vector<std::vector<std::string>>> expected_allowed_map() {
  std::map<std::string, std::vector<std::vector<std::string>>> expected;
  for (const auto& [group, row] : kAllowedRows) {
    const auto items = split_list(row.second);
    // Each row's count must equal its item count, which guards the table text itself.
    EXPECT_EQ(items.size(), row.first) << group;
    for (std::string item : items) {
      // Every item starts with one grant for "main".
      std::vector<std::vector<std::string>> grants = {{"main"}};
      const auto take = [&item](const std::string& mark) {
        const auto at = item.find(mark);
        if (at == std::string::npos) return false;
        item.erase(at, mark.size());
        return true;
      };
      // The marks are stripped before the item becomes a name. " (+ cards)" appends a grant for
      // both card windows, and " (2)" puts another "main" grant in front. So "listen (2) (+
      // cards)" yields {main}, {main}, {call-notification, message-notification}.
      if (take(" (+ cards)")) grants.push_back({"call-notification", "message-notification"});
      if (take(" (2)")) grants.insert(grants.begin(), {"main"});
      // Names are "plugin:" + group + "|" + command, e.g. "plugin:event|listen"; the groups are
      // written without "core:".
      expected["plugin:" + group + "|" + item] = grants;
    }
  }
  return expected;
}

std::vector<std::string> pattern_texts(const std::vector<ov::config::GlobPattern>& patterns) {
  std::vector<std::string> texts;
  for (const auto& p : patterns) texts.push_back(p.text());
  return texts;
}

TEST(AllowedCommands, EveryRowOfTheMapWithItsGrants) {
  const auto expected = expected_allowed_map();
  std::map<std::string, std::vector<std::vector<std::string>>> actual;
  for (const auto& [command, grants] : authority().allowed_commands()) {
    for (const CommandGrant& grant : grants) {
      // All grants are for the local context and name no web views, so only the window patterns
      // can differ.
      EXPECT_EQ(grant.context, ov::config::ExecutionContext::local) << command;
      EXPECT_TRUE(grant.webviews.empty()) << command;
      actual[command].push_back(pattern_texts(grant.windows));
    }
  }
  // 118 is the sum of the row counts: 9+3+1+4+5+22+16+8+1+12+4+33.
  EXPECT_EQ(actual.size(), 118U);
  EXPECT_EQ(actual, expected);
}

TEST(AllowedCommands, CountsOfKeysGrantsAndPatterns) {
  std::size_t grants = 0;
  std::map<std::string, std::size_t> patterns;
  std::map<std::size_t, std::size_t> keys_by_grant_count;
  for (const auto& [command, list] : authority().allowed_commands()) {
    grants += list.size();
    ++keys_by_grant_count[list.size()];
    for (const CommandGrant& grant : list) {
      for (const auto& p : grant.windows) ++patterns[p.text()];
    }
  }
  EXPECT_EQ(authority().allowed_commands().size(), 118U);
  // 131 is 118 first grants, plus 11 items marked (2), plus 2 card grants.
  EXPECT_EQ(grants, 131U);
  // "main" appears 118 + 11 = 129 times, and each card window appears twice (listen and unlisten).
  EXPECT_EQ(patterns, (std::map<std::string, std::size_t>{
                          {"call-notification", 2}, {"main", 129}, {"message-notification", 2}}));
  // listen and unlisten hold 3 grants each; the other 9 marked (2) hold 2, and the remaining 107
  // hold one.
  EXPECT_EQ(keys_by_grant_count, (std::map<std::size_t, std::size_t>{{1, 107}, {2, 9}, {3, 2}}));
  EXPECT_TRUE(authority().denied_commands().empty());
}

// The expected set is the expanded default sets of twelve keys plus six commands granted by name.
TEST(AllowedCommands, MainHoldsTheDefaultSetsPlusItsExplicitCommands) {
  std::set<std::string> expected = {"plugin:app|set_app_theme", "plugin:window|close",
                                    "plugin:window|hide",       "plugin:window|set_focus",
                                    "plugin:window|set_title",  "plugin:window|show"};
  for (const char* key :
       {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
        "core:tray", "core:webview", "core:window", "autostart", "deep-link", "notification"}) {
    for (const std::string& c : default_set_commands(key)) {
      expected.insert(ov::config::full_command_name(key, c));
    }
  }
  std::set<std::string> actual;
  for (const auto& [command, grants] : authority().allowed_commands()) actual.insert(command);
  EXPECT_EQ(actual, expected);
}

TEST(AllowedCommands, TheRestOfTheCommandsIsGrantedToNoWindow) {
  const std::map<std::string, std::string> not_granted = {
      {"updater", "check, download, download_and_install, install"},
      {"window-state", "filename, restore_state, save_window_state"},
      {"deep-link", "is_registered, register, unregister"},
      {"core:app",
       "app_hide, app_show, default_window_icon, fetch_data_store_identifiers, "
       "remove_data_store, set_dock_visibility"},
      {"core:webview",
       "clear_all_browsing_data, create_webview, create_webview_window, print, reparent, "
       "set_webview_auto_resize, set_webview_background_color, set_webview_focus, "
       "set_webview_position, set_webview_size, set_webview_zoom, webview_close, webview_hide, "
       "webview_show"},
      {"core:window",
       "center, create, destroy, maximize, minimize, request_user_attention, "
       "set_always_on_bottom, set_always_on_top, set_background_color, set_badge_count, "
       "set_badge_label, set_closable, set_content_protected, set_cursor_grab, set_cursor_icon, "
       "set_cursor_position, set_cursor_visible, set_decorations, set_effects, set_enabled, "
       "set_focusable, set_fullscreen, set_icon, set_ignore_cursor_events, set_max_size, "
       "set_maximizable, set_min_size, set_minimizable, set_overlay_icon, set_position, "
       "set_progress_bar, set_resizable, set_shadow, set_simple_fullscreen, set_size, "
       "set_size_constraints, set_skip_taskbar, set_theme, set_title_bar_style, "
       "set_visible_on_all_workspaces, start_dragging, start_resize_dragging, toggle_maximize, "
       "unmaximize, unminimize"},
  };
  std::set<std::string> covered;
  for (const auto& [key, list] : not_granted) {
    for (const std::string& command : split_list(list)) {
      EXPECT_TRUE(command_set(key).contains(command)) << key << " " << command;
      const std::string name = ov::config::full_command_name(key, command);
      EXPECT_FALSE(authority().allowed_commands().contains(name)) << name;
      covered.insert(name);
    }
  }
  // The six rows name 75 commands, and 118 granted plus 75 gives all 193.
  EXPECT_EQ(covered.size(), 4U + 3 + 3 + 6 + 14 + 45);
  // Every command of every facility is either granted or listed above.
  for (const auto& [key, manifest] : authority().manifests()) {
    for (const std::string& command : command_set(key)) {
      const std::string name = ov::config::full_command_name(key, command);
      // EXPECT_NE on two booleans needs exactly one to be true: every command is either granted or
      // listed, never both or neither.
      EXPECT_NE(authority().allowed_commands().contains(name), covered.contains(name)) << name;
    }
  }
}

// ----------------------------------------------------------------- the check

constexpr const char* kWindows[] = {"main", "call-notification", "message-notification"};

TEST(Authorize, CardWindowsMayOnlyListenAndUnlisten) {
  for (const char* card : {"call-notification", "message-notification"}) {
    EXPECT_TRUE(authority().authorize("plugin:event|listen", card, card, true)) << card;
    EXPECT_TRUE(authority().authorize("plugin:event|unlisten", card, card, true)) << card;
    EXPECT_FALSE(authority().authorize("plugin:event|emit", card, card, true)) << card;
    EXPECT_FALSE(authority().authorize("plugin:event|emit_to", card, card, true)) << card;
    EXPECT_FALSE(authority().authorize("plugin:window|show", card, card, true)) << card;
    std::size_t allowed = 0;
    for (const auto& [command, grants] : authority().allowed_commands()) {
      // Of all 118 granted commands, a card window passes only listen and unlisten.
      allowed += authority().authorize(command, card, card, true) ? 1 : 0;
    }
    EXPECT_EQ(allowed, 2U) << card;
  }
}

TEST(Authorize, MainMayShowButNotResize) {
  EXPECT_TRUE(authority().authorize("plugin:window|show", "main", "main", true));
  // set_size has no grant at all, so even main is refused.
  EXPECT_FALSE(authority().authorize("plugin:window|set_size", "main", "main", true));
  for (const auto& [command, grants] : authority().allowed_commands()) {
    EXPECT_TRUE(authority().authorize(command, "main", "main", true)) << command;
  }
}

// The updater and window-state commands are absent from the allowed map, so every window, known or
// not, is refused.
TEST(Authorize, NoWindowMayUpdateOrSaveWindowStateThroughThePage) {
  for (const char* window : {"main", "call-notification", "message-notification", "other"}) {
    EXPECT_FALSE(authority().authorize("plugin:updater|check", window, window, true));
    EXPECT_FALSE(
        authority().authorize("plugin:updater|download_and_install", window, window, true));
    EXPECT_FALSE(
        authority().authorize("plugin:window-state|save_window_state", window, window, true));
  }
}

TEST(Authorize, APageOffTheLocalOriginMatchesNoGrant) {
  for (const char* window : kWindows) {
    for (const auto& [command, grants] : authority().allowed_commands()) {
      // With the last argument false every grant fails, since all grants are for the local
      // context.
      EXPECT_FALSE(authority().authorize(command, window, window, false)) << command;
    }
  }
}

TEST(Authorize, UnknownWindowsAndCommandsAreRefused) {
  EXPECT_FALSE(authority().authorize("plugin:event|listen", "settings", "settings", true));
  // Window patterns are case-sensitive, so "Main" does not match "main".
  EXPECT_FALSE(authority().authorize("plugin:event|listen", "Main", "Main", true));
  EXPECT_FALSE(authority().authorize("plugin:event|listen", "", "", true));
  // Grants name windows only: a web view label of "main" in another window gets nothing.
  EXPECT_FALSE(authority().authorize("plugin:window|show", "other", "main", true));
  EXPECT_FALSE(authority().authorize("plugin:window|no_such_command", "main", "main", true));
  // Full names never contain "core:", so this spelling finds no grant.
  EXPECT_FALSE(authority().authorize("plugin:core:window|show", "main", "main", true));
  // A bare "plugin:" prefix is refused, unlike the unprefixed client names tested below.
  EXPECT_FALSE(authority().authorize("plugin:", "main", "main", true));
}

TEST(Authorize, TheClientsOwnCommandsSkipTheTables) {
  for (const char* window : {"main", "call-notification", "message-notification"}) {
    for (const char* command : {"set_unread", "check_update", "telegram_send", "anything"}) {
      // Names without the "plugin:" prefix pass for each listed window, through both authorize and
      // check.
      EXPECT_TRUE(authority().authorize(command, window, window, true)) << command;
      EXPECT_TRUE(authority().check(command, window, window, true).ok());
    }
  }
}

TEST(Authorize, TwoIdenticalGrantsBehaveLikeOne) {
  // "plugin:window|is_visible" holds two grants for main, "plugin:window|title" one.
  ASSERT_EQ(authority().allowed_commands().at("plugin:window|is_visible").size(), 2U);
  ASSERT_EQ(authority().allowed_commands().at("plugin:window|title").size(), 1U);
  // "x" is an unknown window; it is included so the refusal case is compared as well.
  for (const char* window : {"main", "call-notification", "message-notification", "x"}) {
    for (const bool local : {true, false}) {
      EXPECT_EQ(authority().authorize("plugin:window|is_visible", window, window, local),
                authority().authorize("plugin:window|title", window, window, local));
    }
  }
}

TEST(Authorize, RefusalNamesTheFullCommand) {
  // check wraps authorize: a refusal becomes an error Status whose text names the full command.
  const ov::Status refused = authority().check("plugin:window|set_size", "main", "main", true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(authority()
                .check("plugin:event|emit", "call-notification", "call-notification", true)
                .error(),
            "Command plugin:event|emit not allowed by ACL");
  EXPECT_TRUE(authority().check("plugin:event|emit", "main", "main", true).ok());
}

TEST(FullCommandName, DropsTheCorePrefix) {
  // Keys starting with "core:" lose that prefix; other keys, dashes included, stay whole between
  // "plugin:" and "|".
  EXPECT_EQ(ov::config::full_command_name("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(ov::config::full_command_name("deep-link", "get_current"),
            "plugin:deep-link|get_current");
  EXPECT_EQ(ov::config::full_command_name("window-state", "filename"),
            "plugin:window-state|filename");
}

}  // namespace
