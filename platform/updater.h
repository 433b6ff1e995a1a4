// The updater facility: signed self-update of the installed client.
//
// One updater is built per check or install from the facility's settings
// (the "updater" member of the configuration record) and from what the
// running install is. It checks the service's release document, downloads
// the offered package while verifying its minisign signature against the
// configured key, and installs it. No OS type crosses this interface: the
// release document, the signature and the download are portable; only
// `install` is carried out by the backend of the running system (on Linux a
// folder swap beside the running install, see platform/updater/install.cpp;
// a Windows backend would start the installer in the configured mode).
//
// All calls block and run on a task worker, never on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"

namespace ov::updater {

// Texts the page may meet (the updater's own refusals).
inline constexpr std::string_view kInvalidReleaseJson =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kDownloadStatus = "Download request failed with status: ";
inline constexpr std::string_view kSignatureFailed = "The signature verification failed";
inline constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kInvalidPackage = "invalid updater binary format";
inline constexpr std::string_view kNoTempDir = "failed to create temporary directory";

// The install's bundle-type mark: a file of this name in the install folder
// holding one word (the packaging step writes "tarball"). Without a readable
// mark the running install's bundle type is "unknown".
inline constexpr std::string_view kBundleTypeFile = "bundle-type";
inline constexpr std::string_view kUnknownBundleType = "unknown";

// What the updater knows of the running client.
struct Installation {
  std::string target;           // "linux": operating system of the build
  std::string arch;             // "x86_64"
  std::string current_version;  // app_version_string()
  // The folder the client runs from, and the program's file name in it; the
  // installed package replaces the folder, and must hold that program.
  std::filesystem::path folder;
  std::string program;
};

// The bundle type of the install in `folder`: its mark's word, or "unknown".
std::string bundle_type(const std::filesystem::path& folder);

// A newer package the service offers.
struct Candidate {
  std::string version;  // as the release document gives it, a leading "v" removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // a minisign signature file, as text or Base64
};

// A downloaded package whose signature has been verified; its temporary
// folder goes with it.
class Package {
 public:
  Package(std::filesystem::path folder, std::filesystem::path file, std::uint64_t size)
      : folder_(std::move(folder)), file_(std::move(file)), size_(size) {}
  Package(Package&& other) noexcept;
  Package& operator=(Package&& other) = delete;
  Package(const Package&) = delete;
  ~Package();
  const std::filesystem::path& file() const { return file_; }
  std::uint64_t size() const { return size_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::uint64_t size_ = 0;
};

class Updater {
 public:
  // From the facility's settings: "endpoints" (one or more endpoint
  // templates with {{target}}, {{arch}}, {{current_version}} and
  // {{bundle_type}}), "pubkey" (Base64 of a minisign public-key file) and
  // the per-system install settings ("windows": {"installMode": ...}).
  static Result<std::unique_ptr<Updater>> build(const nlohmann::json& settings,
                                                Installation installation);
  ~Updater();

  // Asks each endpoint in turn for the release document: nothing when the
  // service has no newer package (204 No Content, or a version that is not
  // newer than the current one), else the candidate. The last endpoint's
  // failure when none answers with a valid document.
  Result<std::optional<Candidate>> check() const;

  // Downloads the candidate's package ("application/octet-stream") to a
  // temporary file, hashing it as it arrives, and verifies its signature.
  // Nothing of a package that fails verification is kept.
  Result<Package> download(const Candidate& candidate) const;

  // Installs a verified package in place of the running install. On success
  // the new install stands where the old one stood and the caller restarts
  // the client; on failure the running install is as it was.
  Status install(const Package& package) const;

  // The endpoint of one check with its fields filled in (each value
  // percent-encoded, placeholders found as written or percent-encoded).
  static std::string fill_endpoint(std::string_view endpoint_template,
                                   const Installation& installation, std::string_view bundle_type);

 private:
  struct Impl;
  explicit Updater(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::updater
