// What the update tests meet for real: a throw-away CA and server
// certificate made with openssl, an HTTPS server on 127.0.0.1
// (update_server.py), minisign keys and signatures made by Debian's
// minisign, and packages written by GNU tar or Python's tarfile.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::update_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The repository (OV_SOURCE_DIR, set by the test runner).
fs::path source_dir();

struct Ran {
  int status = -1;     // the exit status, -1 when it did not end normally
  std::string output;  // standard output and error together
};
// Runs `argv` (the program found on PATH) to its end.
Ran run(const std::vector<std::string>& argv);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view text, fs::perms mode = fs::perms(0644));
std::string base64(std::string_view bytes);

// A fresh folder under `parent` (the system's temporary folder when empty),
// removed with the object.
class TempDir {
 public:
  explicit TempDir(const fs::path& parent = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A CA and a server certificate it signed, for DNS names and IP addresses.
struct Certificates {
  fs::path ca_cert;
  fs::path server_cert;
  fs::path server_key;
};
Certificates make_certificates(const fs::path& dir, const std::vector<std::string>& dns_names,
                               const std::vector<std::string>& ip_addresses);

// A minisign key pair without a password.
class Signer {
 public:
  // Makes a new pair in `dir`.
  explicit Signer(const fs::path& dir);
  // The pair of these two files.
  static Signer of_files(const fs::path& public_key, const fs::path& secret_key);
  const fs::path& secret_key() const { return secret_; }
  // The public-key file's text, and its Base64: the form of the build setting.
  std::string public_key_text() const { return read_file(public_); }
  std::string pubkey_setting() const { return base64(public_key_text()); }
  // The signature file's text for `file` ("ED", or "Ed" when `legacy`).
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& trusted_comment = "") const;
  // The same with the trusted comment the packaging step writes for
  // `version` (release_comment).
  std::string sign_release(const fs::path& file, const std::string& version,
                           bool legacy = false) const;

 private:
  Signer(fs::path public_key, fs::path secret_key)
      : public_(std::move(public_key)), secret_(std::move(secret_key)) {}
  fs::path public_;
  fs::path secret_;
};

// The key pair of this build tree, made when it was first configured without
// an updater key: the program embeds its public half. None when the build was
// given a key (a release build), whose secret half is not here.
std::optional<Signer> build_signer();

// update_server.py, ended with the object.
class UpdateServer {
 public:
  UpdateServer(const Certificates& certificates, const fs::path& dir,
               const std::string& host = "127.0.0.1", int port = 0, const std::string& name = "");
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // "https://127.0.0.1:<port>"; empty when the server did not start.
  const std::string& origin() const { return origin_; }
  // Answers `path` with `route` (see update_server.py) from now on.
  void route(const std::string& path, json route);
  void clear_routes();
  // Every request so far (preflights and failed handshakes too), oldest first.
  std::vector<json> requests() const;
  // Waits until `count` GET requests of `path` have arrived (within the
  // tests' bound of `timeout`).
  bool wait_for(const std::string& path, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // The route of a body sent `chunk` bytes every `every_ms` milliseconds.
  static json trickle(const std::string& body, int chunk, int every_ms);
  // A flag for a route's "hold", and letting held answers go.
  fs::path hold_flag(const std::string& name) const { return dir_ / ("hold-" + name); }
  void release(const std::string& name) const { write_file(hold_flag(name), "go"); }

 private:
  void write_routes();
  fs::path dir_;
  json routes_ = json::object();
  int pid_ = -1;
  std::string origin_;
};

// The trusted comment scripts/package.sh writes: "timestamp:<t>\tfile:<name>
// \tversion:<version>".
std::string release_comment(const std::string& version, const std::string& file = "package.tar.gz");

// Makes `folder` an install as a package leaves it: the mark "tarball"
// (unless one is there) and the list of every file, link and folder in it.
void mark_as_package(const fs::path& folder);

// A package of the folder's contents as the packaging step makes it: a
// gzip'd tar of one folder "orvella-desktop" holding them. A folder without
// a list of files gets its mark and list first (mark_as_package).
void pack_folder(const fs::path& folder, const fs::path& out);
// A gzip'd tar holding exactly `entries` (make_tar.py).
void pack_entries(const json& entries, const fs::path& out, const std::string& format = "gnu");

// Every file, folder and link below `folder` with its content or target:
// equal listings mean the folder did not change.
std::string folder_listing(const fs::path& folder);

// The updater settings of the test: the endpoint on `origin` and the key
// (the setting's form: Base64 of a minisign public-key file).
json updater_settings(const std::string& origin, const std::string& pubkey);
json updater_settings(const std::string& origin, const Signer& signer);

// What a test suite shares: a folder, the CA (trusted through
// SSL_CERT_FILE), two key pairs, the server, and a download folder of its
// own (TMPDIR) so that tests see what stays there. Restores TMPDIR and
// SSL_CERT_FILE when it goes.
class UpdateWorld {
 public:
  UpdateWorld();
  ~UpdateWorld();
  fs::path work_parent() const { return dir.path() / "work"; }
  fs::path downloads() const { return dir.path() / "tmp"; }

  TempDir dir;
  Certificates certificates;
  Signer signer;
  Signer other_signer;
  std::unique_ptr<UpdateServer> server;

 private:
  std::optional<std::string> saved_tmpdir_;
  std::optional<std::string> saved_cert_file_;
};

}  // namespace ov::update_test
