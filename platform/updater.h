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

// Refusals of an install the updater must not replace (see
// `Updater::installable`): each begins with this and ends with
// "; download the new version".
inline constexpr std::string_view kCannotUpdateHere = "the client cannot update itself here: ";

// The package: a gzip'd tar holding one folder of this name, the install.
// The folder carries the install's bundle-type mark, a file of that name
// holding one word (the packaging step writes "tarball"; without a readable
// mark the running install's bundle type is "unknown"), and the list of
// every file, link and folder the package put there (its form in
// platform/updater/install_files.h).
inline constexpr std::string_view kPackageFolder = "orvella-desktop";
inline constexpr std::string_view kBundleTypeFile = "bundle-type";
inline constexpr std::string_view kUnknownBundleType = "unknown";
inline constexpr std::string_view kInstallListFile = "installed-files";

// What the updater knows of the running client.
struct Installation {
  std::string target;           // "linux": operating system of the build
  std::string arch;             // "x86_64"
  std::string current_version;  // app_version_string()
  // The folder the client runs from, and the program's file name in it; the
  // installed package replaces the folder (only one that a package made and
  // that holds nothing else), and must hold that program.
  std::filesystem::path folder;
  std::string program;
};

// The bundle type of the install in `folder`: its mark's word, or "unknown".
std::string bundle_type(const std::filesystem::path& folder);

// Removes what killed updates left, each only when it is ours and no
// running update holds it: from a staging folder beside the install folder
// (".<folder>.update-XXXXXX") what its list of files names, keeping anything
// else in "<folder>.kept-XXXXXX" (said on standard error); a downloaded
// package's folder in the temporary folder ("ov-update-XXXXXX") with what in
// it is provably ours (see remove_own_tree in
// platform/updater/install_files.h). Run once at start-up, off the main
// thread.
void remove_leftovers(const std::filesystem::path& install_folder);

// A newer package the service offers.
struct Candidate {
  std::string version;  // as the release document gives it, a leading "v" removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // a minisign signature file, as text or Base64
};

// A downloaded package whose signature has been verified; its temporary
// folder goes with it. `lock` (a descriptor, or -1) holds the folder's lock
// that keeps the start-up clean-up of another process away from it; it is
// closed with the package.
class Package {
 public:
  Package(std::filesystem::path folder, std::filesystem::path file, std::uint64_t size,
          int lock = -1)
      : folder_(std::move(folder)), file_(std::move(file)), size_(size), lock_(lock) {}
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
  int lock_ = -1;
};

class Updater {
 public:
  // From the facility's settings: "endpoints" (one or more endpoint
  // templates with {{target}}, {{arch}}, {{current_version}} and
  // {{bundle_type}}), "pubkey" (Base64 of a minisign public-key file) and
  // the per-system install settings ("windows": {"installMode": ...}).
  // Optional "timeouts" (whole seconds above 0): "release", the deadline of
  // one release document's request (default 60), and "downloadStall", how
  // long a package download may stay below 1 KiB/s (default 60).
  static Result<std::unique_ptr<Updater>> build(const nlohmann::json& settings,
                                                Installation installation);
  ~Updater();

  // Asks each endpoint in turn for the release document: nothing when the
  // service has no newer package (204 No Content, or a version that is not
  // newer than the current one), else the candidate. The last endpoint's
  // failure when none answers with a valid document.
  Result<std::optional<Candidate>> check() const;

  // Whether the running install is one this updater may replace, asked
  // before anything is downloaded: a folder that a package made (its mark
  // and its list of files) holding nothing its list does not name, on a file
  // system that swaps two folders in one step. Refuses with
  // kCannotUpdateHere and the reason; writes nothing but a probe folder of
  // its own beside the install, removed at once.
  Status installable() const;

  // Downloads the candidate's package ("application/octet-stream") to a
  // temporary file, hashing it as it arrives, and verifies its signature.
  // The signature's trusted comment must carry the candidate's version
  // ("version:<v>", a tab between fields), which must be newer than the
  // running one; else "The signature verification failed". Nothing of a
  // package that fails verification is kept.
  Result<Package> download(const Candidate& candidate) const;

  // Installs a verified package in place of the running install, after the
  // checks of `installable` (made again). On success the new install stands
  // where the old one stood and the caller restarts the client; on failure
  // the running install and everything beside it are as they were.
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
