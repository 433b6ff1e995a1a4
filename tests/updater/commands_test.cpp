// The five update commands through the dispatcher on the headless shell,
// the updater facility talking to a real HTTPS server on 127.0.0.1: the
// flags that keep checks and installs apart, the parked update's slot,
// mustUpdate, the notes, the restart after an install, and the downloads
// page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "config/asset_table.h"
#include "config/build_settings.h"
#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/facilities.h"
#include "platform/plugins/plugins.h"
#include "platform/updater.h"
#include "src/lib/run.h"
#include "src/lib/services/pending_update.h"
#include "src/lib/services/update.h"
#include "src/telegram/connector_vault.h"
#include "tests/bound.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/updater/support.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using namespace ov::update_test;
using shell::Json;

// The path the update server answers checks on; tests reroute it between checks to change what the
// next check_update receives, such as a release, a 204 or a 500.
constexpr const char* kEndpointPath = "/v1/client/updates/linux/x86_64";
// The version the client reports as its own: it is check_update's currentVersion and the third
// entry of update_target, and it is a beta that sorts below 1.0.0.
constexpr const char* kVersion = "1.0.0-beta.10.0.13547";

// An updater time setting (whole seconds) of `base` seconds stretched as the
// tests' bounds are: the test's small files, checked and downloaded from
// loopback, never run into it, however slow the machine.
int seconds_setting(int base) {
  // Converts the stretched bound to whole seconds, rounding up so the setting is never shorter
  // than the bound; e.g. 2 s stretched to 2500 gives (2500 + 999) / 1000 = 3.
  const auto ms = test::bound(std::chrono::seconds(base)).count();
  return static_cast<int>((ms + 999) / 1000);
}

// The program's file name: a new install must hold it.
std::string own_program() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// Fixture: one UpdateWorld per suite holds the HTTPS server, the two signers and the downloads
// folder; each test gets a fresh work folder, an install in it that looks made by a package, and a
// new app whose updater points at that install.
class UpdateCommands : public ::testing::Test {
 protected:
  // Built once and shared, so every test sees the same server and downloads folder; SetUp clears
  // routes and one test removes what it left in downloads.
  static void SetUpTestSuite() { world_ = new UpdateWorld(); }
  static void TearDownTestSuite() { delete world_; }

  // Order matters: the install folder must exist and carry the package mark before the app is
  // built over it, or install_update refuses it as a folder no package made.
  void SetUp() override {
    // An empty origin means the server never came up, and every later request would fail for that
    // reason alone.
    ASSERT_FALSE(server().origin().empty()) << "the update server did not start";
    // Routes outlive tests on the shared server; without clearing, an earlier test's release or
    // held route would answer here.
    server().clear_routes();
    work_ = std::make_unique<TempDir>(world_->work_parent());
    install_ = work_->path() / "install" / "orvella";
    fs::create_directories(install_);
    // Named as the running executable because an install must hold that file; "old program" versus
    // "new program" is how tests see whether the folder was swapped.
    write_file(install_ / own_program(), "old program", fs::perms(0755));
    mark_as_package(install_);
    app_ = make_app(updater_settings(server().origin(), world_->signer));
  }

  // Destroys the app while work_ and the install folder still exist.
  void TearDown() override { app_.reset(); }

  std::unique_ptr<headless::HeadlessApp> make_app(json settings) {
    return make_app(std::move(settings), install_);
  }
  // Builds a bridge app with the generated context, gives every UpdaterSettings facility the given
  // settings, makes `folder` the resource folder the updater treats as the install, then installs
  // the facilities on the built app.
  std::unique_ptr<headless::HeadlessApp> make_app(json settings, const fs::path& folder) {
    // Static, so the context is generated from the embedded assets once and shared by every app
    // the suite builds.
    static const auto context = std::make_shared<const config::StartupContext>(
        config::generated_context(config::embedded_assets()));
    shell::AppBuilder builder = make_app_builder("bridge");
    apply_context_settings(builder, *context);
    for (auto& facility : builder.facilities) {
      // Only updater entries are rewritten; passing json::object() leaves the facility present but
      // with no endpoint.
      if (auto* updater = std::get_if<shell::UpdaterSettings>(&facility)) {
        updater->settings = std::move(settings);
      }
    }
    // Copied first because the builder is moved into build_headless_app, and install_facilities
    // still needs the list afterwards.
    auto facilities = builder.facilities;
    headless::Options options;
    options.resource_dir = folder;
    auto built = headless::build_headless_app(std::move(builder), context, options);
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_TRUE(built.ok());
    auto app = std::move(built).value();
    plugins::install_facilities(*app, facilities, *context);
    return app;
  }

  static UpdateServer& server() { return *world_->server; }

  // Returns at once with a pending call, for tests that must act while a command is still running.
  headless::PendingCall invoke(std::string_view command, std::string_view args = "{}") {
    return app_->invoke_text("main", command, args);
  }
  // Waits up to 60 s; an answer that never comes becomes a failed Result with the text "no
  // answer", so it also counts as a rejection.
  Result<Json> call(std::string_view command, std::string_view args = "{}") {
    auto answer = invoke(command, args).wait(60s);
    if (!answer) return fail("no answer");
    return *answer;
  }
  // Returns the error text of a command expected to fail; if it succeeds instead, the failure is
  // recorded and an empty string is returned, so the caller's comparison fails too.
  std::string rejection(std::string_view command, std::string_view args = "{}") {
    auto r = call(command, args);
    EXPECT_FALSE(r.ok()) << command << " resolved with " << (r.ok() ? r->dump() : "");
    return r.ok() ? std::string() : r.error();
  }

  // Publishes `version` with a package served as /pkg/<name>.
  void publish(const std::string& version, const std::string& name = "p",
               const std::string& signature = "sig", json notes = nullptr) {
    // A release document as the endpoint serves it; "notes" is left out entirely when null, so the
    // null case tests an absent key rather than a JSON null.
    json release = {{"version", version},
                    {"url", server().origin() + "/pkg/" + name},
                    {"signature", signature}};
    if (!notes.is_null()) release["notes"] = notes;
    server().route(kEndpointPath, {{"body", release.dump()}});
  }

  // A signed package of a new install, served as /pkg/<name> and published.
  void publish_package(const std::string& name, const std::string& version = "1.0.1") {
    // Lays out a one-file install whose program says "new program", packs it, serves it at
    // /pkg/<name> and publishes it with a signature from the world's signer over both the package
    // and the version.
    fs::path folder = work_->path() / ("new-" + name);
    fs::create_directories(folder);
    write_file(folder / own_program(), "new program", fs::perms(0755));
    fs::path package = work_->path() / (name + ".tar.gz");
    pack_folder(folder, package);
    server().route("/pkg/" + name, {{"file", package.string()}});
    publish(version, name, world_->signer.sign_release(package, version));
  }

  // Counts GET requests for `path` in the server's request log; the tests use it to show that a
  // refused install never downloaded anything.
  std::size_t gets_of(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server().requests()) n += r["method"] == "GET" && r["path"] == path;
    return n;
  }

  // The app's shared update state; its slot, checking and installing fields are read under its
  // mutex, as the commands change them from other threads.
  PendingUpdate& pending() { return app_->state<PendingUpdate>(); }

  static UpdateWorld* world_;
  std::unique_ptr<TempDir> work_;
  fs::path install_;
  std::unique_ptr<headless::HeadlessApp> app_;
};

UpdateWorld* UpdateCommands::world_ = nullptr;

// Besides the exact key order, a successful check parks the release in the slot with its version
// and download URL and clears the checking flag.
TEST_F(UpdateCommands, ACheckReportsTheUpdateStatusInItsKeyOrder) {
  publish("1.0.1", "p", "sig", "Faster start");
  // 1.0.1 meets the minimum 1.0.0, and the current beta version is below it, so mustUpdate is
  // true.
  auto status = call("check_update", R"({"minSupported":"1.0.0"})");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status->dump(),
            R"({"currentVersion":"1.0.0-beta.10.0.13547","availableVersion":"1.0.1",)"
            R"("notes":"Faster start","minSupported":"1.0.0","mustUpdate":true})");
  std::lock_guard lock(pending().mutex);
  ASSERT_TRUE(pending().slot.has_value());
  EXPECT_EQ(pending().slot->version, "1.0.1");
  EXPECT_EQ(pending().slot->download_url, server().origin() + "/pkg/p");
  EXPECT_FALSE(pending().checking);
}

// Rows: a candidate below the minimum (rc.1 < 1.0.0) is not a must; a null, absent or empty
// minimum is echoed as given and never a must; a minimum equal to the current version is not
// missed; "v2.0.0" is met by 2.0.0; with no candidate (204) nothing is a must, even though the
// client misses 1.0.0.
TEST_F(UpdateCommands, MustUpdateOnlyWhenTheCandidateMeetsAMinimumTheClientMisses) {
  struct Case {
    const char* offered;  // nullptr: 204, no candidate
    const char* args;
    bool must;
    Json min;
  } cases[] = {
      {"1.0.1", R"({"minSupported":"1.0.0"})", true, "1.0.0"},
      {"1.0.0-rc.1", R"({"minSupported":"1.0.0"})", false, "1.0.0"},
      {"1.0.1", R"({"minSupported":null})", false, nullptr},
      {"1.0.1", R"({})", false, nullptr},
      {"1.0.1", R"({"minSupported":""})", false, ""},
      {"1.0.1", R"({"minSupported":"1.0.0-beta.10.0.13547"})", false, kVersion},
      {"2.0.0", R"({"minSupported":"v2.0.0"})", true, "v2.0.0"},
      {nullptr, R"({"minSupported":"1.0.0"})", false, "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offered ? c.offered : "none") + " " + c.args);
    if (c.offered != nullptr) {
      publish(c.offered);
    } else {
      // 204 is the server's "no release" answer, which leaves availableVersion null.
      server().route(kEndpointPath, {{"status", 204}});
    }
    auto status = call("check_update", c.args);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["mustUpdate"], c.must);
    EXPECT_EQ((*status)["minSupported"], c.min);
    EXPECT_EQ((*status)["availableVersion"], c.offered ? Json(c.offered) : Json(nullptr));
  }
}

TEST_F(UpdateCommands, NotesAreJoinedAndCutAfter180Characters) {
  std::string words;
  while (words.size() < 400) words += "обновление\t\n ";  // 10 letters, then white space
  std::string joined;
  while (joined.size() < 400 * 2) joined += "обновление ";
  // The first 180 characters of the joined text, trailing space removed.
  auto first_chars = [](const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; count < n && at < text.size(); ++count) {
      auto byte = static_cast<unsigned char>(text[at]);
      at += byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    }
    std::string cut = text.substr(0, at);
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut;
  };
  // 17 × 10 + 10 = 180 characters, ending in a letter, so the row sits right at the limit with
  // nothing to trim.
  std::string exactly_180;  // 17 words of 9 letters, one of 10, 17 spaces
  for (int i = 0; i < 17; ++i) exactly_180 += std::string(9, 'a') + " ";
  exactly_180 += std::string(10, 'b');
  ASSERT_EQ(exactly_180.size(), 180u);
  ASSERT_NE(exactly_180.back(), ' ');

  // Rows: long text is cut to 180 characters and gets "…"; exactly 180 is kept whole; outer white
  // space is trimmed before the length is judged; only white space or an empty string gives null;
  // U+2003 and U+3000 count as white space and collapse with a following space; null stays null.
  struct Case {
    Json notes;
    Json shown;
  } cases[] = {
      {words, first_chars(joined, 180) + "…"},
      {std::string(400, 'x'), std::string(180, 'x') + "…"},
      {exactly_180, exactly_180},
      {"  " + exactly_180 + " \n", exactly_180},
      {"\n\t \r\n", nullptr},
      {"", nullptr},
      {"a\u2003b\u3000 c", "a b c"},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes.dump());
    publish("1.0.1", "p", "sig", c.notes);
    auto status = call("check_update");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["notes"], c.shown);
  }
}

// The server holds the check's response until "check" is released, so the first check stays in
// flight while the other commands arrive.
TEST_F(UpdateCommands, ASecondCheckOrAnInstallIsRefusedWhileACheckRuns) {
  publish("1.0.1");
  server().route(
      kEndpointPath,
      {{"body",
        json{{"version", "1.0.1"}, {"url", server().origin() + "/pkg/p"}, {"signature", "s"}}
            .dump()},
       {"hold", server().hold_flag("check").string()}});
  auto first = invoke("check_update");
  // Waits until the request has reached the server, so the checking flag is certainly set before
  // the next two calls.
  ASSERT_TRUE(server().wait_for(kEndpointPath));
  EXPECT_EQ(rejection("check_update"), kCheckRunning);
  EXPECT_EQ(rejection("install_update"), kCheckRunning);
  // The refusals did not end the first check; it answers only after the hold is released.
  EXPECT_FALSE(first.answered());
  server().release("check");
  auto answer = first.wait(60s);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error();
  EXPECT_EQ((**answer)["availableVersion"], "1.0.1");
  // Once it has ended, a new check is taken.
  auto again = call("check_update");
  EXPECT_TRUE(again.ok()) << again.error();
}

// An install with nothing checked is refused, and a check that finds nothing empties a slot filled
// by an earlier check.
TEST_F(UpdateCommands, NothingParkedAfterACheckThatFoundNothing) {
  EXPECT_EQ(rejection("install_update"), kNothingPending);
  publish("1.0.1");
  ASSERT_TRUE(call("check_update").ok());
  server().route(kEndpointPath, {{"status", 204}});
  auto none = call("check_update");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ((*none)["availableVersion"], nullptr);
  EXPECT_EQ(rejection("install_update"), kNothingPending);
}

TEST_F(UpdateCommands, AFailedCheckKeepsTheParkedUpdateAndAFailedInstallParksItAgain) {
  // Signed, but its package answers 404.
  fs::path any = work_->path() / "any";
  write_file(any, "any");
  // /pkg/missing has no route, so the signature is valid but the download gets a 404.
  publish("1.0.1", "missing", world_->signer.sign_release(any, "1.0.1"));
  ASSERT_TRUE(call("check_update").ok());
  server().route(kEndpointPath, {{"status", 500}});
  // A failing check does not empty the slot: the installs below still go for the earlier release.
  EXPECT_EQ(rejection("check_update"), updater::kInvalidReleaseJson);

  // The error is the kDownloadStatus prefix followed by the HTTP status code.
  const std::string text = std::string(updater::kDownloadStatus) + "404";
  EXPECT_EQ(rejection("install_update"), text);
  // The retry needs no new check: the same update, downloaded again.
  EXPECT_EQ(rejection("install_update"), text);
  // Two downloads were tried, one per install, so each failed install parked the update again.
  EXPECT_TRUE(server().wait_for("/pkg/missing", 2));
  std::lock_guard lock(pending().mutex);
  EXPECT_TRUE(pending().slot.has_value());
  EXPECT_FALSE(pending().installing);
  EXPECT_FALSE(app_->restart_requested());
}

// While the download is held, the install flag refuses both commands; once released, the folder is
// swapped, a restart is requested, the slot is emptied and the install call is left unanswered.
TEST_F(UpdateCommands, AnInstallSwapsTheFolderRestartsAndNeverAnswers) {
  publish_package("good");
  ASSERT_TRUE(call("check_update").ok());
  // The download waits, so the install is seen running.
  json route = {{"file", (work_->path() / "good.tar.gz").string()},
                {"hold", server().hold_flag("download").string()}};
  server().route("/pkg/good", route);
  auto install = invoke("install_update");
  ASSERT_TRUE(server().wait_for("/pkg/good"));
  EXPECT_EQ(rejection("check_update"), kInstallRunning);
  EXPECT_EQ(rejection("install_update"), kInstallRunning);
  server().release("download");

  // Drives the app's loop until the restart request, which is how a finished install ends instead
  // of answering.
  ASSERT_TRUE(app_->pump_until([&] { return app_->restart_requested(); }, 60s));
  EXPECT_EQ(read_file(install_ / own_program()), "new program");
  EXPECT_FALSE(install.answered());
  std::lock_guard lock(pending().mutex);
  EXPECT_FALSE(pending().slot.has_value());
  EXPECT_FALSE(pending().installing);
}

// The vault writes the page queued before an install's restart are made
// before the restart, even where the lane is held (as a slow store call
// would hold it) until the new program is in place; an ordered command
// after the restart is refused.
TEST_F(UpdateCommands, TheWritesQueuedBeforeAnInstallsRestartAreMadeFirst) {
  // Needs a Secret Service keyring for the vault; the scope includes the process id so concurrent
  // runs use separate entries.
  OV_REQUIRE_SECRET_SERVICE();
  publish_package("good");
  ASSERT_TRUE(call("check_update").ok());
  const std::string scope = "update-restart." + std::to_string(::getpid());
  auto lease = call("connector_vault_claim", Json{{"scope", scope}}.dump());
  ASSERT_TRUE(lease.ok()) << lease.error();

  const fs::path program = install_ / own_program();
  // Blocks the ordered lane until the new program is on disk (or 60 s pass), so the writes below
  // are still queued when the install completes.
  ASSERT_TRUE(app_->tasks().spawn_ordered([program] {
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while (read_file(program) != "new program" && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(1ms);
  }));
  std::vector<headless::PendingCall> writes;
  for (int i = 0; i < 4; ++i) {
    writes.push_back(invoke("connector_vault_write", Json{{"lease", *lease},
                                                          {"name", "queued-" + std::to_string(i)},
                                                          {"valueBase64", "cXVldWVk"}}
                                                         .dump()));
  }
  // Behind the writes: whether the restart had come when the lane got there.
  auto restarted_first = std::make_shared<std::atomic<int>>(-1);
  ASSERT_TRUE(app_->tasks().spawn_ordered(
      [restarted_first, app = app_.get()] { *restarted_first = app->restart_requested(); }));

  auto install = invoke("install_update");
  ASSERT_TRUE(app_->pump_until([&] { return app_->restart_requested(); }, 60s));
  EXPECT_EQ(restarted_first->load(), 0) << "the restart came before the queued writes";
  for (const auto& write : writes) {
    auto answer = write.peek();
    ASSERT_TRUE(answer.has_value()) << "a queued write had not answered at the restart";
    EXPECT_TRUE(answer->ok()) << answer->error();
  }
  // After the restart, ordered commands are dropped rather than run against the app being
  // replaced.
  EXPECT_EQ(rejection("connector_vault_read", Json{{"lease", *lease}, {"name", "queued-0"}}.dump()),
            "command was dropped without an answer");
  EXPECT_FALSE(install.answered());

  // A fresh state claims the same scope and finds all four values stored, showing the writes
  // reached the vault; the entries are removed so later runs start empty.
  telegram::TelegramState later;
  auto again = telegram::connector_vault_claim(later, "main", scope);
  ASSERT_TRUE(again.ok()) << again.error();
  for (int i = 0; i < 4; ++i) {
    const std::string name = "queued-" + std::to_string(i);
    auto read = telegram::connector_vault_read(later, "main", again->get<std::string>(), name);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, Json("cXVldWVk")) << name;
    (void)telegram::connector_vault_remove(later, "main", again->get<std::string>(), name);
  }
}

// The package is intact, but its signature comes from the other signer: the install is refused
// with kOtherKey, nothing beside the install changes and no restart is requested.
TEST_F(UpdateCommands, AnInstallThatCannotVerifyLeavesTheInstallAsItWas) {
  publish_package("signed");
  fs::path package = work_->path() / "signed.tar.gz";
  publish("1.0.1", "signed", world_->other_signer.sign_release(package, "1.0.1"));
  ASSERT_TRUE(call("check_update").ok());
  const std::string before = folder_listing(install_.parent_path());
  EXPECT_EQ(rejection("install_update"), updater::kOtherKey);
  EXPECT_EQ(folder_listing(install_.parent_path()), before);
  EXPECT_FALSE(app_->restart_requested());
}

// An updater without an endpoint and an app without the facility at all fail with different texts.
TEST_F(UpdateCommands, WithoutTheUpdaterFacilityTheCommandsSaySo) {
  app_ = make_app(json::object());
  EXPECT_EQ(rejection("check_update"), "the updater has no endpoint configured");
  // Built without install_facilities, so no updater facility exists for the command to reach.
  auto bare = headless::build_headless_app(make_app_builder("bridge")).value();
  auto answer = bare->invoke_text("main", "check_update", "{}").wait(60s);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "the updater facility is not enabled");
}

// update_target gives platform, architecture and current version.
TEST_F(UpdateCommands, TargetAndForcedUpdate) {
  auto target = call("update_target");
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->dump(), R"(["linux","x86_64","1.0.0-beta.10.0.13547"])");
  // Without "current" (or with null) the client's own beta version is compared, which misses
  // 1.0.0; a current at or above the minimum is not forced; the last two rows show an empty
  // minimum does not force the client's version but does force "0.0.0-x".
  struct Case {
    const char* args;
    bool must;
  } cases[] = {
      {R"({"minSupported":"1.0.0"})", true},
      {R"({"current":null,"minSupported":"1.0.0"})", true},
      {R"({"current":"2.0.0","minSupported":"1.0.0"})", false},
      {R"({"current":"1.0.0","minSupported":"1.0.0"})", false},
      {R"({"minSupported":""})", false},
      {R"({"current":"0.0.0-x","minSupported":""})", true},
  };
  for (const auto& c : cases) {
    auto r = call("must_force_update", c.args);
    ASSERT_TRUE(r.ok()) << c.args << ": " << r.error();
    EXPECT_EQ(*r, c.must) << c.args;
  }
}

TEST_F(UpdateCommands, TheDownloadsPageOpensInTheBrowser) {
  TempDir bin(world_->work_parent());
  fs::path record = bin.path() / "argv";
  write_file(bin.path() / "xdg-open",
             "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.string() + ".tmp'\nmv '" +
                 record.string() + ".tmp' '" + record.string() + "'\n",
             fs::perms(0755));
  // Saved so PATH can be put back; the fake folder is placed first so its xdg-open is found before
  // any real one.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  auto opened = call("open_update_download");
  ASSERT_TRUE(opened.ok()) << opened.error();
  // The command answers null at once; the browser opener runs separately, so its record is polled
  // for up to 60 s.
  EXPECT_EQ(*opened, nullptr);
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(read_file(record), std::string(build::kProductionOrigin) + "/downloads|");

  ::setenv("PATH", bin.path().c_str(), 1);
  fs::remove(bin.path() / "xdg-open");
  EXPECT_EQ(rejection("open_update_download"), "No such file or directory");
  ::setenv("PATH", path.c_str(), 1);
}

// A folder with neither install mark nor file list is refused before any download: no GET, no
// change under build/, an empty downloads folder, the update still parked, the flag cleared and no
// restart.
TEST_F(UpdateCommands, AProgramRunFromAFolderNoPackageMadeRefusesBeforeTheDownload) {
  // A build tree's bin/: the program and its resources, no mark, no list.
  const fs::path bin = work_->path() / "build" / "bin";
  fs::create_directories(bin / "tdlib");
  write_file(bin / own_program(), "built program", fs::perms(0755));
  write_file(bin / "tdlib" / "libtdjson.so", "tdlib");
  write_file(work_->path() / "build" / "CMakeCache.txt", "cache");
  // The app is rebuilt over bin/, so the updater treats the build tree as the install.
  app_ = make_app(updater_settings(server().origin(), world_->signer), bin);
  publish_package("dev");
  ASSERT_TRUE(call("check_update").ok());
  const std::string before = folder_listing(work_->path() / "build");
  const std::string refusal = std::string(updater::kCannotUpdateHere) + bin.string() +
                              " was not made by an update package (its install mark or its list "
                              "of files is missing); download the new version";
  EXPECT_EQ(rejection("install_update"), refusal);
  // The next attempt is refused the same way: nothing was fetched, nothing
  // written, the update parked again and the flag released.
  EXPECT_EQ(rejection("install_update"), refusal);
  EXPECT_EQ(gets_of("/pkg/dev"), 0u);
  EXPECT_EQ(folder_listing(work_->path() / "build"), before);
  EXPECT_TRUE(fs::is_empty(world_->downloads()));
  std::lock_guard lock(pending().mutex);
  EXPECT_TRUE(pending().slot.has_value());
  EXPECT_FALSE(pending().installing);
  EXPECT_FALSE(app_->restart_requested());
}

// A file the package list does not name blocks the install before any download; once it is moved
// out, the same parked update installs and the moved file is untouched.
TEST_F(UpdateCommands, AForeignFileInTheInstallIsRefusedAndKept) {
  write_file(install_ / "notes.txt", "mine");
  publish_package("foreign");
  ASSERT_TRUE(call("check_update").ok());
  const std::string before = folder_listing(install_.parent_path());
  EXPECT_EQ(rejection("install_update"),
            std::string(updater::kCannotUpdateHere) + install_.string() +
                " holds notes.txt, which its package did not install; download the new version");
  EXPECT_EQ(gets_of("/pkg/foreign"), 0u);
  EXPECT_EQ(folder_listing(install_.parent_path()), before);
  // Moved away, the install goes ahead.
  fs::rename(install_ / "notes.txt", work_->path() / "notes.txt");
  auto install = invoke("install_update");
  ASSERT_TRUE(app_->pump_until([&] { return app_->restart_requested(); }, 60s));
  EXPECT_EQ(read_file(install_ / own_program()), "new program");
  EXPECT_EQ(read_file(work_->path() / "notes.txt"), "mine");
}

// The release deadline ends a check whose document keeps arriving slowly; the checking flag is
// cleared, so the next check, served normally, succeeds.
TEST_F(UpdateCommands, ATricklingReleaseDocumentFailsAtItsDeadlineAndTheNextCheckWorks) {
  json settings = updater_settings(server().origin(), world_->signer);
  settings["timeouts"] = {{"release", seconds_setting(2)}};
  app_ = make_app(settings);
  // 400 bytes, 4 a second: 100 s in all, far past the deadline.
  json document = {{"version", "1.0.1"},
                   {"url", server().origin() + "/pkg/p"},
                   {"signature", "sig"},
                   {"notes", std::string(300, 'n')}};
  // Sends the document 4 bytes per 1000 ms; about 400 bytes therefore take about 100 s.
  server().route(kEndpointPath, UpdateServer::trickle(document.dump(), 4, 1000));
  auto failed = invoke("check_update").wait(60s);
  ASSERT_TRUE(failed.has_value()) << "the check outlived its deadline";
  ASSERT_FALSE(failed->ok());
  EXPECT_NE(failed->error().find("timed out after"), std::string::npos) << failed->error();
  {
    std::lock_guard lock(pending().mutex);
    EXPECT_FALSE(pending().checking);
  }
  publish("1.0.1");
  auto status = call("check_update");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["availableVersion"], "1.0.1");
}

// A download slower than the stall limit fails with "too slow", leaving the install and the
// downloads folder unchanged, the slot filled and the flag cleared; the next install, served
// normally, succeeds.
TEST_F(UpdateCommands, AStalledDownloadEndsAndTheNextInstallWorks) {
  json settings = updater_settings(server().origin(), world_->signer);
  settings["timeouts"] = {{"downloadStall", seconds_setting(2)}};
  app_ = make_app(settings);
  publish_package("slow");
  ASSERT_TRUE(call("check_update").ok());
  const fs::path package = work_->path() / "slow.tar.gz";
  // 1 byte a second, far below the 1 KiB/s the stall limit asks for, and
  // the package still unfinished when the limit runs out.
  json trickle = UpdateServer::trickle("", 1, 1000);
  // The trickle route is reused with the package file in place of a body.
  trickle.erase("body");
  trickle["file"] = package.string();
  server().route("/pkg/slow", trickle);
  const std::string before = folder_listing(install_.parent_path());
  auto failed = invoke("install_update").wait(60s);
  ASSERT_TRUE(failed.has_value()) << "the download outlived its stall limit";
  ASSERT_FALSE(failed->ok());
  EXPECT_NE(failed->error().find("too slow"), std::string::npos) << failed->error();
  EXPECT_EQ(folder_listing(install_.parent_path()), before);
  EXPECT_TRUE(fs::is_empty(world_->downloads()));
  {
    std::lock_guard lock(pending().mutex);
    EXPECT_FALSE(pending().installing);
    EXPECT_TRUE(pending().slot.has_value());
  }
  server().route("/pkg/slow", {{"file", package.string()}});
  auto install = invoke("install_update");
  ASSERT_TRUE(app_->pump_until([&] { return app_->restart_requested(); }, 60s));
  EXPECT_EQ(read_file(install_ / own_program()), "new program");
}

// On start the app removes staging folders beside the install and download folders that killed
// updates left, and only those names.
TEST_F(UpdateCommands, StartUpRemovesWhatKilledUpdatesLeftAndNothingElse) {
  const fs::path parent = install_.parent_path();
  // Staging folders of killed installs, a download of a killed one.
  fs::create_directories(parent / ".orvella.update-a1B2c3" / "tdlib");
  write_file(parent / ".orvella.update-a1B2c3" / "tdlib" / "libtdjson.so", "half");
  fs::create_directories(work_->path() / "elsewhere");
  write_file(work_->path() / "elsewhere" / "kept", "kept");
  // A link inside a staging folder that points outside; removing the folder must not delete what
  // the link points to.
  fs::create_symlink(work_->path() / "elsewhere", parent / ".orvella.update-a1B2c3" / "link");
  // An unpacking names each entry in the folder's list before it makes it.
  mark_as_package(parent / ".orvella.update-a1B2c3");
  fs::create_directories(parent / ".orvella.update-ZZZZZZ");
  fs::create_directories(world_->downloads() / "ov-update-Q9w8e7");
  write_file(world_->downloads() / "ov-update-Q9w8e7" / "package.tar.gz", "partial");
  // Not names an update makes.
  fs::create_directories(parent / ".orvella.update-mine");
  write_file(parent / "notes.txt", "mine");
  fs::create_directories(world_->downloads() / "ov-update-keep-me");

  // Cleanup runs after start, so the test pumps the loop until the three update leftovers are
  // gone.
  ASSERT_TRUE(app_->start());
  ASSERT_TRUE(app_->pump_until(
      [&] {
        return !fs::exists(world_->downloads() / "ov-update-Q9w8e7") &&
               !fs::exists(parent / ".orvella.update-ZZZZZZ") &&
               !fs::exists(parent / ".orvella.update-a1B2c3");
      },
      60s));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(parent))
    beside.push_back(e.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{".orvella.update-mine", "notes.txt", "orvella"}));
  EXPECT_TRUE(fs::exists(world_->downloads() / "ov-update-keep-me"));
  EXPECT_EQ(read_file(work_->path() / "elsewhere" / "kept"), "kept");
  // The downloads folder is shared by the suite and other tests expect it empty, so the kept
  // folder is removed here.
  fs::remove_all(world_->downloads() / "ov-update-keep-me");
}

}  // namespace
}  // namespace ov
