// Speech contexts over the real whisper.cpp with the model this build ships
// (the stand-in model unless the build was given a real one): loading, the
// argument rules of the transcription, a full run with its segments, and
// cancellation.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "speech/speech.h"
#include "speech/transcribe.h"
#include "speech_model_expected.h"
#include "speech_runtime_expected.h"
#include "tests/bound.h"

namespace {

// Two computing threads keep the runs cheap on a busy machine.
constexpr int32_t kThreads = 2;

// Something voice-like: a 140 Hz harmonic tone with syllable-rate loudness
// changes and short pauses, at 16 kHz.
std::vector<float> voice_like(double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double syllable = std::max(0.0, std::sin(2.0 * std::numbers::pi * 4.0 * t));
    const double pause = std::fmod(t, 1.0) < 0.8 ? 1.0 : 0.0;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * std::numbers::pi * 140.0 * h * t) / h;
    s[i] = static_cast<float>(0.2 * v * syllable * pause);
  }
  return s;
}

struct Strings {
  char* text = nullptr;
  char* language = nullptr;
  char* json = nullptr;
  ~Strings() {
    asr_string_free(text);
    asr_string_free(language);
    asr_string_free(json);
  }
};

class SpeechContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ctx_ = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH); }
  static void TearDownTestSuite() {
    asr_context_free(ctx_);
    ctx_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(ctx_, nullptr) << "model did not load: " << OV_SPEECH_MODEL_BUILD_PATH;
    asr_context_reset_abort(ctx_);
  }
  static asr_context* ctx_;
};
asr_context* SpeechContext::ctx_ = nullptr;

TEST(SpeechRuntime, IdentityIsTheExpectedOne) {
  const std::string id = asr_runtime_id();
  EXPECT_EQ(id, OV_ASR_EXPECTED_RUNTIME_ID);
  const std::string prefix = "orvella-whisper-runtime:";
  ASSERT_EQ(id.size(), prefix.size() + 40);
  EXPECT_EQ(id.substr(0, prefix.size()), prefix);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
  EXPECT_EQ(asr_runtime_id(), asr_runtime_id());  // static
}

TEST(SpeechRuntime, ShippedModelMatchesTheExpectedSizeAndDigest) {
  const std::string size = OV_SPEECH_MODEL_EXPECTED_SIZE;
  ASSERT_EQ(size.size(), 8u);
  EXPECT_EQ(std::filesystem::file_size(OV_SPEECH_MODEL_BUILD_PATH), std::stoull(size));

  std::ifstream in(OV_SPEECH_MODEL_BUILD_PATH, std::ios::binary);
  ASSERT_TRUE(in);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex(md, EVP_sha256(), nullptr), 1);
  std::vector<char> buf(1 << 17);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  EXPECT_EQ(hex, OV_SPEECH_MODEL_EXPECTED_SHA256);
  EXPECT_EQ(std::string(OV_SPEECH_MODEL_RESOURCE_PATH), "offline-asr/ggml-tiny-q5_1.bin");
}

TEST(SpeechRuntime, CreateRefusesWhatIsNoModel) {
  EXPECT_EQ(asr_context_create(nullptr), nullptr);
  EXPECT_EQ(asr_context_create(""), nullptr);
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_EQ(asr_context_create((dir / "ov-speech-no-such-model.bin").c_str()), nullptr);
  const auto junk = dir / ("ov-speech-junk-" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream out(junk, std::ios::binary);
    out << "ggml but not really a model file";
  }
  EXPECT_EQ(asr_context_create(junk.c_str()), nullptr);
  std::filesystem::remove(junk);
  // Null handles are allowed where the interface says so.
  asr_context_free(nullptr);
  asr_context_cancel(nullptr);
  asr_context_reset_abort(nullptr);
  asr_string_free(nullptr);
}

TEST_F(SpeechContext, RefusesBadArgumentsAndClearsTheOutputs) {
  const std::vector<float> s(16000, 0.0f);
  Strings out;
  out.text = reinterpret_cast<char*>(1);  // must be overwritten with null, not freed
  out.language = reinterpret_cast<char*>(1);
  const int threads = kThreads;
  EXPECT_EQ(asr_context_transcribe(ctx_, s.data(), 0, threads, nullptr, &out.text, &out.language),
            -1);
  EXPECT_EQ(out.text, nullptr);
  EXPECT_EQ(out.language, nullptr);
  EXPECT_EQ(asr_context_transcribe(ctx_, s.data(), -1, threads, nullptr, &out.text, nullptr), -1);
  EXPECT_EQ(asr_context_transcribe(ctx_, nullptr, 16000, threads, nullptr, &out.text, nullptr), -1);
  EXPECT_EQ(asr_context_transcribe(nullptr, s.data(), 16000, threads, nullptr, &out.text, nullptr),
            -1);
  EXPECT_EQ(asr_context_transcribe(ctx_, s.data(), 14400001, threads, nullptr, &out.text, nullptr),
            -1);
}

TEST_F(SpeechContext, LongestClipIsAccepted) {
  // 14,400,000 samples pass the argument check; with the abort flag already
  // set the call answers "aborted" before any work.
  const std::vector<float> s(14400000, 0.0f);
  asr_context_cancel(ctx_);
  Strings out;
  EXPECT_EQ(asr_context_transcribe(ctx_, s.data(), 14400000, 4, nullptr, &out.text, nullptr), 2);
  EXPECT_EQ(out.text, nullptr);
}

TEST_F(SpeechContext, TranscribesIntoWellFormedSegments) {
  const auto samples = voice_like(3.0);
  Strings out;
  const int rc =
      asr_transcribe_full(ctx_, samples.data(), static_cast<int32_t>(samples.size()), kThreads,
                          nullptr, nullptr, &out.text, &out.language, &out.json);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(out.text, nullptr);
  ASSERT_NE(out.language, nullptr);
  ASSERT_NE(out.json, nullptr);
  EXPECT_GT(std::string(out.text).size(), 0u);
  EXPECT_EQ(std::string(out.language), "en");  // the stand-in model always detects English
  std::printf("  text: %s\n", out.text);

  const auto doc = nlohmann::json::parse(out.json);
  ASSERT_TRUE(doc["segments"].is_array());
  ASSERT_FALSE(doc["segments"].empty());
  std::string joined;
  int64_t previous_start = 0;
  for (const auto& seg : doc["segments"]) {
    const int64_t start = seg["startMs"], end = seg["endMs"];
    EXPECT_LE(previous_start, start);
    EXPECT_LE(start, end);
    previous_start = start;
    EXPECT_TRUE(seg["final"].get<bool>());
    const auto& conf = seg["confidence"];
    EXPECT_TRUE(conf.is_null() || (conf.get<double>() >= 0.0 && conf.get<double>() <= 1.0));
    for (const auto& w : seg["words"]) {
      EXPECT_FALSE(w["text"].get<std::string>().empty());
      EXPECT_LT(w["startMs"].get<int64_t>(), w["endMs"].get<int64_t>());
    }
    joined += seg["text"].get<std::string>();
  }
  EXPECT_EQ(joined, out.text);
  const int attempts = doc["refinementCount"];
  const int replacements = doc["refinementReplacements"];
  EXPECT_GE(attempts, 0);
  EXPECT_LE(attempts, 2);
  EXPECT_LE(replacements, attempts);
  EXPECT_EQ(doc["confidenceSource"], "whisper_token_probability_geometric_mean");
  EXPECT_EQ(doc["confidenceCalibrated"], false);
  std::printf("  refinement: %d attempts, %d replacements\n", attempts, replacements);
}

TEST_F(SpeechContext, GivenLanguageIsNormalised) {
  const auto samples = voice_like(1.0);
  for (const char* language : {"EN", "zz"}) {  // upper case; a code whisper.cpp does not know
    Strings out;
    ASSERT_EQ(asr_context_transcribe(ctx_, samples.data(), static_cast<int32_t>(samples.size()),
                                     kThreads, language, &out.text, &out.language),
              0)
        << language;
    EXPECT_EQ(std::string(out.language), "en") << language;
  }
}

TEST_F(SpeechContext, CancelledBeforeTheRunAnswersAbortedUntilReset) {
  const auto samples = voice_like(1.0);
  asr_context_cancel(ctx_);
  Strings out;
  EXPECT_EQ(asr_context_transcribe(ctx_, samples.data(), static_cast<int32_t>(samples.size()),
                                   kThreads, nullptr, &out.text, &out.language),
            2);
  EXPECT_EQ(out.text, nullptr);
  EXPECT_EQ(out.language, nullptr);
}

// A 20 s transcription on its own thread; the constructor returns once the
// run is under way: it takes the context's mutex before anything that costs
// time, so a thread that has computed for 20 ms holds it.
class BackgroundRun {
 public:
  explicit BackgroundRun(asr_context* ctx) : samples_(voice_like(20.0)) {
    worker_ = std::thread([this, ctx] {
      Strings out;
      rc_ = asr_context_transcribe(ctx, samples_.data(), static_cast<int32_t>(samples_.size()),
                                   kThreads, "en", &out.text, nullptr);
    });
    clockid_t clock{};
    const bool has_clock = pthread_getcpuclockid(worker_.native_handle(), &clock) == 0;
    EXPECT_TRUE(has_clock);
    const auto computed = [&] {
      timespec t{};
      return has_clock && ::clock_gettime(clock, &t) == 0 &&
             (t.tv_sec > 0 || t.tv_nsec >= 20'000'000);
    };
    const auto deadline =
        std::chrono::steady_clock::now() + ov::test::bound(std::chrono::seconds(60));
    while (has_clock && rc_ == 99 && !computed() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rc_, 99) << "the run ended before it was seen computing";
    EXPECT_TRUE(computed());
  }
  // Waits for the run and gives its result code.
  int result() {
    worker_.join();
    return rc_;
  }

 private:
  std::vector<float> samples_;
  std::atomic<int> rc_{99};
  std::thread worker_;
};

TEST_F(SpeechContext, CancelDuringARunStopsItAndResetWaitsForIt) {
  BackgroundRun run(ctx_);
  asr_context_cancel(ctx_);  // returns at once, also while the run holds the mutex
  // Waits until the run has seen the flag and ended; only then is it cleared.
  asr_context_reset_abort(ctx_);
  EXPECT_EQ(run.result(), 2);

  // The flag is clear again: the next run completes.
  const auto short_clip = voice_like(1.0);
  Strings out;
  EXPECT_EQ(asr_context_transcribe(ctx_, short_clip.data(), static_cast<int32_t>(short_clip.size()),
                                   kThreads, "en", &out.text, nullptr),
            0);
}

TEST(SpeechRuntime, FreeStopsARunningTranscription) {
  asr_context* ctx = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH);
  ASSERT_NE(ctx, nullptr);
  BackgroundRun run(ctx);
  asr_context_free(ctx);  // asks the run to stop and waits for it
  EXPECT_EQ(run.result(), 2);
}

// The computing threads follow the processors the process may use (a
// taskset, a container's CPU set), not the machine's count: on two cores of
// eight, eight spinning threads would only wait for one another.
TEST(SpeechRuntime, ThreadsFollowTheProcessorsThisThreadMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(ov::speech::transcription_threads(), std::min(CPU_COUNT(&all), 4));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  int pinned = 0;
  // Affinity is per thread on Linux, and new threads inherit it: one thread
  // of its own, pinned to one processor, asks.
  std::thread one([&] {
    cpu_set_t single;
    CPU_ZERO(&single);
    CPU_SET(first, &single);
    if (sched_setaffinity(0, sizeof single, &single) == 0)
      pinned = ov::speech::transcription_threads();
  });
  one.join();
  EXPECT_EQ(pinned, 1);
}

}  // namespace
