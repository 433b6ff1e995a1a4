// The updater facility against a real HTTPS server on 127.0.0.1 with a
// throw-away CA, packages signed by Debian's minisign and written by GNU tar
// or Python's tarfile: checks, downloads with each failure the page can
// meet, and installs, attacks included, that must leave the running install
// as it was.
#include "platform/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "config/build_settings.h"
#include "platform/updater/install.h"
#include "tests/updater/support.h"

namespace ov::updater {
namespace {

using namespace ov::update_test;

// The test process gets a mount namespace of its own, so one test can make
// a folder read-only for itself alone (tests run as root, for whom no
// permission bit stops a write).
const bool kOwnMounts = [] {
  // Runs once, at static initialization. unshare gives this process a mount table of its own, and
  // remounting "/" as recursively private keeps the bind and FUSE mounts the tests make from
  // reaching the rest of the machine. If either call fails (not root, or no namespaces), the flag
  // stays false and the tests that mount skip.
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// The path on which the fake server answers release checks. Its last two parts are the target and
// arch that installation() gives, as the endpoint template fills them.
constexpr const char* kEndpointPath = "/v1/client/updates/linux/x86_64";
// The running version. Offered releases are compared with it, and it goes into the query and the
// User-Agent. For example, 1.0.0-beta.10 ranks below it, because it has fewer pre-release fields
// with the same leading ones.
constexpr const char* kCurrent = "1.0.0-beta.10.0.13547";

// The refusal of an install folder the updater must not replace.
std::string cannot_update(const std::string& why) {
  // Builds the exact refusal text the tests compare: the updater's fixed prefix, then the reason,
  // then the advice. A reason "X" gives the prefix followed by "X; download the new version".
  return std::string(kCannotUpdateHere) + why + "; download the new version";
}

// The names in `folder`.
std::vector<std::string> names_in(const fs::path& folder) {
  // Only each entry's last path part is kept, so the result compares with plain names.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Sorted because directory iteration order is unspecified, and the comparisons with literal
  // vectors need a fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

// The folders in `parent` named as the updater keeps what an old install
// held beyond its list: "orvella.kept-" and six letters or digits.
std::vector<std::string> kept_folders(const fs::path& parent) {
  std::vector<std::string> kept;
  for (const auto& name : names_in(parent)) {
    // "orvella.kept-" is 13 characters, so a kept folder's name is 13 + 6 = 19 long, and the six
    // checked characters start at index 13. The unsigned cast keeps isalnum defined for bytes
    // above 127.
    bool made = name.size() == 19 && name.rfind("orvella.kept-", 0) == 0 &&
                std::all_of(name.begin() + 13, name.end(), [](char c) {
                  return std::isalnum(static_cast<unsigned char>(c)) != 0;
                });
    // symlink_status is used so that a link to a folder, which another user could plant, is not
    // counted as a folder the updater kept.
    if (made && fs::is_directory(fs::symlink_status(parent / name))) kept.push_back(name);
  }
  return kept;
}

// The line the updater writes when it keeps such a folder.
std::string kept_line(const fs::path& kept) {
  // Compared whole with captured standard error, so the install may print nothing else while it is
  // captured.
  return "update: files that the old install did not list are kept in " + kept.string() + "\n";
}

// An install observer for the life of the object.
struct Observing {
  // Sets the observer for the scope of the object. The destructor puts back an empty one, so a
  // later install is not watched. Copying is deleted so the observer is cleared exactly once.
  explicit Observing(InstallObserver observer) {
    set_install_observer_for_testing(std::move(observer));
  }
  ~Observing() { set_install_observer_for_testing({}); }
  Observing(const Observing&) = delete;
  Observing& operator=(const Observing&) = delete;
};

// Takes the array by value, so the caller's copy is untouched, and appends one more entry at its
// end.
json with(json entries, const json& extra) {
  entries.push_back(extra);
  return entries;
}

// `entries` (make_tar.py's form) as a package holds them: inside the
// package's folder, with the mark and a list naming every entry and the
// folders on their way, unless `listed` is false.
json in_package(json entries, bool listed = true) {
  // A single entry object becomes a one-element array, so callers may pass either form.
  if (!entries.is_array()) entries = json::array({entries});
  json out = json::array();
  // The mark and the list always name themselves. A std::set drops duplicate names and gives the
  // sorted order in which the list is written.
  std::set<std::string> names = {"bundle-type", "installed-files"};
  for (auto entry : entries) {
    // The list is built from a normalised copy of the name: leading "./" and trailing slashes are
    // stripped, so "./lib/a/" becomes "lib/a". The entry itself keeps its name as given.
    std::string name = entry["name"];
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    // An entry with no type is taken as a file.
    bool dir = entry.value("type", "file") == "dir";
    // Names that climb with "..", that are empty or that are absolute are left off the list. Every
    // folder on a name's way is listed with a trailing slash, so "lib/a/b" adds "lib/", then
    // "lib/a/", then "lib/a/b".
    if (name.find("..") == std::string::npos && !name.empty() && name[0] != '/') {
      for (auto slash = name.find('/'); slash != std::string::npos;
           slash = name.find('/', slash + 1))
        names.insert(name.substr(0, slash) + "/");
      // A folder entry is listed with a trailing slash and a file or link without one, so "lib/a"
      // of type dir is listed as "lib/a/".
      names.insert(dir ? name + "/" : name);
    }
    // An absolute path stays one.
    if (entry["name"].get<std::string>().rfind('/', 0) != 0) {
      // Every relative entry, climbing ones included, is put under the package's own folder. For
      // example, "../escaped" becomes "orvella-desktop/../escaped".
      entry["name"] = "orvella-desktop/" + entry["name"].get<std::string>();
    }
    out.push_back(entry);
  }
  // The install mark follows the entries, holding the word that bundle_type accepts.
  out.push_back({{"name", "orvella-desktop/bundle-type"}, {"data", "tarball\n"}});
  // With listed false no list is added. A case can then supply its own entry named
  // installed-files, as the damaged-list case does, or have no list at all.
  if (listed) {
    // The header line comes first. Each name then follows on a line of its own in sorted order,
    // every line ending with a newline.
    std::string list = "orvella-desktop installed files 1\n";
    for (const auto& n : names) list += n + "\n";
    out.push_back({{"name", "orvella-desktop/installed-files"}, {"data", list}});
  }
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // One world serves the whole suite: the HTTPS server, the signers and the downloads folder are
  // made once and shared by every test.
  static void SetUpTestSuite() { world_ = new UpdateWorld(); }
  static void TearDownTestSuite() { delete world_; }

  // Fails at once if the server never got an origin, instead of letting every request fail later.
  void SetUp() override {
    ASSERT_FALSE(server_->origin().empty()) << "the update server did not start";
    // Without this, routes set by an earlier test would still be served.
    server_->clear_routes();
    // Each test works in a fresh temporary folder. The install sits at work/install/orvella, so
    // its parent holds only what the test puts there.
    work_ = std::make_unique<TempDir>(world_->work_parent());
    install_ = work_->path() / "install" / "orvella";
    make_old_install(install_);
  }

  // The install a package made at `folder`: program, library, link, mark and list.
  static void make_old_install(const fs::path& folder) {
    // The same layout new_package builds, but with "old" contents, so a test can tell from the
    // file contents which install stands.
    fs::create_directories(folder / "tdlib");
    write_file(folder / "orvella-desktop", "old program", fs::perms(0755));
    write_file(folder / "tdlib" / "libtdjson.so", "old tdlib");
    fs::create_symlink("tdlib/libtdjson.so", folder / "current-tdlib");
    // Gives the folder the install mark and the list of files that make it one a package made. The
    // row that removes bundle-type after this call shows that the mark is among them.
    mark_as_package(folder);
  }

  // Runs after every local of the test body is gone, Package objects included. It expects the
  // download folders to have gone too, whether the test passed or failed.
  void TearDown() override {
    // Nothing of a download stays behind, whatever became of it.
    EXPECT_TRUE(fs::is_empty(world_->downloads()));
  }

  Installation installation() const {
    // A linux install on x86_64 at kCurrent in install_, which the server's endpoint path matches.
    return Installation{"linux", "x86_64", kCurrent, install_, "orvella-desktop"};
  }

  // Each call builds a new Updater from the settings. Nothing is kept between calls, so a test can
  // build one per step.
  std::unique_ptr<Updater> updater(const Signer& signer) const {
    return updater(signer.pubkey_setting());
  }
  std::unique_ptr<Updater> updater(const std::string& pubkey) const {
    auto built = Updater::build(updater_settings(server_->origin(), pubkey), installation());
    // A failed build is recorded as a non-fatal failure and returns nullptr. The test then fails
    // with the build's text before it uses the pointer.
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return built.ok() ? std::move(built).value() : nullptr;
  }
  // Like updater(), but for an install in another folder, trusting the suite's main signer.
  std::unique_ptr<Updater> updater_of(const fs::path& folder) const {
    Installation self = installation();
    self.folder = folder;
    auto built = Updater::build(updater_settings(server_->origin(), *signer_), self);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
    return built.ok() ? std::move(built).value() : nullptr;
  }
  std::unique_ptr<Updater> updater() const { return updater(*signer_); }

  // The release document for `version` pointing at /pkg/<name>.
  json release(const std::string& version, const std::string& name, const std::string& signature) {
    // The notes and date are fixed so that a test can read them back from the Candidate.
    return json{{"version", version},
                {"notes", "Faster start"},
                {"pub_date", "2025-01-02T03:04:05Z"},
                {"url", server_->origin() + "/pkg/" + name},
                {"signature", signature}};
  }
  void publish(const json& document) {
    // Replaces whatever the endpoint served before.
    server_->route(kEndpointPath, {{"body", document.dump()}, {"type", "application/json"}});
  }
  // Serves `file` as /pkg/<name>, published as `version` with `signature`.
  Candidate offer(const fs::path& file, const std::string& signature,
                  const std::string& version = "1.0.1") {
    // The route is named after the file, so each package is served at a path of its own and
    // package_requests can count the fetches of one package.
    std::string name = file.filename().string();
    server_->route("/pkg/" + name, {{"file", file.string()}});
    publish(release(version, name, signature));
    // A fresh updater checks exactly as the client would, so the Candidate carries the URL and
    // signature the server published.
    auto found = updater()->check();
    EXPECT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "none" : found.error());
    // On a failed or empty check, a default Candidate is returned after the failure is recorded,
    // so the caller's download fails as well instead of the test crashing.
    return found.ok() && found->has_value() ? **found : Candidate{};
  }

  // The signature of `package` as the packaging step makes it for `version`.
  std::string sign(const fs::path& package, const std::string& version = "1.0.1",
                   bool legacy = false) const {
    // Signs as the packaging step does, with `version` in the signed trusted comment. legacy picks
    // the legacy signature form instead of the prehashed one.
    return signer_->sign_release(package, version, legacy);
  }

  // Downloads `package` offered as 1.0.1, for an install.
  Package downloaded(const fs::path& package) {
    // Offered as 1.0.1, which is newer than kCurrent, and signed by the suite's signer.
    Candidate candidate = offer(package, sign(package));
    auto got = updater()->download(candidate);
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error());
    // A function that returns a value cannot use ASSERT_*, so a failed download throws to end the
    // test.
    if (!got.ok()) throw std::runtime_error("no download");
    return std::move(got).value();
  }

  std::size_t package_requests(const std::string& name) const {
    std::size_t n = 0;
    // Each GET of this package's path adds one through the bool. Other requests, release checks
    // included, are not counted.
    for (const auto& r : server_->requests())
      n += r["method"] == "GET" && r["path"] == "/pkg/" + name;
    return n;
  }

  // What another process puts into an install: a file, a file in a listed
  // folder and a folder of its own.
  static void plant(const fs::path& folder) {
    // tdlib is a folder the install lists, so extra.so is an unlisted file inside a listed folder.
    // notes.txt and Photos are not listed at all.
    fs::create_directories(folder / "tdlib");
    fs::create_directories(folder / "Photos");
    write_file(folder / "notes.txt", "mine");
    write_file(folder / "tdlib" / "extra.so", "theirs");
    write_file(folder / "Photos" / "p1.jpg", "jpeg");
  }
  // The listing of a folder holding only what `plant` puts there.
  std::string planted_listing() const {
    // Makes the same files in a separate folder, to compare with what the updater kept. The folder
    // is removed first, so repeated calls give the same listing.
    const fs::path folder = work_->path() / "planted";
    fs::remove_all(folder);
    plant(folder);
    return folder_listing(folder);
  }

  // The parent holds the install and one folder kept of what an old install
  // did not list, holding what `expected` lists, named on standard error as
  // `said` tells; the folder's name.
  std::string expect_one_kept(const std::string& said, const std::string& expected) const {
    // The install's parent is expected to hold exactly two names: the install and the kept folder.
    const fs::path parent = install_.parent_path();
    const auto kept = kept_folders(parent);
    EXPECT_EQ(kept.size(), 1u);
    // Returns an empty name unless there is exactly one kept folder. Callers that go on to use the
    // name check for that.
    if (kept.size() != 1) return {};
    EXPECT_EQ(names_in(parent), (std::vector<std::string>{"orvella", kept[0]}));
    EXPECT_EQ(folder_listing(parent / kept[0]), expected);
    EXPECT_EQ(said, kept_line(parent / kept[0]));
    return kept[0];
  }

  // A package of a new install folder (program, library, link), unsigned.
  fs::path new_package(const std::string& name, const std::string& program = "new program") {
    // The unpacked source stays under work/new-<name>, so tests can compare the installed folder's
    // listing with it.
    fs::path folder = work_->path() / ("new-" + name);
    fs::create_directories(folder / "tdlib");
    write_file(folder / "orvella-desktop", program, fs::perms(0755));
    write_file(folder / "tdlib" / "libtdjson.so", "new tdlib");
    // The mark is written into the folder, so the package carries it.
    write_file(folder / std::string(kBundleTypeFile), "tarball\n");
    fs::create_symlink("tdlib/libtdjson.so", folder / "current-tdlib");
    fs::path out = work_->path() / (name + ".tar.gz");
    pack_folder(folder, out);
    return out;
  }

  // Set by SetUpTestSuite before any test object is constructed, which lets the member
  // initializers below read it.
  static UpdateWorld* world_;
  // Non-owning pointers into the shared world, which owns what they point to.
  UpdateServer* server_ = world_->server.get();
  Signer* signer_ = &world_->signer;
  Signer* other_signer_ = &world_->other_signer;
  std::unique_ptr<TempDir> work_;
  fs::path install_;
};

// Stays null until SetUpTestSuite runs.
UpdateWorld* UpdaterTest::world_ = nullptr;

// ---- Endpoint and settings ------------------------------------------------------

TEST(UpdaterEndpoint, FillsTheFourFieldsAsWrittenOrPercentEncoded) {
  // Filling the endpoint needs no server, so these are plain tests without the fixture.
  Installation self{"linux", "x86_64", "1.0.0-beta.10.0.13547", "/opt/orvella", "orvella-desktop"};
  // Each of the four {{...}} placeholders is replaced: target, arch and version come from the
  // install, and the bundle type is the given argument.
  EXPECT_EQ(Updater::fill_endpoint("https://h/v1/client/updates/{{target}}/{{arch}}?version={{"
                                   "current_version}}&bundle_type={{bundle_type}}",
                                   self, "tarball"),
            "https://h/v1/client/updates/linux/x86_64?version=1.0.0-beta.10.0.13547&bundle_type="
            "tarball");
  // Placeholders whose braces are percent-encoded are filled too, whether the hex digits are upper
  // or lower case.
  EXPECT_EQ(Updater::fill_endpoint("https://h/u/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v={{current_"
                                   "version}}&b=%7B%7Bbundle_type%7D%7D",
                                   self, "unknown"),
            "https://h/u/linux/x86_64?v=1.0.0-beta.10.0.13547&b=unknown");
  // Characters that would change the query are percent-encoded: '+' becomes %2B, the space %20 and
  // '&' %26. The version therefore cannot be read as a second parameter.
  self.current_version = "1.0.0+build 7&x";
  EXPECT_EQ(Updater::fill_endpoint("https://h/?v={{current_version}}", self, "unknown"),
            "https://h/?v=1.0.0%2Bbuild%207%26x");
}

// Building fails on settings with which the updater could not check or verify anything. The error
// names which part is unusable.
TEST(UpdaterSettings, RefusesSettingsWithoutEndpointOrUsableKey) {
  Installation self{"linux", "x86_64", "1.0.0", "/opt/orvella", "orvella-desktop"};
  const std::string good_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEE5MDI5QUFEMkJCRENEODEKUldTQnpiMHJy"
      "Wm9DcVVGQ0xZdG5DcklySmowVElsNW1EeHRMcVNOSWNjN2J0RTArMDhZOWhrSnMK";
  // Each case gives settings and the expected build error, or nullptr where the build must
  // succeed.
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
      {{{"endpoints", {"https://h/"}},
        {"pubkey", good_key},
        {"timeouts", {{"release", 5}, {"downloadStall", 7}}}},
       nullptr},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key}, {"timeouts", json::object()}},
       nullptr},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key}, {"timeouts", {{"release", 0}}}},
       "the updater's timeouts must be whole seconds above 0"},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key}, {"timeouts", {{"release", "5"}}}},
       "the updater's timeouts must be whole seconds above 0"},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key}, {"timeouts", {{"downloadStall", -1}}}},
       "the updater's timeouts must be whole seconds above 0"},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key}, {"timeouts", {{"release", 1.5}}}},
       "the updater's timeouts must be whole seconds above 0"},
      {{{"endpoints", {"https://h/"}}, {"pubkey", good_key}, {"timeouts", 5}},
       "the updater's timeouts must be whole seconds above 0"},
  };
  // The cases show the rules. endpoints must be a non-empty array holding a string; a number there
  // counts as none. The key must read as a minisign public key, which a cut-down copy does not.
  // Settings that are not an object count as having no endpoint. timeouts, when given, must be an
  // object whose release and downloadStall are whole numbers above 0; an empty object is accepted.
  for (const auto& c : cases) {
    // Prints the settings with any failure, which names the case.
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
  // With no mark at all, the type is "unknown".
  EXPECT_EQ(bundle_type(dir.path()), "unknown");
  // A trailing newline is dropped. An empty mark, a lone newline, a space inside the word, or
  // characters such as '&' and '=' give "unknown".
  struct Case {
    const char* content;
    const char* type;
  } cases[] = {{"tarball\n", "tarball"},  {"tarball", "tarball"}, {"", "unknown"},
               {"tar ball\n", "unknown"}, {"a&b=c", "unknown"},   {"\n", "unknown"}};
  for (const auto& c : cases) {
    write_file(mark, c.content);
    EXPECT_EQ(bundle_type(dir.path()), c.type) << c.content;
  }
  // A mark of 100 characters is not taken either.
  write_file(mark, std::string(100, 'a'));
  EXPECT_EQ(bundle_type(dir.path()), "unknown");
  // A link is not the install's own mark.
  fs::remove(mark);
  // The mark is replaced by a link to a file that holds a good word.
  write_file(dir.path() / "elsewhere", "tarball");
  fs::create_symlink(dir.path() / "elsewhere", mark);
  EXPECT_EQ(bundle_type(dir.path()), "unknown");
}

// ---- Check -------------------------------------------------------------------------

TEST_F(UpdaterTest, CheckSendsTheFilledEndpointAndReadsANewerRelease) {
  // The mark makes the bundle type "tarball", which the query must carry.
  write_file(install_ / std::string(kBundleTypeFile), "tarball\n");
  // The document says "v1.0.1" and the Candidate says 1.0.1: the leading v is dropped.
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
  // The query is the filled template: version and bundle type.
  EXPECT_EQ(requests.back()["query"], "version=1.0.0-beta.10.0.13547&bundle_type=tarball");
  // The client names itself by version, target and arch.
  EXPECT_EQ(requests.back()["headers"]["user-agent"],
            "Orvella/1.0.0-beta.10.0.13547 (linux; x86_64)");
}

TEST_F(UpdaterTest, CheckReadsThePlatformsForm) {
  // In this form the entry is picked by "<target>-<arch>", here linux-x86_64, and the windows
  // entry is passed over.
  publish(json{{"version", "2.0.0"},
               {"platforms",
                {{"windows-x86_64", {{"url", "https://elsewhere/w.msi"}, {"signature", "w"}}},
                 {"linux-x86_64", {{"url", server_->origin() + "/pkg/l"}, {"signature", "l"}}}}}});
  auto found = updater()->check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->download_url, server_->origin() + "/pkg/l");
  EXPECT_EQ((*found)->signature, "l");
  // A document without notes gives no notes at all, not an empty text.
  EXPECT_EQ((*found)->notes, std::nullopt);
}

TEST_F(UpdaterTest, NoContentOrAVersionNotNewerIsNoUpdate) {
  // 204 No Content means there is no update.
  server_->route(kEndpointPath, {{"status", 204}});
  auto none = updater()->check();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  // None of these is newer than kCurrent. They are the same version; one with fewer pre-release
  // fields and the same start; a lower release; and beta.9, below beta.10 once the v is dropped,
  // since numeric fields compare as numbers.
  for (const char* version : {"1.0.0-beta.10.0.13547", "1.0.0-beta.10", "0.9.9", "v1.0.0-beta.9"}) {
    SCOPED_TRACE(version);
    publish(release(version, "p", "s"));
    auto found = updater()->check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(found->has_value());
  }
}

TEST_F(UpdaterTest, AnUnusableReleaseDocumentIsRefused) {
  // Points at the test server, so in each case only the document itself is at fault.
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
  // Each case replaces the endpoint's route. Every unusable answer, HTTP errors included, gives
  // the same text, except an http download URL, which gives the insecure-endpoint text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route(kEndpointPath, c.route);
    auto found = updater()->check();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST_F(UpdaterTest, AnEndpointThatIsNotHttpsIsRefusedUnasked) {
  // Building accepts a plain-http endpoint. The refusal comes at check time.
  json settings = updater_settings("http://127.0.0.1:9", *signer_);
  auto built = Updater::build(settings, installation());
  ASSERT_TRUE(built.ok()) << built.error();
  // The text is the insecure-endpoint one, not a connection error, even though nothing listens on
  // port 9.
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
  // No GET reached the impostor: the TLS handshake fails before any request is sent.
  for (const auto& r : impostor.requests()) EXPECT_NE(r["method"], "GET") << r.dump();
}

// ---- Download and verification ----------------------------------------------------

TEST_F(UpdaterTest, DownloadsAndVerifiesBothSignatureForms) {
  // Two signature forms, each given raw and base64-encoded, make four downloads of the same
  // package.
  fs::path package = new_package("both");
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string signature = sign(package, "1.0.1", legacy);
    // Both encodings of the same signature are accepted.
    for (const std::string& form : {signature, base64(signature)}) {
      Candidate candidate = offer(package, form);
      auto downloaded = updater()->download(candidate);
      ASSERT_TRUE(downloaded.ok()) << downloaded.error();
      EXPECT_EQ(downloaded->size(), fs::file_size(package));
      EXPECT_EQ(read_file(downloaded->file()), read_file(package));
    }
  }
  auto requests = server_->requests();
  // The last request is the last package fetch, which asks for raw bytes.
  EXPECT_EQ(requests.back()["headers"]["accept"], "application/octet-stream");
}

TEST_F(UpdaterTest, EachDownloadFailureHasItsText) {
  fs::path package = new_package("fail");
  const std::string good = sign(package);
  const std::string foreign = other_signer_->sign_release(package, "1.0.1");

  // A file signed by the right key, whose signature is then offered for a package it does not
  // match.
  fs::path other_file = work_->path() / "other.bin";
  write_file(other_file, "something else");
  const std::string of_other_file = sign(other_file);

  // The same signature with its trusted comment changed.
  std::string comment_changed = good;
  // "\ntrusted comment: " is 18 characters long, so at + 18 is the first character of the
  // comment's text. The "x" put there must make verification fail as a wrong file does, so the
  // comment is checked along with the package.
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
  // Every case is offered as 1.0.1 from /pkg/p, and the check must pass so that the failure
  // belongs to the download. HTTP errors give kDownloadStatus with the code appended, such as the
  // prefix followed by "503".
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
  // A signer for this source tree's key exists only when its secret half is present; without it
  // the test skips.
  std::optional<Signer> tree = build_signer();
  if (!tree) GTEST_SKIP() << "built with a given updater key, whose secret half is not here";
  // The key compiled into the build, in the same form the settings use.
  const std::string embedded(build::kUpdaterPubkey);
  ASSERT_EQ(tree->pubkey_setting(), embedded) << "the tree's key is not the one the build embeds";
  fs::path package = new_package("own");
  struct Row {
    const char* name;
    std::string signature;
    std::string error;  // empty: verified
  } rows[] = {
      {"the tree's secret key", tree->sign_release(package, "1.0.1"), ""},
      {"the tree's secret key, legacy form", tree->sign_release(package, "1.0.1", true), ""},
      {"a key of another tree", other_signer_->sign_release(package, "1.0.1"),
       std::string(kOtherKey)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    server_->route("/pkg/own", {{"file", package.string()}});
    publish(release("1.0.1", "own", row.signature));
    // These updaters trust the embedded key, not the suite's signer.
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
  // The signatures are made over the whole package, but the file served is only its first half.
  std::string content = read_file(package);
  fs::path cut = work_->path() / "cut-short.tar.gz";
  write_file(cut, content.substr(0, content.size() / 2));
  const std::string signature = sign(package);
  // Both signature forms refuse the cut file with the same signature-failure text.
  for (bool legacy : {false, true}) {
    std::string sig = legacy ? sign(package, "1.0.1", true) : signature;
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
  // Here the server announces the full length and then stops. The download fails in transfer,
  // before any signature check, with the HTTP client's text.
  EXPECT_NE(downloaded.error(), kSignatureFailed);
  EXPECT_FALSE(downloaded.error().empty());
}

// ---- Install -------------------------------------------------------------------------

TEST_F(UpdaterTest, InstallSwapsTheFolderAndRemovesTheOldOne) {
  fs::path package = new_package("good");
  // What an earlier failed attempt left beside the install, and what others
  // keep there.
  fs::create_directories(install_.parent_path() / ".orvella.update-stale1" / "x");
  // Names of 16 + 6 characters, ".orvella.update-" followed by six more, are ones an update makes.
  // These are expected to be gone after the install.
  fs::create_directories(install_.parent_path() / ".orvella.update-stale2");
  write_file(install_.parent_path() / "notes.txt", "mine");
  fs::create_directories(install_.parent_path() / "Photos");
  write_file(install_.parent_path() / "Photos" / "p1.jpg", "jpeg");
  // This name is 26 characters long, so it is not one an update makes, and it must survive.
  fs::create_directories(install_.parent_path() / ".orvella.update-stale3-old");
  const std::string others = folder_listing(install_.parent_path() / "Photos");
  Candidate candidate = offer(package, sign(package));
  auto downloaded = updater()->download(candidate);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  // A Status converts to true only on success.
  ASSERT_TRUE(updater()->install(*downloaded));

  EXPECT_EQ(read_file(install_ / "orvella-desktop"), "new program");
  EXPECT_EQ(read_file(install_ / "tdlib" / "libtdjson.so"), "new tdlib");
  EXPECT_EQ(read_file(install_ / "current-tdlib"), "new tdlib");
  EXPECT_EQ(fs::read_symlink(install_ / "current-tdlib"), "tdlib/libtdjson.so");
  EXPECT_EQ(fs::status(install_ / "orvella-desktop").permissions() & fs::perms::all,
            fs::perms(0755));
  // The new install's mark and list. The list holds the header and then every name in sorted
  // order, folders with a trailing slash, the mark and the list themselves included.
  EXPECT_EQ(bundle_type(install_), "tarball");
  EXPECT_EQ(read_file(install_ / "installed-files"),
            "orvella-desktop installed files 1\nbundle-type\ncurrent-tdlib\ninstalled-files\n"
            "orvella-desktop\ntdlib/\ntdlib/libtdjson.so\n");
  // The install, what others keep beside it, and a name that is not one an
  // update makes are left in its parent.
  EXPECT_EQ(
      names_in(install_.parent_path()),
      (std::vector<std::string>{".orvella.update-stale3-old", "Photos", "notes.txt", "orvella"}));
  EXPECT_EQ(read_file(install_.parent_path() / "notes.txt"), "mine");
  EXPECT_EQ(folder_listing(install_.parent_path() / "Photos"), others);
  // The new install updates again.
  fs::path next = new_package("next");
  Candidate again = offer(next, sign(next, "1.0.2"), "1.0.2");
  auto got = updater()->download(again);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(updater()->install(*got));
}

TEST_F(UpdaterTest, ArchiveAttacksLeaveTheInstallUntouched) {
  // Mode 0755 makes the program executable. Most cases add one bad entry beside it, so that entry
  // alone can be the cause of the refusal.
  const json program = {{"name", "orvella-desktop"}, {"data", "new"}, {"mode", 0755}};
  // How the entries are packed: in the package's folder with its mark and
  // list, as they are, without a list, or with the entries after the first
  // left off the list.
  enum class Wrap { yes, no, unlisted, extra_unlisted };
  // format is the tar flavour passed to pack_entries; wrap chooses how in_package is applied
  // below.
  struct Case {
    const char* name;
    json entries;
    std::string format = "gnu";
    Wrap wrap = Wrap::yes;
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
      // The package's own folder and its list.
      {"a link out of the package's folder",
       {program, {{"name", "lnk"}, {"type", "symlink"}, {"link", "../outside"}}}},
      {"no folder of its own",
       {program,
        {{"name", "bundle-type"}, {"data", "tarball"}},
        {{"name", "installed-files"},
         {"data",
          "orvella-desktop installed files 1\nbundle-type\ninstalled-files\norvella-desktop\n"}}},
       "gnu",
       Wrap::no},
      {"an entry beside the package's folder",
       with(in_package({program}), {{"name", "other/file"}, {"data", "x"}}), "gnu", Wrap::no},
      {"the package's folder a file",
       {{{"name", "orvella-desktop"}, {"data", "x"}}},
       "gnu",
       Wrap::no},
      {"no list of files", {program}, "gnu", Wrap::unlisted},
      {"a file its list does not name",
       {program, {{"name", "extra"}, {"data", "x"}}},
       "gnu",
       Wrap::extra_unlisted},
      {"a damaged list",
       {program,
        {{"name", "installed-files"}, {"data", "orvella-desktop installed files 1\n../x\n"}}},
       "gnu",
       Wrap::unlisted},
  };
  // Some cases need a word. "a link climbing after a name" points from d to x/../../..: that goes
  // to d/x, back to d, to the package's folder, and then above it. The pax case's name is 123
  // characters, more than a plain 100-byte name field holds, so the climbing path exists only in
  // the pax header. "a file written through a link" writes onto the program through a link to ".".
  const std::string before = folder_listing(install_.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path package = work_->path() / "attack.tar.gz";
    json entries = c.entries;
    // Wrap::no packs the entries as they are; Wrap::unlisted wraps them without a generated list.
    if (c.wrap == Wrap::yes) entries = in_package(c.entries);
    if (c.wrap == Wrap::unlisted) entries = in_package(c.entries, false);
    // Only the first entry goes through in_package, so the list names just that one. The rest get
    // the folder prefix by hand and follow the list, unlisted.
    if (c.wrap == Wrap::extra_unlisted) {
      entries = in_package({c.entries[0]});
      for (std::size_t i = 1; i < c.entries.size(); ++i) {
        json extra = c.entries[i];
        extra["name"] = "orvella-desktop/" + extra["name"].get<std::string>();
        entries.push_back(extra);
      }
    }
    // Each package is signed and offered like any release, so the download succeeds and the
    // refusal comes from the install alone.
    pack_entries(entries, package, c.format);
    Candidate candidate = offer(package, sign(package));
    auto downloaded = updater()->download(candidate);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    Status installed = updater()->install(*downloaded);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), kInvalidPackage);
    // Nothing beside the install changes, and no staging folder is left behind.
    EXPECT_EQ(folder_listing(install_.parent_path()), before);
    // The places the escaping entries aim at outside the install; none of them may exist.
    EXPECT_FALSE(fs::exists(work_->path() / "install" / "escaped"));
    EXPECT_FALSE(fs::exists(work_->path() / "outside"));
    EXPECT_FALSE(fs::exists("/tmp/ov-absolute-escape"));
  }
}

TEST_F(UpdaterTest, LinksInsideTheFolderAreKept) {
  // Every link resolves inside the package's folder. lib/a/up climbs two levels from lib/a and
  // names the program, top reaches the program through up, and lib/here points down to a/b. The
  // last entry names a folder already made, with "./" and a trailing slash, and must be accepted.
  json entries = {{{"name", "orvella-desktop"}, {"data", "new"}, {"mode", 0755}},
                  {{"name", "lib/a/b"}, {"data", "deep"}},
                  {{"name", "lib/a/up"}, {"type", "symlink"}, {"link", "../../orvella-desktop"}},
                  {{"name", "lib/here"}, {"type", "symlink"}, {"link", "./a/b"}},
                  {{"name", "top"}, {"type", "symlink"}, {"link", "lib/a/up"}},
                  {{"name", "./lib/a/"}, {"type", "dir"}}};
  // Each format installs over the install the previous one left, which works because every new
  // install carries its own mark and list.
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    fs::path package = work_->path() / (std::string(format) + ".tar.gz");
    pack_entries(in_package(entries), package, format);
    Candidate candidate = offer(package, sign(package));
    auto downloaded = updater()->download(candidate);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error();
    Status installed = updater()->install(*downloaded);
    ASSERT_TRUE(installed) << installed.error();
    // read_file follows the links: top leads to lib/a/up and then to the program, whose text is
    // "new".
    EXPECT_EQ(read_file(install_ / "top"), "new");
    EXPECT_EQ(read_file(install_ / "lib/here"), "deep");
  }
}

TEST_F(UpdaterTest, AnInstallFolderThatCannotBeWrittenBesideFailsWithTheSystemsText) {
  // The read-only mount must stay inside this process's own namespace.
  if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own (needs root)";
  fs::path package = new_package("ro");
  Candidate candidate = offer(package, sign(package));
  auto downloaded = updater()->download(candidate);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();

  const std::string before = folder_listing(install_.parent_path());
  fs::path parent = install_.parent_path();
  // Binds the folder onto itself and remounts it read-only. Root's writes there then fail with
  // EROFS, which permission bits would not cause for root.
  ASSERT_EQ(::mount(parent.c_str(), parent.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount(nullptr, parent.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  // The mount is undone right after this call, before any assertion can end the test and leave it
  // in place.
  Status installed = updater()->install(*downloaded);
  ::umount(parent.c_str());
  ASSERT_FALSE(installed.ok());
  // The error names the install folder and the system's text for EROFS.
  EXPECT_EQ(installed.error(), "cannot write beside the install folder " + install_.string() +
                                   ": Read-only file system");
  EXPECT_EQ(folder_listing(parent), before);
}

// ---- The signed version --------------------------------------------------------------

TEST_F(UpdaterTest, OnlyAPackageSignedAsTheOfferedNewerVersionIsTaken) {
  fs::path package = new_package("roll");
  const std::string name = package.filename().string();
  // An older build, its signature made for its own version.
  fs::path old_package = new_package("old", "old build");
  // An older build, signed by the right key but for version 0.0.1.
  const std::string old_signature = sign(old_package, "0.0.1");
  server_->route("/pkg/" + name, {{"file", package.string()}});
  server_->route("/elsewhere/old.tar.gz", {{"file", old_package.string()}});
  // taken: downloaded and installed. fetched: the refusal may come only after the bytes were
  // fetched, so the no-fetch checks are skipped for that row.
  struct Row {
    const char* name;
    std::string document_version;
    std::string signature;
    std::string url_path;  // empty: /pkg/<name>
    bool taken;
    bool fetched = false;  // a refused package fetched all the same
  } rows[] = {
      {"signed as the offered version", "1.0.1", sign(package, "1.0.1"), "", true},
      {"the same, legacy form", "1.0.1", sign(package, "1.0.1", true), "", true},
      {"signed lower than offered", "9.9.9", sign(package, "0.0.1"), "", false},
      {"signed lower, legacy form", "9.9.9", sign(package, "0.0.1", true), "", false},
      {"signed as the running version", "1.0.1", sign(package, kCurrent), "", false},
      {"offered and signed as the running version", kCurrent, sign(package, kCurrent), "", false},
      {"signed higher than offered", "1.0.1", sign(package, "2.0.0"), "", false},
      {"signed with a leading v", "1.0.1", sign(package, "v1.0.1"), "", false},
      {"no version signed", "1.0.1", signer_->sign(package), "", false},
      {"no version signed, legacy form", "1.0.1", signer_->sign(package, true), "", false},
      {"the version signed twice", "1.0.1",
       signer_->sign(package, false, release_comment("1.0.1") + "\tversion:1.0.1"), "", false},
      {"an empty version signed", "1.0.1", signer_->sign(package, false, "version:"), "", false},
      {"an old build behind a redirect", "9.9.9", old_signature, "/redirect", false},
      {"the offered signature, an old build behind a redirect", "1.0.1", sign(package, "1.0.1"),
       "/redirect", false, true},
  };
  // A 302 whose Location is the old build's path on the same server, so a download URL can lead to
  // other bytes than the document's own.
  server_->route("/redirect",
                 {{"status", 302},
                  {"headers", {{"Location", server_->origin() + "/elsewhere/old.tar.gz"}}},
                  {"body", ""}});
  // The version in the signed comment must equal the offered one exactly. Lower, higher, the
  // running version, a leading v, none, two, or an empty one are all refused. Where the document
  // offers 9.9.9 but the signature says 0.0.1, the refusal comes before the package is fetched.
  // The last row's signature is right, but the redirect serves the old build, whose bytes fail it
  // after the fetch.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string before = folder_listing(install_.parent_path());
    // The number of fetches of this package so far, to tell whether a refused row fetched it.
    const std::size_t fetched = package_requests(name);
    json document = release(row.document_version, name, row.signature);
    // Only the redirect rows point somewhere else.
    if (!row.url_path.empty()) document["url"] = server_->origin() + row.url_path;
    publish(document);
    auto found = updater()->check();
    ASSERT_TRUE(found.ok()) << found.error();
    // A release offered as kCurrent is not newer, so check offers nothing.
    if (!found->has_value()) {
      // A release no newer than the running one is not even offered.
      EXPECT_FALSE(row.taken);
      continue;
    }
    auto got = updater()->download(**found);
    if (!row.taken) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), kSignatureFailed);
      // Refused before a byte of it was fetched, and nothing changed.
      if (!row.fetched) {
        // The package path was not fetched again, and the redirect's target was never fetched at
        // all.
        EXPECT_EQ(package_requests(name), fetched);
        for (const auto& r : server_->requests()) EXPECT_NE(r["path"], "/elsewhere/old.tar.gz");
      }
      EXPECT_EQ(folder_listing(install_.parent_path()), before);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error();
    // A taken row installs over whatever the previous taken row left.
    Status installed = updater()->install(*got);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(install_ / "orvella-desktop"), "new program");
  }
}

// ---- What the updater must not replace -------------------------------------------------

TEST_F(UpdaterTest, AnInstallHoldingWhatItsPackageDidNotInstallIsRefusedAndKept) {
  fs::path package = new_package("foreign");
  // entry is the name as the refusal gives it: folders carry a trailing slash. current-tdlib was
  // listed as a link, so a folder in its place is named "current-tdlib/".
  struct Row {
    const char* name;
    std::function<void()> add;
    std::string entry;  // as the refusal names it
  } rows[] = {
      {"a file", [&] { write_file(install_ / "notes.txt", "mine"); }, "notes.txt"},
      {"a folder",
       [&] {
         fs::create_directories(install_ / "Photos");
         write_file(install_ / "Photos" / "p1.jpg", "jpeg");
       },
       "Photos/"},
      {"a file in a listed folder", [&] { write_file(install_ / "tdlib" / "extra.so", "x"); },
       "tdlib/extra.so"},
      {"a link", [&] { fs::create_symlink("/etc", install_ / "etc-link"); }, "etc-link"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo((install_ / "pipe").c_str(), 0600), 0); }, "pipe"},
      {"a listed file now a folder",
       [&] {
         fs::remove(install_ / "current-tdlib");
         fs::create_directories(install_ / "current-tdlib");
       },
       "current-tdlib/"},
  };
  // Each row starts again from a fresh old install.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(install_);
    make_old_install(install_);
    row.add();
    const std::string before = folder_listing(install_.parent_path());
    const std::string refusal = cannot_update(install_.string() + " holds " + row.entry +
                                              ", which its package did not install");
    // installable() gives the same refusal as install(), without downloading anything.
    Status installable = updater()->installable();
    ASSERT_FALSE(installable.ok());
    EXPECT_EQ(installable.error(), refusal);
    {
      // The Package's life ends with this block, before the listing is compared and before the
      // next row downloads again.
      Package got = downloaded(package);
      Status installed = updater()->install(got);
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error(), refusal);
    }
    EXPECT_EQ(folder_listing(install_.parent_path()), before);
  }
}

TEST_F(UpdaterTest, AFolderThatNoPackageMadeIsRefusedBeforeAnythingIsWritten) {
  fs::path package = new_package("nomark");
  // A folder shaped like a build tree's bin/, outside install/.
  const fs::path folder = work_->path() / "build" / "bin";
  const std::string not_made =
      cannot_update(folder.string() +
                    " was not made by an update package (its install mark or its list of files "
                    "is missing)");
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string error;
  } rows[] = {
      // What a build tree's bin/ holds.
      {"a build's own folder",
       [&] {
         fs::create_directories(folder / "tdlib");
         write_file(folder / "orvella-desktop", "program", fs::perms(0755));
         write_file(folder / "tdlib" / "libtdjson.so", "tdlib");
       },
       not_made},
      {"the mark without a list",  // what a package of the earlier form left
       [&] {
         write_file(folder / "orvella-desktop", "program", fs::perms(0755));
         write_file(folder / "bundle-type", "tarball\n");
       },
       not_made},
      {"a list without the mark",
       [&] {
         write_file(folder / "orvella-desktop", "program", fs::perms(0755));
         mark_as_package(folder);
         fs::remove(folder / "bundle-type");
       },
       not_made},
      {"the list a link",
       [&] {
         write_file(folder / "orvella-desktop", "program", fs::perms(0755));
         mark_as_package(folder);
         fs::rename(folder / "installed-files", work_->path() / "list");
         fs::create_symlink(work_->path() / "list", folder / "installed-files");
       },
       not_made},
      {"a damaged list",
       [&] {
         write_file(folder / "orvella-desktop", "program", fs::perms(0755));
         mark_as_package(folder);
         write_file(folder / "installed-files", "orvella-desktop installed files 1\n/etc\n");
       },
       cannot_update("the list of files in " + folder.string() +
                     " cannot be used (the install's file list is damaged)")},
  };
  // Each row lacks part of what marks a package's folder: everything, the list, the mark, or a
  // list of its own (a link to a file elsewhere). A list that names the absolute /etc counts as
  // damaged and gets its own text.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    row.make();
    const std::string before = folder_listing(folder.parent_path());
    // An updater for this folder instead of install_.
    auto self = updater_of(folder);
    Status installable = self->installable();
    ASSERT_FALSE(installable.ok());
    EXPECT_EQ(installable.error(), row.error);
    {
      Package got = downloaded(package);
      Status installed = self->install(got);
      ASSERT_FALSE(installed.ok());
      EXPECT_EQ(installed.error(), row.error);
    }
    EXPECT_EQ(folder_listing(folder.parent_path()), before);
  }
  // A package install passes, and leaves nothing beside it.
  const std::string before = folder_listing(install_.parent_path());
  // install_ was made by make_old_install, with both mark and list, so it passes. The check must
  // not create anything beside it either.
  Status installable = updater()->installable();
  EXPECT_TRUE(installable) << installable.error();
  EXPECT_EQ(folder_listing(install_.parent_path()), before);
}

TEST_F(UpdaterTest, APackageWhoseListNamesWhatItDoesNotHoldIsRefused) {
  const json program = {{"name", "orvella-desktop"}, {"data", "new"}, {"mode", 0755}};
  const json library = {{"name", "tdlib/libtdjson.so"}, {"data", "new tdlib"}};
  // lnk points to the tdlib folder.
  const json link = {{"name", "lnk"}, {"type", "symlink"}, {"link", "tdlib"}};
  struct Row {
    const char* name;
    std::string listed;   // lines added to the package's list
    std::string missing;  // as the refusal names it
  } rows[] = {
      {"a file", "tdlib/absent.so\n", "tdlib/absent.so"},
      {"a folder", "plugins/\n", "plugins/"},
      {"a file in a folder it does not hold", "gone/deep/file\n", "gone/deep/file"},
      {"a file reached through a link", "lnk/libtdjson.so\n", "lnk/libtdjson.so"},
  };
  const std::string before = folder_listing(install_.parent_path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // in_package puts the list last, so entries.back() is the list, and row.listed is appended to
    // its text.
    json entries = in_package({program, library, link});
    entries.back()["data"] = entries.back()["data"].get<std::string>() + row.listed;
    fs::path package = work_->path() / "overlisted.tar.gz";
    pack_entries(entries, package);
    Package got = downloaded(package);
    Status installed = updater()->install(got);
    ASSERT_FALSE(installed.ok());
    // The refusal names the listed path the package does not hold. A path through a link counts as
    // not held, even though the file exists at tdlib/libtdjson.so.
    EXPECT_EQ(installed.error(), std::string(kInvalidPackage) + ": its list of files names " +
                                     row.missing + ", which the package does not hold");
    EXPECT_EQ(folder_listing(install_.parent_path()), before);
  }
}

// A file system without renameat2's exchange: bindfs (FUSE) over the folder
// that holds the install.
TEST_F(UpdaterTest, AFileSystemWithoutTheExchangeIsRefusedAndLeftAsItWas) {
  if (!kOwnMounts) GTEST_SKIP() << "no mount namespace of our own (needs root)";
  // command -v looks bindfs up on PATH; if it is absent the test skips instead of failing.
  if (run({"sh", "-c", "command -v bindfs"}).status != 0) {
    GTEST_SKIP() << "bindfs is not installed (scripts/debian-test-packages.txt)";
  }
  fs::path package = new_package("fuse");
  const fs::path parent = install_.parent_path();
  const fs::path real = work_->path() / "real";
  // The parent's contents move to real, and bindfs shows them again at the parent's path through
  // FUSE. The refusal below shows that this file system cannot swap two folders in one step.
  fs::rename(parent, real);
  fs::create_directories(parent);
  Ran mounted = run({"bindfs", real.string(), parent.string()});
  if (mounted.status != 0) {
    // bindfs is there but FUSE is not (no /dev/fuse, or no right to mount).
    fs::remove(parent);
    fs::rename(real, parent);
    GTEST_SKIP() << "bindfs cannot mount here: " << mounted.output;
  }
  // The destructor detaches the mount however the test ends, assertions included. MNT_DETACH
  // unmounts even while files are still open.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{parent};
  const std::string before = folder_listing(parent);
  const std::string refusal = cannot_update("the file system of " + parent.string() +
                                            " cannot swap two folders in one step");
  // The check finds the missing exchange before anything is unpacked.
  Status installable = updater()->installable();
  ASSERT_FALSE(installable.ok());
  EXPECT_EQ(installable.error(), refusal);
  EXPECT_EQ(folder_listing(parent), before);
  // The install itself, asked without the check, unpacks and then refuses
  // at the swap, leaving the install and nothing else.
  {
    Package got = downloaded(package);
    Status installed = updater()->install(got);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), refusal);
  }
  EXPECT_EQ(folder_listing(parent), before);
  // The staging folder that was unpacked is gone again, so only the install remains.
  EXPECT_EQ(names_in(parent), std::vector<std::string>{"orvella"});
}

// ---- What others put into the install while it is replaced -----------------------------

TEST_F(UpdaterTest, WhatIsPutIntoTheInstallAfterItsLastCheckIsKeptBesideTheNewOne) {
  fs::path package = new_package("planted");
  const std::string new_install = folder_listing(work_->path() / "new-planted");
  Package got = downloaded(package);
  // The observer runs at the install's last check of the old folder, so files put there afterwards
  // cannot have been seen.
  Observing planting([&](InstallStep step, const fs::path&) {
    if (step == InstallStep::checked) plant(install_);
  });
  // Captures what the install writes to standard error, to compare it with the kept-folder line.
  testing::internal::CaptureStderr();
  Status installed = updater()->install(got);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(folder_listing(install_), new_install);
  // The planted files end up in one kept folder beside the new install, and that folder is named
  // on standard error.
  expect_one_kept(said, planted_listing());
}

TEST_F(UpdaterTest, AKeptNameTakenFirstIsPassedOverAndTheFilesStay) {
  fs::path package = new_package("squat");
  const std::string new_install = folder_listing(work_->path() / "new-squat");
  const fs::path parent = install_.parent_path();
  // The target of the squatter's link; it must stay empty.
  const fs::path elsewhere = work_->path() / "elsewhere";
  fs::create_directories(elsewhere);
  Package got = downloaded(package);
  // Another user who can write the parent takes names before the updater
  // does: the one the staging folder's last six characters give, then each
  // name the updater is about to take, as a folder of theirs, a link to a
  // folder elsewhere and an empty folder.
  std::vector<fs::path> squatted;
  // Takes a name unless something is already there, links included. The first two names get a
  // folder holding a file, the third a link to elsewhere, the fourth an empty folder; after four
  // it takes no more.
  auto squat = [&](const fs::path& name) {
    if (fs::exists(fs::symlink_status(name))) return;
    switch (squatted.size()) {
      case 0:
      case 1:
        fs::create_directories(name);
        write_file(name / "theirs", "x");
        break;
      case 2:
        fs::create_directory_symlink(elsewhere, name);
        break;
      case 3:
        fs::create_directory(name);
        break;
      default:
        return;
    }
    squatted.push_back(name);
  };
  // At the checked step it plants files and takes the kept name formed from the staging folder's
  // last six characters. At each keeping step it takes the name the updater is about to use.
  Observing racing([&](InstallStep step, const fs::path& path) {
    if (step == InstallStep::checked) {
      plant(install_);
      const std::string staging = path.filename().string();
      // For a staging folder ".orvella.update-abc123", this takes "orvella.kept-abc123".
      squat(parent / ("orvella.kept-" + staging.substr(staging.size() - 6)));
    }
    if (step == InstallStep::keeping) squat(path);
  });
  testing::internal::CaptureStderr();
  Status installed = updater()->install(got);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(folder_listing(install_), new_install);
  // Four names were taken, so the updater passed over each of them before it used a name of its
  // own.
  ASSERT_EQ(squatted.size(), 4u);
  // What they made is as they made it.
  for (std::size_t i : {0u, 1u}) {
    // The squatters' folders are untouched: nothing was moved into them or out of them.
    EXPECT_EQ(names_in(squatted[i]), std::vector<std::string>{"theirs"});
    EXPECT_EQ(read_file(squatted[i] / "theirs"), "x");
  }
  // The link is still a link to elsewhere, and nothing was written through it.
  EXPECT_EQ(fs::read_symlink(squatted[2]), elsewhere);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(squatted[3]));
  // The files are kept under a name of the updater's own, said on standard
  // error, and the next start leaves them there.
  std::vector<std::string> ours;
  // Of the names shaped like kept folders, the squatted ones are set aside; exactly one must be
  // the updater's.
  for (const auto& name : kept_folders(parent)) {
    if (std::find(squatted.begin(), squatted.end(), parent / name) == squatted.end())
      ours.push_back(name);
  }
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(folder_listing(parent / ours[0]), planted_listing());
  EXPECT_EQ(said, kept_line(parent / ours[0]));
  // A second clean-up, as at the next start, leaves the kept files where they are.
  remove_leftovers(install_);
  EXPECT_EQ(folder_listing(parent / ours[0]), planted_listing());
  EXPECT_EQ(names_in(parent).size(), 6u);  // the install, four names taken, ours
}

// ---- Leftovers of a killed update ----------------------------------------------------

// A package large enough that unpacking it takes a while: many small files.
fs::path large_package(const fs::path& dir, int files) {
  // Each call starts from an empty folder; no mark or list is written into it.
  fs::path folder = dir / "large";
  fs::remove_all(folder);
  fs::create_directories(folder / "data");
  write_file(folder / "orvella-desktop", "large program", fs::perms(0755));
  std::string block(4096, 'x');
  for (int i = 0; i < files; ++i) {
    // Each file differs from the previous one in at most one byte, at position i modulo 4096. For
    // example, file 27 sets byte 27 to 'b'.
    block[i % block.size()] = static_cast<char>('a' + i % 26);
    write_file(folder / "data" / ("f" + std::to_string(i)), block);
  }
  // The file count is part of the name, so each size gets its own package and route.
  fs::path out = dir / ("large-" + std::to_string(files) + ".tar.gz");
  pack_folder(folder, out);
  return out;
}

TEST_F(UpdaterTest, AKillDuringUnpackingLeavesTheInstallWholeAndTheNextStartRemovesTheRest) {
  const fs::path parent = install_.parent_path();
  const fs::path downloads = world_->downloads();
  const std::string old_install = folder_listing(install_);
  // Beside the install and in the temporary folder: what is not ours stays.
  write_file(parent / "notes.txt", "mine");
  fs::create_directories(work_->path() / "elsewhere" / "kept");
  // A link named like a staging folder that points outside. Clean-up must not follow it into
  // elsewhere/kept.
  fs::create_symlink(work_->path() / "elsewhere", parent / ".orvella.update-alink1");
  // This name is 25 characters long, not the 22 a staging folder has.
  fs::create_directories(parent / ".orvella.update-long-name");
  // Staging-shaped but owned by uid 65534, so it belongs to someone else; the folder and its file
  // must stay.
  fs::create_directories(parent / ".orvella.update-nobody");
  write_file(parent / ".orvella.update-nobody" / "theirs", "x");
  ASSERT_EQ(::chown((parent / ".orvella.update-nobody").c_str(), 65534, 65534), 0);
  // A download folder's name is 16 characters: "ov-update-" followed by six more.
  fs::create_directories(downloads / "ov-update-inuse1");
  write_file(downloads / "ov-update-inuse1" / "package.tar.gz", "downloading");
  // A download folder whose package is a FIFO owned by uid 65534. It must survive both clean-ups.
  fs::create_directories(downloads / "ov-update-pipe01");
  ASSERT_EQ(::mkfifo((downloads / "ov-update-pipe01" / "package.tar.gz").c_str(), 0600), 0);
  ASSERT_EQ(::chown((downloads / "ov-update-pipe01" / "package.tar.gz").c_str(), 65534, 65534), 0);
  // A download another process is making holds its folder's lock.
  int in_use = ::open((downloads / "ov-update-inuse1").c_str(), O_RDONLY | O_DIRECTORY);
  // An exclusive flock on the folder, as a running download holds. LOCK_NB fails at once instead
  // of waiting if the lock is already taken.
  ASSERT_GE(in_use, 0);
  ASSERT_EQ(::flock(in_use, LOCK_EX | LOCK_NB), 0);

  bool killed_while_unpacking = false;
  // Packages of 4000, 8000, 16000, 32000 and 64000 files are tried in turn, until one is killed
  // while still unpacking.
  for (int files = 4000; files <= 64000 && !killed_while_unpacking; files *= 2) {
    SCOPED_TRACE(files);
    fs::path package = large_package(work_->path(), files);
    Candidate candidate = offer(package, sign(package));
    // Flushes stdio buffers before fork, so the child does not write them out a second time.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The update as the client runs it, to be killed half-way.
      auto self = Updater::build(updater_settings(server_->origin(), *signer_), installation());
      // Each failure exits with its own code through _exit, which skips the exit handlers that
      // belong to the parent's test framework.
      if (!self.ok()) ::_exit(2);
      auto got = (*self)->download(candidate);
      if (!got.ok()) ::_exit(3);
      ::_exit((*self)->install(*got).ok() ? 0 : 4);
    }
    // Killed as soon as the unpacking has begun.
    auto staging_has_files = [&] {
      // The error_code overloads keep the scan from throwing when a folder vanishes during it.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(parent, ec)) {
        const std::string n = e.path().filename().string();
        // A staging folder is ".orvella.update-" (16 characters) plus six, 22 in all. Only the
        // large package has data/, so a staging folder holding data/ is one being unpacked. The
        // alink1 link matches by name, but its target holds no data/.
        if (n.size() == 22 && n.rfind(".orvella.update-", 0) == 0 &&
            fs::exists(e.path() / "data", ec)) {
          return true;
        }
      }
      return false;
    };
    int status = 0;
    // Polls every 200 microseconds until the staging folder has files or the child has ended.
    for (;;) {
      if (staging_has_files()) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        // Still unpacking once it is dead: the kill came before the swap.
        killed_while_unpacking = WIFSIGNALED(status) && staging_has_files();
        break;
      }
      if (::waitpid(child, &status, WNOHANG) == child) break;  // done before the kill
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // If the child finished, or was killed only after the swap, this size tells nothing, so the
    // next larger one is tried.
    if (!killed_while_unpacking) {
      // It got past the swap first: the install is the new one, whole.
      EXPECT_EQ(folder_listing(install_), folder_listing(work_->path() / "large"));
      // Start again from the old install.
      fs::remove_all(install_);
      // Rebuilds the old install with its mark and list, so the next try starts from it.
      make_old_install(install_);
      continue;
    }
    // The install stayed whole; the staging folder and the download stayed.
    EXPECT_EQ(folder_listing(install_), old_install);
    // Counts download folders by their 16-character name length.
    std::size_t downloads_left = 0;
    for (const auto& e : fs::directory_iterator(downloads))
      downloads_left += e.path().filename().string().size() == 16;
    EXPECT_EQ(downloads_left, 3u);  // the killed one and the two of others
  }
  // If even the 64000-file package was unpacked before the kill, the test cannot show this case
  // and fails.
  ASSERT_TRUE(killed_while_unpacking) << "every update finished before it could be killed";

  // The next start's clean-up.
  remove_leftovers(install_);
  // Clean-up removed the killed staging folder and left the old install as it was.
  EXPECT_EQ(folder_listing(install_), old_install);
  // Only what is not the updater's stays: the link, the long name, the other owner's folder and
  // the notes.
  EXPECT_EQ(names_in(parent),
            (std::vector<std::string>{".orvella.update-alink1", ".orvella.update-long-name",
                                      ".orvella.update-nobody", "notes.txt", "orvella"}));
  EXPECT_EQ(read_file(parent / ".orvella.update-nobody" / "theirs"), "x");
  EXPECT_TRUE(fs::exists(work_->path() / "elsewhere" / "kept"));
  // The killed download was removed. The locked one and the one holding another owner's FIFO
  // stayed.
  EXPECT_EQ(names_in(downloads),
            (std::vector<std::string>{"ov-update-inuse1", "ov-update-pipe01"}));
  EXPECT_EQ(read_file(downloads / "ov-update-inuse1" / "package.tar.gz"), "downloading");
  // Once its lock is gone, the other download is a leftover too; the folder
  // holding what is not ours keeps it.
  ::close(in_use);
  // Without its lock, the in-use download is a leftover now and is removed.
  remove_leftovers(install_);
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{"ov-update-pipe01"});
  // Removed by the test itself, so that TearDown finds the downloads folder empty.
  fs::remove_all(downloads / "ov-update-pipe01");
  // And an update afterwards works.
  fs::path package = new_package("after");
  Package got = downloaded(package);
  Status installed = updater()->install(got);
  EXPECT_TRUE(installed) << installed.error();
}

TEST_F(UpdaterTest, AKillRightAfterTheSwapLeavesTheNewInstallAndTheNextStartKeepsTheFiles) {
  fs::path package = new_package("swapped");
  const std::string new_install = folder_listing(work_->path() / "new-swapped");
  const fs::path parent = install_.parent_path();
  Package got = downloaded(package);
  // Flushed before fork for the same reason as above.
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The update as the client runs it, with files put into the install
    // after its last check, killed as soon as the folders have changed
    // places.
    set_install_observer_for_testing([&](InstallStep step, const fs::path&) {
      // Files planted after the install's last check of the old folder.
      if (step == InstallStep::checked) plant(install_);
      // The child kills itself as soon as the folders have changed places, so nothing after the
      // exchange runs.
      if (step == InstallStep::exchanged) ::kill(::getpid(), SIGKILL);
    });
    // The child downloads nothing: it installs the Package the parent downloaded before the fork.
    auto self = Updater::build(updater_settings(server_->origin(), *signer_), installation());
    ::_exit(self.ok() && (*self)->install(got).ok() ? 0 : 4);
  }
  int status = 0;
  // The child must die of SIGKILL; a normal exit would mean the exchange never happened.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The new install stands; the old one, files and all, under the staging name.
  EXPECT_EQ(folder_listing(install_), new_install);
  // The install and the staging folder, which now holds the old install together with the planted
  // files.
  EXPECT_EQ(names_in(parent).size(), 2u);

  // The next start's clean-up.
  testing::internal::CaptureStderr();
  remove_leftovers(install_);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(folder_listing(install_), new_install);
  // The old install's listed files go. The planted ones are kept in one folder, which is named on
  // standard error.
  expect_one_kept(said, planted_listing());
}

TEST_F(UpdaterTest, TheNextStartRemovesFromAnUpdatesFolderOnlyWhatItsListNames) {
  const fs::path parent = install_.parent_path();
  const std::string install = folder_listing(install_);
  using Make = std::function<void(const fs::path&)>;
  // make builds the leftover. kept builds elsewhere what should remain of it; when kept is empty,
  // nothing should remain.
  struct Row {
    const char* name;
    Make make;  // what a killed update (or someone else) left
    Make kept;  // what stays, made the same way elsewhere; empty: nothing
  } rows[] = {
      {"an old install and files it did not list",
       [](const fs::path& p) {
         make_old_install(p);
         plant(p);
       },
       plant},
      {"an old install, all listed", make_old_install, {}},
      {"a folder of someone's without a list, renamed there", plant, plant},
      {"a damaged list",
       [](const fs::path& p) {
         plant(p);
         write_file(p / "installed-files", "orvella-desktop installed files 1\n../x\n");
       },
       [](const fs::path& p) {
         plant(p);
         write_file(p / "installed-files", "orvella-desktop installed files 1\n../x\n");
       }},
      {"an unpacking cut short, its list naming what landed and what did not yet",
       [](const fs::path& p) {
         fs::create_directories(p / "data");
         write_file(p / "data" / "f1", "x");
         write_file(p / "installed-files",
                    "orvella-desktop installed files 1\ninstalled-files\ndata/\ndata/f1\n"
                    "data/f2\n");
       },
       {}},
      {"empty folders only", [](const fs::path& p) { fs::create_directories(p / "x" / "y"); }, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A staging-shaped name of 22 characters, reused by every row.
    const fs::path leftover = parent / ".orvella.update-left01";
    fs::create_directories(leftover);
    // In the rows, listed files go and unlisted ones stay. A folder with no list or with a damaged
    // list is kept whole, list included. A cut-short unpack whose list names a data/f2 that never
    // landed is removed without a word. Empty folders go.
    row.make(leftover);
    testing::internal::CaptureStderr();
    remove_leftovers(install_);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(folder_listing(install_), install);
    // When nothing is kept, the parent holds only the install and nothing is written to standard
    // error.
    if (!row.kept) {
      EXPECT_EQ(names_in(parent), std::vector<std::string>{"orvella"});
      EXPECT_EQ(said, "");
      continue;
    }
    const fs::path expected = work_->path() / "expected";
    fs::remove_all(expected);
    row.kept(expected);
    const std::string kept = expect_one_kept(said, folder_listing(expected));
    ASSERT_FALSE(kept.empty());
    // Removed so that the next row starts with only the install in the parent.
    fs::remove_all(parent / kept);
  }
}

}  // namespace
}  // namespace ov::updater
