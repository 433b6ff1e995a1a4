// whisper.cpp's and ggml's logging through the speech runtime: silent on the
// standard error stream while things work, warnings and errors kept, a report
// when a model fails to load, and the live debug setting.
#include "speech/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "speech/speech.h"
#include "speech_runtime_expected.h"

namespace {

namespace fs = std::filesystem;
namespace slog = ov::speech::log;

// Everything written to file descriptor 2 between construction and text(),
// whoever writes it (whisper.cpp's own handler writes there directly).
class StderrCapture {
 public:
  StderrCapture() {
    path_ = fs::temp_directory_path() / ("ov-speech-stderr-" + std::to_string(::getpid()));
    std::fflush(stderr);
    saved_ = ::dup(2);
    std::FILE* f = std::fopen(path_.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~StderrCapture() {
    restore();
    fs::remove(path_);
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

// Collects what the routing writes, instead of the standard error stream.
struct Collected {
  std::string text;
  static void write(std::string_view t, void* user) {
    static_cast<Collected*>(user)->text.append(t);
  }
};

// Restores the process-wide routing settings after each test.
class SpeechLog : public ::testing::Test {
 protected:
  // The live level starts off whatever OV_SPEECH_LOG says in this shell.
  void SetUp() override {
    slog::install();
    slog::set_live_level(slog::Level::kOff);
  }
  void TearDown() override {
    slog::set_writer(nullptr, nullptr);
    slog::set_live_level(slog::Level::kOff);
  }
};

std::vector<float> tone(double seconds) {
  std::vector<float> s(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(0.2 * std::sin(2.0 * 3.14159265358979 * 180.0 * i / 16000.0));
  }
  return s;
}

int transcribe(asr_context* ctx, const std::vector<float>& s, const char* language) {
  char* text = nullptr;
  char* lang = nullptr;
  const int rc = asr_context_transcribe(ctx, s.data(), static_cast<int32_t>(s.size()), 2, language,
                                        &text, &lang);
  asr_string_free(text);
  asr_string_free(lang);
  return rc;
}

TEST(SpeechLogSetting, NamesOfTheLiveLevels) {
  const struct {
    const char* setting;
    slog::Level level;
  } cases[] = {
      {nullptr, slog::Level::kOff},    {"", slog::Level::kOff},
      {"off", slog::Level::kOff},      {"loud", slog::Level::kOff},
      {"debug", slog::Level::kDebug},  {"DEBUG", slog::Level::kDebug},
      {"info", slog::Level::kInfo},    {"warn", slog::Level::kWarn},
      {"Warning", slog::Level::kWarn}, {"error", slog::Level::kError},
      {"errors", slog::Level::kOff},   {"debug ", slog::Level::kOff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slog::parse_level(c.setting), c.level) << (c.setting ? c.setting : "(null)");
  }
}

TEST_F(SpeechLog, NormalRunsWriteNothingToStderrButKeepWarningsAndErrors) {
  const std::uint64_t since = slog::mark();
  StderrCapture capture;
  asr_context* ctx = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH);
  ASSERT_NE(ctx, nullptr);
  // A language whisper.cpp does not know is an error line in whisper.cpp and
  // an ordinary run for us (it falls back to detection).
  EXPECT_EQ(transcribe(ctx, tone(1.0), "zz"), 0);
  // Under 100 ms whisper.cpp warns that the input is too short.
  const int rc = transcribe(ctx, tone(0.05), "en");
  EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  asr_context_free(ctx);
  EXPECT_EQ(capture.text(), "");

  const std::vector<std::string> kept = slog::kept_lines();
  ASSERT_FALSE(kept.empty());
  bool language_error = false, short_warning = false;
  for (const std::string& line : kept) {
    if (line.find("unknown language 'zz'") != std::string::npos) language_error = true;
    if (line.find("input is too short") != std::string::npos) short_warning = true;
    EXPECT_LE(line.size(), slog::kMaxLineBytes);
    EXPECT_EQ(line.find("loading model"), std::string::npos) << "info lines are not kept";
  }
  EXPECT_TRUE(language_error);
  EXPECT_TRUE(short_warning);
  EXPECT_GE(slog::mark(), since + 2);
}

TEST_F(SpeechLog, FailedModelLoadReportsWhisperErrorsOnStderr) {
  // The real model's first megabyte with its magic number changed: whisper.cpp
  // refuses the header. (A file cut inside the tensors would do too, but
  // whisper.cpp leaks its half-built context on that path; the client never
  // gets there, as the model is checked by size and digest before it loads.)
  const fs::path cut =
      fs::temp_directory_path() / ("ov-speech-bad-model-" + std::to_string(::getpid()) + ".bin");
  {
    std::ifstream in(OV_SPEECH_MODEL_BUILD_PATH, std::ios::binary);
    std::vector<char> head(1 << 20);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head[0] = static_cast<char>(head[0] ^ 0x5A);
    std::ofstream out(cut, std::ios::binary);
    out.write(head.data(), in.gcount());
  }
  StderrCapture capture;
  EXPECT_EQ(asr_context_create(cut.c_str()), nullptr);
  const std::string err = capture.text();
  fs::remove(cut);
  EXPECT_EQ(err.rfind("speech runtime: the speech model did not load\n", 0), 0u) << err;
  EXPECT_NE(err.find("  whisper_"), std::string::npos) << err;  // whisper.cpp's own error lines
  EXPECT_EQ(err.find("loading model from"), std::string::npos) << err;  // no info lines
}

TEST_F(SpeechLog, LiveLevelWritesAsTheLinesComeWithTimingsAtInfo) {
  asr_context* ctx = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH);
  ASSERT_NE(ctx, nullptr);
  Collected got;
  slog::set_writer(&Collected::write, &got);

  slog::set_live_level(slog::Level::kInfo);
  EXPECT_EQ(transcribe(ctx, tone(1.0), "en"), 0);
  EXPECT_NE(got.text.find("whisper_print_timings:"), std::string::npos) << got.text;
  EXPECT_NE(got.text.find("fallbacks ="), std::string::npos) << got.text;

  got.text.clear();
  slog::set_live_level(slog::Level::kError);
  EXPECT_EQ(transcribe(ctx, tone(1.0), "zz"), 0);
  EXPECT_NE(got.text.find("unknown language 'zz'"), std::string::npos) << got.text;
  EXPECT_EQ(got.text.find("whisper_print_timings"), std::string::npos) << got.text;

  got.text.clear();
  slog::set_live_level(slog::Level::kOff);
  EXPECT_EQ(transcribe(ctx, tone(1.0), "zz"), 0);
  asr_context_free(ctx);
  EXPECT_EQ(got.text, "");
}

}  // namespace
