// The once-only engine check against the model this build ships, copied into
// private resource folders and damaged there.
#include "src/voice_transcription/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/voice_transcription/error_codes.h"
#include "src/voice_transcription/voice_transcription.h"
#include "tests/bound.h"
#include "tests/voice_transcription/test_support.h"

namespace ov::voice {
namespace {

namespace fs = std::filesystem;
using vtest::TempDir;

const fs::path kModel = "offline-asr/ggml-tiny-q5_1.bin";

class EngineCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shipped_ =
        new std::vector<std::uint8_t>(vtest::read_file(vtest::shipped_resource_dir() / kModel));
  }
  static void TearDownTestSuite() {
    delete shipped_;
    shipped_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(shipped_->empty()) << "no model at " << vtest::shipped_resource_dir() / kModel;
    fs::create_directories(dir_ / "offline-asr");
  }

  // The resource folder holds `model` as the model file.
  void install(const std::vector<std::uint8_t>& model) {
    vtest::write_file(dir_ / kModel.string(), model);
  }

  Result<EngineRef> load(const EngineExpectation& expect = EngineExpectation::built_in()) {
    return load_voice_engine(dir_.path(), expect);
  }

  static std::vector<std::uint8_t>* shipped_;
  TempDir dir_;
};
std::vector<std::uint8_t>* EngineCheck::shipped_ = nullptr;

TEST_F(EngineCheck, LoadsTheShippedModel) {
  install(*shipped_);
  Result<EngineRef> engine = load();
  ASSERT_TRUE(engine.ok()) << engine.error();
  ASSERT_NE(engine.value(), nullptr);
  EXPECT_NE(engine.value()->context(), nullptr);
}

TEST_F(EngineCheck, RefusesAModelOfAnotherSizeOrContent) {
  struct Damage {
    const char* name;
    std::vector<std::uint8_t> model;
  };
  std::vector<std::uint8_t> shorter(shipped_->begin(), shipped_->end() - 1);
  std::vector<std::uint8_t> longer = *shipped_;
  longer.push_back(0);
  std::vector<std::uint8_t> changed = *shipped_;
  changed[changed.size() / 2] ^= 0x01;
  for (const Damage& d : {Damage{"one byte short", shorter}, Damage{"one byte longer", longer},
                          Damage{"one byte changed", changed}, Damage{"empty", {}}}) {
    install(d.model);
    Result<EngineRef> engine = load();
    ASSERT_FALSE(engine.ok()) << d.name;
    EXPECT_EQ(engine.error(), kModelInvalid) << d.name;
  }
}

TEST_F(EngineCheck, MissingModelOrFolder) {
  EXPECT_EQ(load().error(), kModelMissing);                           // no file
  EXPECT_EQ(load_voice_engine(std::nullopt).error(), kModelMissing);  // folder unresolvable
  fs::create_directories(dir_ / kModel.string());  // a folder where the file should be
  EXPECT_EQ(load().error(), kModelInvalid);
}

TEST_F(EngineCheck, RefusesAnotherRuntimeBuild) {
  install(*shipped_);
  EngineExpectation expect = EngineExpectation::built_in();
  for (std::string other : {std::string("orvella-whisper-runtime:") + std::string(40, '0'),
                            expect.runtime_id + " ", std::string()}) {
    EngineExpectation e = expect;
    e.runtime_id = other;
    EXPECT_EQ(load(e).error(), kRuntimeInvalid) << other;
  }
}

TEST_F(EngineCheck, ExpectedSizeMustBeEightDigits) {
  install(*shipped_);
  EngineExpectation expect = EngineExpectation::built_in();
  ASSERT_EQ(expect.model_size.size(), 8u);
  ASSERT_EQ(expect.model_sha256.size(), 64u);
  for (std::string size :
       {expect.model_size.substr(1), "0" + expect.model_size, expect.model_size.substr(0, 7) + "x",
        std::string(" ") + expect.model_size.substr(1)}) {
    EngineExpectation e = expect;
    e.model_size = size;
    EXPECT_EQ(load(e).error(), kModelInvalid) << size;
  }
}

// A file that passes the size and digest check but is no model: whisper.cpp
// cannot load it.
TEST_F(EngineCheck, AFileWhisperCannotLoadIsUnavailable) {
  std::vector<std::uint8_t> junk(4096, 0x42);
  install(junk);
  EngineExpectation e = EngineExpectation::built_in();
  e.model_size = "00004096";
  // sha256 of 4096 bytes of 0x42
  TempDir tmp;
  vtest::write_file(tmp / "junk", junk);
  ASSERT_TRUE(vtest::run_in(tmp.path(), "sha256sum junk | cut -c1-64 > digest"));
  std::vector<std::uint8_t> digest = vtest::read_file(tmp / "digest");
  e.model_sha256.assign(digest.begin(), digest.begin() + 64);
  EXPECT_EQ(load(e).error(), kModelUnavailable);
}

// ---- The engine cell of the managed state -------------------------------------

TEST_F(EngineCheck, StateKeepsAFailedCheckForTheLifeOfTheProcess) {
  VoiceTranscriptionState state(dir_.path());
  Result<Json> status = voice_transcription_status(state);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value().dump(),
            R"({"available":false,"on_device":false,"requires_microphone":false})");
  EXPECT_EQ(voice_transcription_begin(state).error(), kModelMissing);

  install(*shipped_);  // restoring the file does not help until restart
  EXPECT_EQ(voice_transcription_begin(state).error(), kModelMissing);
  EXPECT_FALSE(voice_transcription_status(state).value()["available"].get<bool>());

  VoiceTranscriptionState restarted(dir_.path());
  EXPECT_EQ(voice_transcription_status(restarted).value().dump(),
            R"({"available":true,"on_device":true,"requires_microphone":false})");
}

TEST_F(EngineCheck, BeginReportsTheEnginesCode) {
  install(std::vector<std::uint8_t>(shipped_->begin(), shipped_->end() - 1));
  VoiceTranscriptionState state(dir_.path());
  EXPECT_EQ(voice_transcription_begin(state).error(), kModelInvalid);
  EXPECT_FALSE(state.has_active_session());
}

TEST_F(EngineCheck, ConcurrentFirstCallsRunTheCheckOnce) {
  install(*shipped_);
  std::atomic<int> resolved{0};
  VoiceTranscriptionState state([&]() -> std::optional<fs::path> {
    ++resolved;
    return dir_.path();
  });
  std::vector<std::thread> callers;
  std::atomic<int> available{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (voice_transcription_status(state).value()["available"].get<bool>()) ++available;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(resolved.load(), 1);
  EXPECT_EQ(available.load(), 4);
}

// The page's first status and begin wait for the check off their own thread:
// the check runs once on a blocking thread while the callers go on, and the
// waiting commands run afterwards, in the order they came, on the thread the
// delivery hands them to; later callers run at once.
TEST_F(EngineCheck, CallersWaitForTheCheckOffTheirThreadAndRunInTheirOrder) {
  install(*shipped_);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int resolved = 0;
  std::thread::id checked_on;
  VoiceTranscriptionState state([&]() -> std::optional<fs::path> {
    std::unique_lock lock(mutex);
    ++resolved;
    checked_on = std::this_thread::get_id();
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return dir_.path();
  });
  TaskRuntime tasks(TaskRuntime::Options{.workers = 1});

  // What the shell's main thread would run, queued here to be run by hand.
  std::vector<std::function<void()>> delivered;
  std::mutex delivered_mutex;
  auto deliver = [&](std::function<void()> work) {
    std::lock_guard lock(delivered_mutex);
    delivered.push_back(std::move(work));
  };
  std::vector<std::string> ran;
  after_engine_check(state, tasks, deliver,
                     [&] { ran.push_back(voice_transcription_status(state).value().dump()); });
  after_engine_check(state, tasks, deliver, [&] {
    auto begun = voice_transcription_begin(state);
    ran.push_back(begun.ok() ? "begun" : begun.error());
  });
  after_engine_check(state, tasks, deliver, [&] {
    auto again = voice_transcription_begin(state);
    ran.push_back(again.ok() ? "begun" : again.error());
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::bound(std::chrono::seconds(60)),
                                 [&] { return resolved == 1; }));
    EXPECT_NE(checked_on, std::this_thread::get_id());
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(ran.empty()) << "ran before the check ended";

  for (const auto deadline =
           std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(60));
       std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard lock(delivered_mutex);
      if (!delivered.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(delivered_mutex);
    work.swap(delivered);
  }
  ASSERT_EQ(work.size(), 1u);
  EXPECT_TRUE(ran.empty());
  work[0]();
  EXPECT_EQ(ran, (std::vector<std::string>{
                     R"({"available":true,"on_device":true,"requires_microphone":false})", "begun",
                     kBusy}));

  // Once the queue has run, a caller runs at once, on its own thread.
  bool now = false;
  after_engine_check(state, tasks, deliver, [&] { now = true; });
  EXPECT_TRUE(now);
  EXPECT_EQ(resolved, 1);
  tasks.shutdown();
  std::lock_guard lock(delivered_mutex);
  EXPECT_TRUE(delivered.empty());
}

// A state whose check has already run (by a direct call) lets the first
// waiting caller run at once.
TEST_F(EngineCheck, AfterADirectCheckNobodyWaits) {
  VoiceTranscriptionState state(dir_.path());
  EXPECT_EQ(voice_transcription_begin(state).error(), kModelMissing);
  TaskRuntime tasks(TaskRuntime::Options{.workers = 1});
  bool ran = false;
  after_engine_check(
      state, tasks, [](std::function<void()>) { FAIL() << "nothing to deliver"; },
      [&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ov::voice
