/*
 * Assembles the start-up record from compiled-in constants and tables: the app settings with their
 * plugin JSON, the package info, the permission tables, the window icon list and the page API
 * scripts. generated_context is the only exported step; the two helpers above it only feed it.
 */
#include "config/startup_context.h"

#include <string>

#include "base/common/panic.h"
#include "config/build_settings.h"
#include "config/embedded_text.h"
#include "config/program_icon.h"
#include "config/program_icon_images.h"

namespace ov::config {
namespace {

constexpr std::string_view kConfiguredVersion = "1.0.0-beta.10.0.13547";
constexpr std::string_view kUpdatePath =
    "/v1/client/updates/{{target}}/"
    "{{arch}}?version={{current_version}}&bundle_type={{bundle_type}}";

nlohmann::json plugin_settings() {
  nlohmann::json plugins = nlohmann::json::object();
  plugins["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({"orvella", "ovpay"})}}}};
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array(
      {"https://" + std::string(build::kProductionHost) + std::string(kUpdatePath)});
  updater["pubkey"] = std::string(build::kUpdaterPubkey);
  updater["windows"] = {{"installMode", "passive"}};
  plugins["updater"] = std::move(updater);
  return plugins;
}

std::vector<PageApiScript> page_api_scripts() {
  std::vector<PageApiScript> scripts;
  // Keeps page_api_sources' order, so core stays first. Each entry points into the embedded static
  // text.
  for (const EmbeddedText& text : page_api_sources()) scripts.push_back({text.key, text.text});
  return scripts;
}

}  // namespace

StartupContext generated_context(const AssetTable& assets) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kConfiguredVersion);
  config.identifier = std::string(kIdentifier);
  config.security_policy = std::string(kSecurityPolicy);
  config.frontend_dir = std::string(build::kFrontendDir);
  config.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png",
                  "icons/icon.ico"};
  config.global_page_api = true;
  config.plugins = plugin_settings();

  PackageInfo package;
  package.name = config.product_name;
  // The configured version text must parse as a semantic version, or start-up panics.
  // package.version holds the parsed value, while config.version keeps the text.
  auto version = parse_semantic_version(config.version);
  if (!version) panic("configured version is not a semantic version: " + config.version);
  package.version = std::move(*version);
  package.description = "Orvella desktop client";
  package.package_name = "orvella-desktop";

  PermissionAuthority permissions = PermissionAuthority::build();

  // The one image serves twice, as default_window_icon and as the first entry of window_icons,
  // ahead of program_icon_images in their own order.
  const RgbaImage default_icon{kDefaultWindowIconRgba, kDefaultWindowIconSize,
                               kDefaultWindowIconSize};
  std::vector<RgbaImage> window_icons{default_icon};
  for (const RgbaImage& image : program_icon_images()) window_icons.push_back(image);

  // assets is copied, and the table holds only spans, so its entries must outlive the record.
  return StartupContext{
      .config = std::move(config),
      .assets = assets,
      .default_window_icon = default_icon,
      .window_icons = std::move(window_icons),
      .package = std::move(package),
      .permissions = std::move(permissions),
      .page_api_scripts = page_api_scripts(),
  };
}

}  // namespace ov::config
