// The build-time start-up record the shell starts from. Every value in it is
// fixed when the client is built; building it reads no file, no environment
// variable and nothing else outside the program.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/version/semver.h"
#include "config/asset_table.h"
#include "config/permissions.h"

namespace ov::config {

// The client's settings for the shell.
struct AppConfig {
  std::string product_name;        // "Orvella"
  std::string version;             // "1.0.0-beta.10.0.13547"
  std::string identifier;          // "app.orvella.desktop": data folder, instance lock
  std::string security_policy;     // content-security policy of every served page
  std::string frontend_dir;        // folder the asset table was built from
  std::vector<std::string> icons;  // packaging icons, relative to resources/
  bool global_page_api = false;    // inject the six page API scripts
  // The record names no windows and no tray icon: the setup step makes them in code.
  nlohmann::json plugins;  // {"deep-link": {...}, "updater": {...}}
};

struct PackageInfo {
  std::string name;          // "Orvella"
  SemanticVersion version;   // 1.0.0-beta.10.0.13547
  std::string authors;       // empty
  std::string description;   // "Orvella desktop client"
  std::string package_name;  // "orvella-desktop"
};

// An image as raw RGBA, 8 bits a channel, rows top to bottom.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes of static data
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A script the shell adds to every web view it creates, at document start.
struct PageApiScript {
  std::string_view name;    // "core", "autostart", "deep-link", "notification", ...
  std::string_view source;  // JavaScript
};

struct StartupContext {
  AppConfig config;
  AssetTable assets;
  RgbaImage default_window_icon;
  // Every size of the program icon the windows carry, smallest first, the
  // default window icon first among them.
  std::vector<RgbaImage> window_icons;
  PackageInfo package;
  PermissionAuthority permissions;
  std::vector<PageApiScript> page_api_scripts;  // core first, then the five facilities
};

// Builds the record around the asset table `run` passes in (normally
// embedded_assets()). Cannot fail; an internal inconsistency is a panic.
StartupContext generated_context(const AssetTable& assets);

// The texts of the record, for code that needs them without a record.
inline constexpr std::string_view kProductName = "Orvella";
inline constexpr std::string_view kIdentifier = "app.orvella.desktop";
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob: https:; media-src 'self' blob:; "
    "connect-src 'self' ws: wss: http: https:; frame-src 'self'; style-src 'self' "
    "'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'";

}  // namespace ov::config
