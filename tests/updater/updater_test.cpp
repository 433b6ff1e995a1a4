// The updater facility against a real HTTPS server on 127.0.0.1 with a
// throw-away CA, packages signed by Debian's minisign and written by GNU tar
// or Python's tarfile: checks, downloads with each failure the page can
// meet, and installs, attacks included, that must leave the running install
// as it was.
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <optional>

#include "config/build_settings.h"
#include "tests/updater/support.h"

namespace ov::updater {
namespace {

using namespace ov::update_test;

// The test process gets a mount namespace of its own, so one test can make
// a folder read-only for itself alone (tests run as root, for whom no
// permission bit stops a write).
const bool kOwnMounts = [] {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

constexpr const char* kEndpointPath = "/v1/client/updates/linux/x86_64";

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new UpdateWorld(); }
  static void TearDownTestSuite() { delete world_; }

  void SetUp() override {
    ASSERT_FALSE(server_->origin().empty()) << "the update server did not start";
    server_->clear_routes();
    work_ = std::make_unique<TempDir>(world_->work_parent());
    install_ = work_->path() / "install" / "orvella";
    fs::create_directories(install_ / "tdlib");
    write_file(install_ / "orvella-desktop", "old program", fs::perms(0755));
    write_file(install_ / "tdlib" / "libtdjson.so", "old tdlib");
    fs::create_symlink("tdlib/libtdjson.so", install_ / "current-tdlib");
  }

  void TearDown() override {
    // Nothing of a download stays behind, whatever became of it.
    EXPECT_TRUE(fs::is_empty(world_->downloads()));
  }

  Installation installation() const {
    return Installation{"linux", "x86_64", "1.0.0-beta.10.0.13547", install_, "orvella-desktop"};
  }

  std::unique_ptr<Updater> updater(const Signer& signer) const {
    return updater(signer.pubkey_setting());
  }
  std::unique_ptr<Updater> updater(const std::string& pubkey) const {
    auto built = Updater::build(updater_settings(server_->origin(), pubkey), installation());
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return built.ok() ? std::move(built).value() : nullptr;
  }
  std::unique_ptr<Updater> updater() const { return updater(*signer_); }

  // The release document for `version` pointing at /pkg/<name>.
  json release(const std::string& version, const std::string& name, const std::string& signature) {
    return json{{"version", version},
                {"notes", "Faster start"},
                {"pub_date", "2025-01-02T03:04:05Z"},
                {"url", server_->origin() + "/pkg/" + name},
                {"signature", signature}};
  }
  void publish(const json& document) {
    server_->route(kEndpointPath, {{"body", document.dump()}, {"type", "application/json"}});
  }
  // Serves `file` as /pkg/<name>, published as `version` with `signature`.
  Candidate offer(const fs::path& file, const std::string& signature,
                  const std::string& version = "1.0.1") {
    std::string name = file.filename().string();
    server_->route("/pkg/" + name, {{"file", file.string()}});
    publish(release(version, name, signature));
    auto found = updater()->check();
    EXPECT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "none" : found.error());
    return found.ok() && found->has_value() ? **found : Candidate{};
  }

  // A package of a new install folder (program, library, link) signed by `signer`.
  fs::path new_package(const std::string& name) {
    fs::path folder = work_->path() / ("new-" + name);
    fs::create_directories(folder / "tdlib");
    write_file(folder / "orvella-desktop", "new program", fs::perms(0755));
    write_file(folder / "tdlib" / "libtdjson.so", "new tdlib");
    write_file(folder / std::string(kBundleTypeFile), "tarball\n");
    fs::create_symlink("tdlib/libtdjson.so", folder / "current-tdlib");
    fs::path out = work_->path() / (name + ".tar.gz");
    pack_folder(folder, out);
    return out;
  }

  static UpdateWorld* world_;
  UpdateServer* server_ = world_->server.get();
  Signer* signer_ = &world_->signer;
  Signer* other_signer_ = &world_->other_signer;
  std::unique_ptr<TempDir> work_;
  fs::path install_;
};

UpdateWorld* UpdaterTest::world_ = nullptr;

// ---- Endpoint and settings ------------------------------------------------------

TEST(UpdaterEndpoint, FillsTheFourFieldsAsWrittenOrPercentEncoded) {
  Installation self{"linux", "x86_64", "1.0.0-beta.10.0.13547", "/opt/orvella", "orvella-desktop"};
  EXPECT_EQ(Updater::fill_endpoint("https://h/v1/client/updates/{{target}}/{{arch}}?version={{"
                                   "current_version}}&bundle_type={{bundle_type}}",
                                   self, "tarball"),
            "https://h/v1/client/updates/linux/x86_64?version=1.0.0-beta.10.0.13547&bundle_type="
            "tarball");
  EXPECT_EQ(Updater::fill_endpoint("https://h/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v={{current_"
                                   "version}}&b=%7B%7Bbundle_type%7D%7D",
                                   self, "unknown"),
            "https://h/u/linux/x86_64?v=1.0.0-beta.10.0.13547&b=unknown");
  self.current_version = "1.0.0+build 7&x";
  EXPECT_EQ(Updater::fill_endpoint("https://h/?v={{current_version}}", self, "unknown"),
            "https://h/?v=1.0.0%2Bbuild%207%26x");
}

TEST(UpdaterSettings, RefusesSettingsWithoutEndpointOrUsableKey) {
  Installation self{"linux", "x86_64", "1.0.0", "/opt/orvella", "orvella-desktop"};
  const std::string good_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE5MDI5QUFEMkJCRENEODEKUldTQnpiMHJy"
      "Wm9DcVVGQ0xZdG5DcklySmowVElsNW1EeHRMcVNOSWNjN2J0RTArMDhZOWhrSnMK";
  struct Case {
    json settings;
    const char* error;  // nullptr: builds
  } cases[] = {
      {{{"endpoints", {"https://h/{{target}}"}}, {"pubkey", good_key}}, nullptr},
      {{{"endpoints", json::array()}, {"pubkey", good_key}},
       "the updater has no endpoint configured"},
      {{{"pubkey", good_key}}, "the updater has no endpoint configured"},
      {{{"endpoints", {7}}, {"pubkey", good_key}}, "the updater has no endpoint configured"},
      {{{"endpoints", {"https://h/"}}}, "the updater has no public key configured"},
      {{{"endpoints", {"https://h/"}}, {"pubkey", "not base64"}},
       "the updater's public key is not a minisign public key"},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key.substr(0, 148)}},
       "the updater's public key is not a minisign public key"},
      {json::array(), "the updater has no endpoint configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto built = Updater::build(c.settings, self);
    if (c.error == nullptr) {
      EXPECT_TRUE(built.ok()) << built.error();
    } else {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error(), c.error);
    }
  }
}

TEST(UpdaterBundleType, TheMarksWordOrUnknown) {
  TempDir dir;
  fs::path mark = dir.path() / std::string(kBundleTypeFile);
  EXPECT_EQ(bundle_type(dir.path()), "unknown");
  struct Case {
    const char* content;
    const char* type;
  } cases[] = {{"tarball\n", "tarball"},  {"tarball", "tarball"}, {"", "unknown"},
               {"tar ball\n", "unknown"}, {"a&b=c", "unknown"},   {"\n", "unknown"}};
  for (const auto& c : cases) {
    write_file(mark, c.content);
    EXPECT_EQ(bundle_type(dir.path()), c.type) << c.content;
  }
  write_file(mark, std::string(100, 'a'));
  EXPECT_EQ(bundle_type(dir.path()), "unknown");
  // A link is not the install's own mark.
  fs::remove(mark);
  write_file(dir.path() / "elsewhere", "tarball");
  fs::create_symlink(dir.path() / "elsewhere", mark);
  EXPECT_EQ(bundle_type(dir.path()), "unknown");
}

// ---- Check -------------------------------------------------------------------------

TEST_F(UpdaterTest, CheckSendsTheFilledEndpointAndReadsANewerRelease) {
  write_file(install_ / std::string(kBundleTypeFile), "tarball\n");
  publish(release("v1.0.1", "p.tar.gz", "sig"));
  auto found = updater()->check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.0.1");
  EXPECT_EQ((*found)->notes, "Faster start");
  EXPECT_EQ((*found)->pub_date, "2025-01-02T03:04:05Z");
  EXPECT_EQ((*found)->download_url, server_->origin() + "/pkg/p.tar.gz");
  EXPECT_EQ((*found)->signature, "sig");
  auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["path"], kEndpointPath);
  EXPECT_EQ(requests.back()["query"], "version=1.0.0-beta.10.0.13547&bundle_type=tarball");
  EXPECT_EQ(requests.back()["headers"]["user-agent"],
            "Orvella/1.0.0-beta.10.0.13547 (linux; x86_64)");
}

TEST_F(UpdaterTest, CheckReadsThePlatformsForm) {
  publish(json{{"version", "2.0.0"},
               {"platforms",
                {{"windows-x86_64", {{"url", "https://elsewhere/w.msi"}, {"signature", "w"}}},
                 {"linux-x86_64", {{"url", server_->origin() + "/pkg/l"}, {"signature", "l"}}}}}});
  auto found = updater()->check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->download_url, server_->origin() + "/pkg/l");
  EXPECT_EQ((*found)->signature, "l");
  EXPECT_EQ((*found)->notes, std::nullopt);
}

TEST_F(UpdaterTest, NoContentOrAVersionNotNewerIsNoUpdate) {
  server_->route(kEndpointPath, {{"status", 204}});
  auto none = updater()->check();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  for (const char* version : {"1.0.0-beta.10.0.13547", "1.0.0-beta.10", "0.9.9", "v1.0.0-beta.9"}) {
    SCOPED_TRACE(version);
    publish(release(version, "p", "s"));
    auto found = updater()->check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value());
  }
}

TEST_F(UpdaterTest, AnUnusableReleaseDocumentIsRefused) {
  const std::string url = server_->origin() + "/pkg/p";
  struct Case {
    const char* name;
    json route;
    std::string error;
  } cases[] = {
      {"not JSON", {{"body", "<html>"}}, std::string(kInvalidReleaseJson)},
      {"not an object", {{"body", "[1]"}}, std::string(kInvalidReleaseJson)},
      {"no version",
       {{"body", json{{"url", url}, {"signature", "s"}}.dump()}},
       std::string(kInvalidReleaseJson)},
      {"version not semantic",
       {{"body", json{{"version", "1.2"}, {"url", url}, {"signature", "s"}}.dump()}},
       std::string(kInvalidReleaseJson)},
      {"no signature",
       {{"body", json{{"version", "2.0.0"}, {"url", url}}.dump()}},
       std::string(kInvalidReleaseJson)},
      {"notes not text",
       {{"body",
         json{{"version", "2.0.0"}, {"url", url}, {"signature", "s"}, {"notes", 3}}.dump()}},
       std::string(kInvalidReleaseJson)},
      {"another platform only",
       {{"body", json{{"version", "2.0.0"},
                      {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "s"}}}}}}
                     .dump()}},
       std::string(kInvalidReleaseJson)},
      {"server error", {{"status", 500}, {"body", "{}"}}, std::string(kInvalidReleaseJson)},
      {"not found", {{"status", 404}}, std::string(kInvalidReleaseJson)},
      {"download over http",
       {{"body",
         json{{"version", "2.0.0"}, {"url", "http://127.0.0.1/p"}, {"signature", "s"}}.dump()}},
       std::string(kInsecureEndpoint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route(kEndpointPath, c.route);
    auto found = updater()->check();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST_F(UpdaterTest, AnEndpointThatIsNotHttpsIsRefusedUnasked) {
  json settings = updater_settings("http://127.0.0.1:9", *signer_);
  auto built = Updater::build(settings, installation());
  ASSERT_TRUE(built.ok()) << built.error();
  auto found = (*built)->check();
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), kInsecureEndpoint);
}

TEST_F(UpdaterTest, NetworkAndCertificateFailuresGiveTheHttpClientsText) {
  // Nobody listens on port 9 of this machine.
  auto closed = Updater::build(updater_settings("https://127.0.0.1:9", *signer_), installation());
  ASSERT_TRUE(closed.ok());
  auto refused = (*closed)->check();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("127.0.0.1"), std::string::npos) << refused.error();

  // A server whose certificate the trusted CA did not sign is not talked to.
  TempDir other(world_->work_parent());
  Certificates foreign = make_certificates(other.path(), {}, {"127.0.0.1"});
  UpdateServer impostor(foreign, other.path() / "server");
  ASSERT_FALSE(impostor.origin().empty());
  impostor.route(kEndpointPath, {{"body", release("9.0.0", "p", "s").dump()}});
  auto built = Updater::build(updater_settings(impostor.origin(), *signer_), installation());
  ASSERT_TRUE(built.ok());
  auto found = (*built)->check();
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().find("certificate"), std::string::npos) << found.error();
  for (const auto& r : impostor.requests()) EXPECT_NE(r["method"], "GET") << r.dump();
}

// ---- Download and verification ----------------------------------------------------

TEST_F(UpdaterTest, DownloadsAndVerifiesBothSignatureForms) {
  fs::path package = new_package("both");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string signature = signer_->sign(package, legacy);
    for (const std::string& form : {signature, base64(signature)}) {
      Candidate candidate = offer(package, form);
      auto downloaded = updater()->download(candidate);
      ASSERT_TRUE(downloaded.ok()) << downloaded.error();
      EXPECT_EQ(downloaded->size(), fs::file_size(package));
      EXPECT_EQ(read_file(downloaded->file()), read_file(package));
    }
  }
  auto requests = server_->requests();
  EXPECT_EQ(requests.back()["headers"]["accept"], "application/octet-stream");
}

TEST_F(UpdaterTest, EachDownloadFailureHasItsText) {
  fs::path package = new_package("fail");
  const std::string good = signer_->sign(package);
  const std::string foreign = other_signer_->sign(package);

  fs::path other_file = work_->path() / "other.bin";
  write_file(other_file, "something else");
  const std::string of_other_file = signer_->sign(other_file);

  // The same signature with its trusted comment changed.
  std::string comment_changed = good;
  auto at = comment_changed.find("\ntrusted comment: ");
  comment_changed.insert(at + 18, "x");

  struct Case {
    const char* name;
    json route;
    std::string signature;
    std::string error;
  } cases[] = {
      {"not found", {{"status", 404}}, good, std::string(kDownloadStatus) + "404"},
      {"server error",
       {{"status", 503}, {"body", "busy"}},
       good,
       std::string(kDownloadStatus) + "503"},
      {"signature of another file",
       {{"file", package.string()}},
       of_other_file,
       std::string(kSignatureFailed)},
      {"another key", {{"file", package.string()}}, foreign, std::string(kOtherKey)},
      {"trusted comment changed",
       {{"file", package.string()}},
       comment_changed,
       std::string(kSignatureFailed)},
      {"not a signature",
       {{"file", package.string()}},
       "untrusted comment: x\nRWQ=\n",
       "the update's signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/pkg/p", c.route);
    publish(release("1.0.1", "p", c.signature));
    auto found = updater()->check();
    ASSERT_TRUE(found.ok() && found->has_value());
    auto downloaded = updater()->download(**found);
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), c.error);
  }
}

TEST_F(UpdaterTest, TheBuildsOwnKeyTrustsWhatItsTreeSignsAndNothingElse) {
  std::optional<Signer> tree = build_signer();
  if (!tree) GTEST_SKIP() << "built with a given updater key, whose secret half is not here";
  const std::string embedded(build::kUpdaterPubkey);
  ASSERT_EQ(tree->pubkey_setting(), embedded) << "the tree's key is not the one the build embeds";
  fs::path package = new_package("own");
  struct Row {
    const char* name;
    std::string signature;
    std::string error;  // empty: verified
  } rows[] = {
      {"the tree's secret key", tree->sign(package), ""},
      {"the tree's secret key, legacy form", tree->sign(package, true), ""},
      {"a key of another tree", other_signer_->sign(package), std::string(kOtherKey)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_->route("/pkg/own", {{"file", package.string()}});
    publish(release("1.0.1", "own", row.signature));
    auto found = updater(embedded)->check();
    ASSERT_TRUE(found.ok() && found->has_value());
    auto downloaded = updater(embedded)->download(**found);
    if (row.error.empty()) {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error();
      EXPECT_EQ(read_file(downloaded->file()), read_file(package));
    } else {
      ASSERT_FALSE(downloaded.ok());
      EXPECT_EQ(downloaded.error(), row.error);
    }
  }
}

TEST_F(UpdaterTest, ATruncatedPackageFailsVerification) {
  fs::path package = new_package("cut");
  std::string content = read_file(package);
  fs::path cut = work_->path() / "cut-short.tar.gz";
  write_file(cut, content.substr(0, content.size() / 2));
  const std::string signature = signer_->sign(package);
  for (bool legacy : {false, true}) {
    std::string sig = legacy ? signer_->sign(package, true) : signature;
    Candidate candidate = offer(cut, sig);
    auto downloaded = updater()->download(candidate);
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), kSignatureFailed);
  }
  // Cut off in transfer, the length announced in full: the HTTP client's text.
  server_->route("/pkg/p",
                 {{"file", package.string()}, {"truncate", static_cast<int>(content.size() / 2)}});
  publish(release("1.0.1", "p", signature));
  auto found = updater()->check();
  ASSERT_TRUE(found.ok() && found->has_value());
  auto downloaded = updater()->download(**found);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_NE(downloaded.error(), kSignatureFailed);
  EXPECT_FALSE(downloaded.error().empty());
}

// ---- Install -------------------------------------------------------------------------

TEST_F(UpdaterTest, InstallSwapsTheFolderAndRemovesTheOldOne) {
  fs::path package = new_package("good");
  // What an earlier failed attempt left beside the install.
  fs::create_directories(install_.parent_path() / ".orvella.update-stale1" / "x");
  fs::create_directories(install_.parent_path() / ".orvella.update-stale2-old");
  Candidate candidate = offer(package, signer_->sign(package));
  auto downloaded = updater()->download(candidate);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  ASSERT_TRUE(updater()->install(*downloaded));

  EXPECT_EQ(read_file(install_ / "orvella-desktop"), "new program");
  EXPECT_EQ(read_file(install_ / "tdlib" / "libtdjson.so"), "new tdlib");
  EXPECT_EQ(read_file(install_ / "current-tdlib"), "new tdlib");
  EXPECT_EQ(fs::read_symlink(install_ / "current-tdlib"), "tdlib/libtdjson.so");
  EXPECT_EQ(fs::status(install_ / "orvella-desktop").permissions() & fs::perms::all,
            fs::perms(0755));
  EXPECT_EQ(bundle_type(install_), "tarball");
  // Only the install is left in its parent.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(install_.parent_path()))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"orvella"});
}

TEST_F(UpdaterTest, ArchiveAttacksLeaveTheInstallUntouched) {
  const json program = {{"name", "orvella-desktop"}, {"data", "new"}, {"mode", 0755}};
  struct Case {
    const char* name;
    json entries;
    std::string format = "gnu";
  } cases[] = {
      {"a ../ entry", {program, {{"name", "../escaped"}, {"data", "x"}}}},
      {"a ../ deep inside", {program, {{"name", "tdlib/../../escaped"}, {"data", "x"}}}},
      {"an absolute path", {program, {{"name", "/tmp/ov-absolute-escape"}, {"data", "x"}}}},
      {"a link out of the folder",
       {program, {{"name", "lnk"}, {"type", "symlink"}, {"link", "../../outside"}}}},
      {"an absolute link", {program, {{"name", "lnk"}, {"type", "symlink"}, {"link", "/etc"}}}},
      {"a link climbing after a name",
       {program, {{"name", "d/lnk"}, {"type", "symlink"}, {"link", "x/../../.."}}}},
      {"a file written through a link",
       {program,
        {{"name", "lnk"}, {"type", "symlink"}, {"link", "."}},
        {{"name", "lnk/orvella-desktop"}, {"data", "through"}}}},
      {"a file over a link",
       {{{"name", "orvella-desktop"}, {"type", "symlink"}, {"link", "other"}}, program}},
      {"a hard link",
       {program, {{"name", "hard"}, {"type", "hardlink"}, {"link", "orvella-desktop"}}}},
      {"a FIFO", {program, {{"name", "pipe"}, {"type", "fifo"}}}},
      {"a device", {program, {{"name", "dev"}, {"type", "chardev"}}}},
      {"the same file twice", {program, program}},
      {"no program", {{{"name", "readme"}, {"data", "x"}}}},
      {"the program a folder", {{{"name", "orvella-desktop"}, {"type", "dir"}}}},
      {"the program not executable",
       {{{"name", "orvella-desktop"}, {"data", "x"}, {"mode", 0644}}}},
      {"a pax ../ path",
       {program, {{"name", "../" + std::string(120, 'p')}, {"data", "x"}}},
       "pax"},
  };
  const std::string before = folder_listing(install_.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path package = work_->path() / "attack.tar.gz";
    pack_entries(c.entries, package, c.format);
    Candidate candidate = offer(package, signer_->sign(package));
    auto downloaded = updater()->download(candidate);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    Status installed = updater()->install(*downloaded);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), kInvalidPackage);
    EXPECT_EQ(folder_listing(install_.parent_path()), before);
    EXPECT_FALSE(fs::exists(work_->path() / "install" / "escaped"));
    EXPECT_FALSE(fs::exists(work_->path() / "outside"));
    EXPECT_FALSE(fs::exists("/tmp/ov-absolute-escape"));
  }
}

TEST_F(UpdaterTest, LinksInsideTheFolderAreKept) {
  json entries = {{{"name", "orvella-desktop"}, {"data", "new"}, {"mode", 0755}},
                  {{"name", "lib/a/b"}, {"data", "deep"}},
                  {{"name", "lib/a/up"}, {"type", "symlink"}, {"link", "../../orvella-desktop"}},
                  {{"name", "lib/here"}, {"type", "symlink"}, {"link", "./a/b"}},
                  {{"name", "top"}, {"type", "symlink"}, {"link", "lib/a/up"}},
                  {{"name", "./lib/a/"}, {"type", "dir"}}};
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    fs::path package = work_->path() / (std::string(format) + ".tar.gz");
    pack_entries(entries, package, format);
    Candidate candidate = offer(package, signer_->sign(package));
    auto downloaded = updater()->download(candidate);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    ASSERT_TRUE(updater()->install(*downloaded));
    EXPECT_EQ(read_file(install_ / "top"), "new");
    EXPECT_EQ(read_file(install_ / "lib/here"), "deep");
  }
}

TEST_F(UpdaterTest, AnInstallFolderThatCannotBeWrittenBesideFailsWithTheSystemsText) {
  if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own (needs root)";
  fs::path package = new_package("ro");
  Candidate candidate = offer(package, signer_->sign(package));
  auto downloaded = updater()->download(candidate);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();

  const std::string before = folder_listing(install_.parent_path());
  fs::path parent = install_.parent_path();
  ASSERT_EQ(::mount(parent.c_str(), parent.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, parent.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  Status installed = updater()->install(*downloaded);
  ::umount(parent.c_str());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "cannot write beside the install folder " + install_.string() +
                                   ": Read-only file system");
  EXPECT_EQ(folder_listing(parent), before);
}

}  // namespace
}  // namespace ov::updater
