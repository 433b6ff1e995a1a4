// An app of the program's own going away while its threads work: the
// headless shell with the program's builder (its eight managed objects and
// its dispatcher) and setup (its windows and the message card's watchdog
// thread), the model this build ships, the real Secret Service and real
// TDLib. Whatever runs when the app goes (a transcription, a card's
// deadline, a TDLib client's receive thread, a vault write on the ordered
// lane) has ended before anything it uses goes, and a write the page made
// before the end is stored.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/common/base64.h"
#include "platform/headless/headless_app.h"
#include "src/lib/run.h"
#include "src/telegram/connector_vault.h"
#include "src/voice_transcription/error_codes.h"
#include "src/voice_transcription/voice_transcription.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/telegram_test_support.h"
#include "tests/voice_transcription/test_support.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

// Each wait ends as soon as what it waits for has happened; the bound only
// keeps a broken client from holding the suite (the first voice command
// checks the whole model, slow under the sanitizers on a loaded machine).
constexpr auto kWait = std::chrono::milliseconds(300s);

// This process's threads now: id -> name (as the system keeps it, at most
// 15 characters).
std::map<std::string, std::string> threads() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) out[task.path().filename().string()] = name;
  }
  return out;
}

Json answer_of(const headless::PendingCall& call) {
  auto answer = call.peek();
  if (!answer) return "no answer";
  return answer->ok() ? Json{{"ok", answer->value()}} : Json{{"error", answer->error()}};
}

TEST(AppEnd, AnAppGoingAwayEndsItsThreadsBeforeWhatTheyUseGoes) {
  if (!telegram::ttest::isolated_from_the_network())
    GTEST_SKIP() << "real TDLib would reach the network: run inside `unshare -n`";
  OV_REQUIRE_SECRET_SERVICE();
  telegram::ttest::ScratchDir dir("ov-app-end");
  const auto before = threads();

  ::unsetenv("OV_PROXY");
  headless::Options options;
  options.data_dir = dir.path() / "data";
  options.resource_dir = telegram::ttest::real_resource_dir();
  auto built = headless::build_headless_app(make_app_builder("bridge"), nullptr, options);
  ASSERT_TRUE(built) << built.error();
  std::unique_ptr<headless::HeadlessApp> app = std::move(built).value();
  ASSERT_TRUE(app->start());

  // A message card on screen: the watchdog waits for its deadline.
  auto card = app->call("main", "notify_unread",
                        Json{{"count", 1}, {"sender", "Ann"}, {"preview", "hello"}});
  ASSERT_TRUE(card) << card.error();

  // A TDLib client of a vault lease: the receive thread runs while it exists.
  const std::string scope = telegram::ttest::unique_scope("app-end");
  auto lease = app->call("main", "connector_vault_claim", Json{{"scope", scope}});
  ASSERT_TRUE(lease) << lease.error();
  auto created = app->call(
      "main", "telegram_create",
      Json{{"options", Json{{"logVerbosity", 0}, {"vaultCapability", lease->get<std::string>()}}}});
  ASSERT_TRUE(created) << created.error();

  // A transcription under way.
  auto status = app->call("main", "voice_transcription_status", Json::object(), kWait);
  ASSERT_TRUE(status && (*status)["available"] == true)
      << (status ? status->dump() : status.error()) << ": no model in "
      << telegram::ttest::real_resource_dir();
  auto begun = app->call("main", "voice_transcription_begin");
  ASSERT_TRUE(begun) << begun.error();
  const std::string session = (*begun)["session_id"].get<std::string>();
  // Long enough that its transcription still runs when the app goes.
  const std::vector<std::uint8_t> clip = voice::vtest::pcm_wav(16000, 20 * 16000);
  for (std::size_t at = 0; at < clip.size(); at += voice::kMaxChunkBytes) {
    const std::size_t n = std::min(voice::kMaxChunkBytes, clip.size() - at);
    auto appended = app->call(
        "main", "voice_transcription_append",
        Json{{"sessionId", session},
             {"data", base64_encode(std::span<const std::uint8_t>(clip.data() + at, n))}});
    ASSERT_TRUE(appended) << appended.error();
  }
  std::atomic<bool> transcribing{false};
  app->state<voice::VoiceTranscriptionState>().job_observer.on_transcribe = [&] {
    transcribing = true;
  };
  auto finish = app->invoke("main", "voice_transcription_finish", Json{{"sessionId", session}});
  ASSERT_TRUE(app->pump_until([&] { return transcribing.load(); }, kWait));

  // A vault write on the ordered lane, answered or not when the app goes.
  const std::string secret = base64_encode(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>("written before the end"), 22));
  auto write = app->invoke("main", "connector_vault_write",
                           Json{{"lease", *lease}, {"name", "token"}, {"valueBase64", secret}});

  app.reset();

  std::vector<std::string> left;
  for (const auto& [id, name] : threads()) {
    // The credential store's own thread lives as long as the process.
    if (!before.contains(id) && name.starts_with("ov-") && name != "ov-secret-servi")
      left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << "still running: " << ::testing::PrintToString(left);
  // Nobody waits for the transcription any more: it was cancelled.
  EXPECT_EQ(answer_of(finish), Json({{"error", voice::kCancelled}}));
  // The write was made, and a later start of the client reads it.
  EXPECT_EQ(answer_of(write), Json({{"ok", nullptr}}));
  telegram::TelegramState later;
  auto again = telegram::connector_vault_claim(later, "main", scope);
  ASSERT_TRUE(again) << again.error();
  const std::string again_lease = again->get<std::string>();
  auto read = telegram::connector_vault_read(later, "main", again_lease, "token");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, Json(secret));
  (void)telegram::connector_vault_remove(later, "main", again_lease, "token");
}

}  // namespace
}  // namespace ov
