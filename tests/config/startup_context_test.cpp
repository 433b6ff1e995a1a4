#include "config/startup_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/version/version.h"
#include "config/build_settings.h"

namespace {

using ov::config::StartupContext;

const StartupContext& context() {
  static const StartupContext kContext =
      ov::config::generated_context(ov::config::embedded_assets());
  return kContext;
}

// Standard Base64 with canonical padding; nothing for anything else.
std::optional<std::string> base64_decode(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : (text.ends_with("=") ? 1 : 0);
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(StartupContext, ConfigurationRecord) {
  const auto& config = context().config;
  EXPECT_EQ(config.product_name, "Orvella");
  EXPECT_EQ(config.version, "1.0.0-beta.10.0.13547");
  EXPECT_EQ(config.identifier, "app.orvella.desktop");
  EXPECT_EQ(config.security_policy,
            "default-src 'self'; img-src 'self' data: blob: https:; media-src 'self' blob:; "
            "connect-src 'self' ws: wss: http: https:; frame-src 'self'; style-src 'self' "
            "'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval'");
  EXPECT_EQ(config.security_policy.size(), 209U);
  EXPECT_EQ(config.frontend_dir, ov::build::kFrontendDir);
  EXPECT_EQ(config.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"}));
  EXPECT_TRUE(config.global_page_api);
}

TEST(StartupContext, DefaultBuildTakesItsFrontEndFromTheFixtureFolder) {
  if (ov::build::kFrontendDir != "test-frontend") GTEST_SKIP() << "built with another front end";
  EXPECT_EQ(context().assets.entries().size(), 1U);
}

TEST(StartupContext, IdentifierIsTheServiceOfTheWebSessionEntry) {
  // The credential store keeps the web session under service "app.orvella.desktop".
  EXPECT_EQ(context().config.identifier, std::string("app.orvella.desktop"));
  EXPECT_EQ(context().config.identifier, ov::config::kIdentifier);
}

TEST(StartupContext, PackageInformation) {
  const auto& package = context().package;
  EXPECT_EQ(package.name, "Orvella");
  EXPECT_EQ(package.version.major, 1U);
  EXPECT_EQ(package.version.minor, 0U);
  EXPECT_EQ(package.version.patch, 0U);
  EXPECT_EQ(package.version.pre_release, (std::vector<std::string>{"beta", "10", "0", "13547"}));
  EXPECT_TRUE(package.version.build.empty());
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description, "Orvella desktop client");
  EXPECT_EQ(package.package_name, "orvella-desktop");
  // The record's version and the client's version text agree in this build.
  EXPECT_EQ(ov::to_string(package.version), ov::app_version_string());
}

TEST(StartupContext, PluginSettingsHaveExactlyDeepLinkAndUpdater) {
  const nlohmann::json& plugins = context().config.plugins;
  const nlohmann::json expected = {
      {"deep-link", {{"desktop", {{"schemes", {"orvella", "ovpay"}}}}}},
      {"updater",
       {{"endpoints",
         {"https://" + std::string(ov::build::kProductionHost) +
          "/v1/client/updates/{{target}}/{{arch}}?version={{current_version}}&bundle_type={{"
          "bundle_type}}"}},
        {"pubkey", std::string(ov::build::kUpdaterPubkey)},
        {"windows", {{"installMode", "passive"}}}}},
  };
  EXPECT_EQ(plugins, expected);
  ASSERT_TRUE(plugins.is_object());
  EXPECT_EQ(plugins.size(), 2U);
  EXPECT_EQ(plugins["deep-link"]["desktop"]["schemes"], nlohmann::json({"orvella", "ovpay"}));
  ASSERT_EQ(plugins["updater"]["endpoints"].size(), 1U);
  EXPECT_EQ(plugins["updater"].size(), 3U);
}

TEST(StartupContext, UpdateEndpointIsOnTheProductionOriginOverHttps) {
  EXPECT_EQ("https://" + std::string(ov::build::kProductionHost), ov::build::kProductionOrigin);
  EXPECT_FALSE(ov::build::kProductionHost.empty());
  EXPECT_EQ(ov::build::kProductionHost.find_first_of("/?#@ "), std::string_view::npos);
  const std::string endpoint = context().config.plugins["updater"]["endpoints"][0];
  EXPECT_TRUE(
      endpoint.starts_with(std::string(ov::build::kProductionOrigin) + "/v1/client/updates/"));
}

TEST(StartupContext, UpdaterPublicKeyIsAMinisignPublicKeyFile) {
  const std::string pubkey = context().config.plugins["updater"]["pubkey"];
  ASSERT_EQ(pubkey.size(), 152U);
  const auto file = base64_decode(pubkey);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 114U);
  const std::string comment = file->substr(0, 56);
  const std::string key_line = file->substr(57, 56);
  EXPECT_EQ((*file)[56], '\n');
  EXPECT_EQ((*file)[113], '\n');
  EXPECT_EQ(comment.find('\n'), std::string::npos);
  EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  EXPECT_EQ(comment.substr(40).find_first_not_of("0123456789ABCDEF"), std::string::npos);

  const auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 42U);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  // The comment ends with the key identifier, written as a little-endian 64-bit number.
  std::string id_hex;
  for (int i = 9; i >= 2; --i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>((*key)[i]));
    id_hex += digits;
  }
  EXPECT_EQ(comment.substr(40), id_hex);
}

TEST(StartupContext, WithoutAGivenKeyTheBuildTrustsAKeyOfItsOwnTree) {
  const std::filesystem::path secret = OV_UPDATER_SECRET_KEY;
  if (secret.empty()) GTEST_SKIP() << "built with a given updater key";
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The program embeds the public half that lies beside the secret one.
  const auto configured = base64_decode(std::string(ov::build::kUpdaterPubkey));
  ASSERT_TRUE(configured.has_value());
  EXPECT_EQ(*configured, read(secret.parent_path() / "updater.pub"));

  // The secret half stays in the build tree, readable by its owner alone.
  const char* binary_dir = std::getenv("OV_BINARY_DIR");
  ASSERT_NE(binary_dir, nullptr);
  EXPECT_EQ(secret.parent_path().parent_path(), std::filesystem::path(binary_dir));
  struct stat file = {};
  struct stat folder = {};
  ASSERT_EQ(::lstat(secret.c_str(), &file), 0);
  ASSERT_EQ(::lstat(secret.parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0600U);
  EXPECT_EQ(folder.st_mode & 07777, 0700U);

  // A minisign secret key without a password (the scripts sign unasked) of
  // the same key identifier.
  const std::string text = read(secret);
  const auto line_end = text.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign")) << text.substr(0, line_end);
  std::string key_line = text.substr(line_end + 1);
  while (key_line.ends_with('\n')) key_line.pop_back();
  const auto key = base64_decode(key_line);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 158U);
  EXPECT_EQ(key->substr(0, 2), "Ed");
  EXPECT_EQ(key->substr(2, 2), std::string(2, '\0')) << "the secret key is encrypted";
  const auto public_key = base64_decode(configured->substr(57, 56));
  ASSERT_TRUE(public_key.has_value());
  EXPECT_EQ(key->substr(54, 8), public_key->substr(2, 8));
}

TEST(StartupContext, DefaultWindowIconIsSixteenBySixteenRgba) {
  const auto& icon = context().default_window_icon;
  EXPECT_EQ(icon.width, 16U);
  EXPECT_EQ(icon.height, 16U);
  EXPECT_EQ(icon.rgba.size(), 1024U);
}

TEST(StartupContext, TelegramCredentialsAreSetTogetherOrNotAtAll) {
  EXPECT_EQ(ov::build::kTelegramApiId.has_value(), ov::build::kTelegramApiHash.has_value());
}

TEST(StartupContext, CarriesThePermissionTablesAndTheAssetTableItWasGiven) {
  EXPECT_EQ(context().permissions.manifests().size(), 15U);
  EXPECT_EQ(context().permissions.allowed_commands().size(), 118U);
  const auto given = ov::config::embedded_assets();
  EXPECT_EQ(context().assets.entries().data(), given.entries().data());
}

TEST(StartupContext, BuildingReadsNoEnvironmentAndNoFiles) {
  // Another working folder and a scrambled environment change nothing.
  const auto before = context().config.plugins.dump();
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  setenv("HOME", "/nonexistent", 1);
  setenv("OV_SERVER", "https://elsewhere.example", 1);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path("/");
  const StartupContext again = ov::config::generated_context(ov::config::embedded_assets());
  std::filesystem::current_path(cwd);
  unsetenv("OV_SERVER");
  if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
  EXPECT_EQ(again.config.plugins.dump(), before);
  EXPECT_EQ(again.assets.get("/index.html"), context().assets.get("/index.html"));
  EXPECT_EQ(again.page_api_scripts.size(), 6U);
}

}  // namespace
