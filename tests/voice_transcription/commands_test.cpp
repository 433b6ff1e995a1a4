// The five commands and their session rules, over the model this build ships
// and clips made at run time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/common/task_runtime.h"
#include "platform/random.h"
#include "speech/transcribe.h"
#include "src/voice_transcription/error_codes.h"
#include "src/voice_transcription/voice_transcription.h"
#include "tests/bound.h"
#include "tests/voice_transcription/test_support.h"

namespace ov::voice {
namespace {

using vtest::TempDir;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t value = 0x5a) {
  return std::vector<std::uint8_t>(n, value);
}

int nice_of_thread(pid_t tid) {
  errno = 0;
  const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  EXPECT_FALSE(value == -1 && errno != 0) << "thread " << tid << " is gone";
  return value;
}

// A /proc file's text; empty when it is gone (a thread that ended meanwhile:
// its files then fail to read, which a stream would throw for).
std::string read_proc(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[1024];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return n < 0 ? std::string() : text;
}

// This process's threads named `name`, with their nice values, from /proc.
std::map<pid_t, int> threads_named(const std::string& name) {
  std::map<pid_t, int> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (read_proc(task.path() / "comm") != name + "\n") continue;
    // stat: "tid (comm) state ..."; nice is the 19th field, the 17th after
    // the closing parenthesis.
    const std::string stat = read_proc(task.path() / "stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string field;
    for (int i = 0; i < 17 && fields >> field;) ++i;
    if (!fields) continue;
    out[static_cast<pid_t>(std::stol(task.path().filename().string()))] = std::stoi(field);
  }
  return out;
}

// Waits until no thread of this process is named `name`; false after the
// tests' bound of 10 s.
bool no_threads_named(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + test::bound(std::chrono::seconds(10));
  while (!threads_named(name).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class FailingRandom final : public platform::RandomSource {
 public:
  platform::RandomStatus fill(std::span<std::uint8_t>) override {
    return platform::random_failure(ENOSYS);
  }
};

// One state for the suite: the model is checked and loaded once, as in the
// client. Every test leaves it without a session.
class VoiceCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new VoiceTranscriptionState(vtest::shipped_resource_dir());
    clips_ = new TempDir();
    const bool made =
        vtest::run_in(clips_->path(),
                      "espeak-ng -w speech.wav 'hello world, this is a short voice message' && "
                      "ffmpeg -y -i speech.wav -ar 48000 -ac 2 -c:a aac speech.m4a && "
                      "sox -n -r 16000 -c 1 long.wav synth 20 sine 300");
    ASSERT_TRUE(made) << "espeak-ng, ffmpeg and sox are needed";
  }
  static void TearDownTestSuite() {
    delete state_;
    delete clips_;
    state_ = nullptr;
    clips_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(voice_transcription_status(*state_).value()["available"].get<bool>())
        << "the shipped model did not load from " << vtest::shipped_resource_dir();
  }
  void TearDown() override {
    state_->job_observer = {};
    for (const std::string& id : begun_) (void)voice_transcription_cancel(*state_, id);
    EXPECT_FALSE(state_->has_active_session());
    EXPECT_FALSE(state_->has_running_session());
  }

  std::string begin() {
    Result<Json> r = voice_transcription_begin(*state_);
    EXPECT_TRUE(r.ok()) << r.error();
    if (!r.ok()) return {};
    std::string id = r.value()["session_id"].get<std::string>();
    begun_.push_back(id);
    return id;
  }

  Result<Json> append(const std::string& id, const std::string& data) {
    return voice_transcription_append(*state_, id, data);
  }

  // Stages `clip` in 196,608-byte chunks, as the page does.
  void stage(const std::string& id, const std::vector<std::uint8_t>& clip) {
    for (std::size_t at = 0; at < clip.size(); at += kMaxChunkBytes) {
      const std::size_t n = std::min(kMaxChunkBytes, clip.size() - at);
      std::vector<std::uint8_t> piece(clip.begin() + static_cast<std::ptrdiff_t>(at),
                                      clip.begin() + static_cast<std::ptrdiff_t>(at + n));
      ASSERT_TRUE(append(id, base64(piece)).ok());
    }
  }

  std::vector<std::uint8_t> clip(const char* name) { return vtest::read_file(*clips_ / name); }

  static VoiceTranscriptionState* state_;
  static TempDir* clips_;
  std::vector<std::string> begun_;
};
VoiceTranscriptionState* VoiceCommands::state_ = nullptr;
TempDir* VoiceCommands::clips_ = nullptr;

TEST_F(VoiceCommands, StatusIsAvailableOnDevice) {
  EXPECT_EQ(voice_transcription_status(*state_).value().dump(),
            R"({"available":true,"on_device":true,"requires_microphone":false})");
}

TEST_F(VoiceCommands, BeginGivesA32DigitIdAndOneSessionAtATime) {
  const std::string first = begin();
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(voice_transcription_begin(*state_).error(), kBusy);
  EXPECT_TRUE(voice_transcription_cancel(*state_, first).value().is_null());
  const std::string second = begin();
  EXPECT_NE(second, first);
}

TEST_F(VoiceCommands, BeginWithoutRandomnessCreatesNoSession) {
  FailingRandom failing;
  platform::RandomSource* previous = platform::set_random_source_for_testing(&failing);
  Result<Json> r = voice_transcription_begin(*state_);
  platform::set_random_source_for_testing(previous);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kSessionInvalid);
  EXPECT_FALSE(state_->has_active_session());
  begin();  // works again with the OS generator
}

// Size and Base64 come before the session check; the staged total only
// counts for the right session. A refused chunk changes nothing.
TEST_F(VoiceCommands, AppendChecksInOrder) {
  const std::string id = begin();
  ASSERT_TRUE(append(id, base64(bytes_of(10))).ok());

  struct Case {
    const char* name;
    std::string data;
    const char* code_for_session;  // nullptr: accepted
    const char* code_for_other_id;
  };
  const std::string largest = base64(bytes_of(kMaxChunkBytes));
  ASSERT_EQ(largest.size(), 262'144u);
  const Case cases[] = {
      {"largest chunk", largest, nullptr, kSessionInvalid},
      {"one byte", base64(bytes_of(1)), nullptr, kSessionInvalid},
      {"one byte over the chunk limit", base64(bytes_of(kMaxChunkBytes + 1)), kSizeInvalid,
       kSizeInvalid},
      {"longest text, decoded (valid, too many bytes)", std::string(262'148, 'A'), kSizeInvalid,
       kSizeInvalid},
      {"longest text, decoded (not Base64)", std::string(262'148, '*'), kAudioCorrupt,
       kAudioCorrupt},
      {"one character over, not decoded", std::string(262'149, '*'), kSizeInvalid, kSizeInvalid},
      {"empty", "", kSizeInvalid, kSizeInvalid},
      {"padding missing", "QQ", kAudioCorrupt, kAudioCorrupt},
      {"trailing bits set", "QR==", kAudioCorrupt, kAudioCorrupt},
      {"white space", "QUJD\n", kAudioCorrupt, kAudioCorrupt},
      // Bytes above 0x7F are no alphabet characters ("ÿÿ" is C3 BF C3 BF).
      {"a byte above 0x7F", "AAA\x80", kAudioCorrupt, kAudioCorrupt},
      {"non-ASCII letters", "\xc3\xbf\xc3\xbf", kAudioCorrupt, kAudioCorrupt},
  };
  for (const Case& c : cases) {
    const std::size_t before = state_->staged_size();
    Result<Json> r = append(id, c.data);
    if (c.code_for_session == nullptr) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_TRUE(r.value().is_null());
      EXPECT_GT(state_->staged_size(), before) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.code_for_session) << c.name;
      EXPECT_EQ(state_->staged_size(), before) << c.name;
    }
    Result<Json> other = append(std::string(32, '0'), c.data);
    ASSERT_FALSE(other.ok()) << c.name;
    EXPECT_EQ(other.error(), c.code_for_other_id) << c.name;
  }
  // Ids match byte for byte.
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (upper != id) {
    EXPECT_EQ(append(upper, "QQ==").error(), kSessionInvalid);
  }
  EXPECT_EQ(append(id + " ", "QQ==").error(), kSessionInvalid);
}

TEST_F(VoiceCommands, StagedTotalStopsAt32MiB) {
  const std::string id = begin();
  const std::string full = base64(bytes_of(kMaxChunkBytes));
  for (int i = 0; i < 170; ++i) ASSERT_TRUE(append(id, full).ok()) << i;
  const std::size_t staged = 170 * kMaxChunkBytes;
  ASSERT_EQ(state_->staged_size(), staged);
  const std::size_t room = kMaxStagedBytes - staged;  // 131,072

  EXPECT_EQ(append(id, base64(bytes_of(room + 1))).error(), kSizeInvalid);
  EXPECT_EQ(append(std::string(32, 'f'), base64(bytes_of(room + 1))).error(), kSessionInvalid);
  EXPECT_EQ(state_->staged_size(), staged);
  ASSERT_TRUE(append(id, base64(bytes_of(room))).ok());  // smaller ones still fit
  EXPECT_EQ(state_->staged_size(), kMaxStagedBytes);
  EXPECT_EQ(append(id, base64(bytes_of(1))).error(), kSizeInvalid);
}

TEST_F(VoiceCommands, FinishRules) {
  // Another id: refused, the session stays.
  const std::string id = begin();
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, std::string(32, '1')).error(),
            kSessionInvalid);
  EXPECT_TRUE(state_->has_active_session());

  // Nothing staged: refused, and the session is gone.
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, id).error(), kSizeInvalid);
  EXPECT_FALSE(state_->has_active_session());
  EXPECT_EQ(append(id, "QQ==").error(), kSessionInvalid);
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, id).error(), kSessionInvalid);

  // A job failure ends the session too.
  const std::string second = begin();
  ASSERT_TRUE(append(second, base64(bytes_of(1000, 0x00))).ok());
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, second).error(), kAudioFormatUnsupported);
  EXPECT_FALSE(state_->has_running_session());
  EXPECT_EQ(append(second, "QQ==").error(), kSessionInvalid);
}

TEST_F(VoiceCommands, CancelAnswersNullAndEndsTheActiveSession) {
  EXPECT_TRUE(voice_transcription_cancel(*state_, "unknown").value().is_null());
  const std::string id = begin();
  ASSERT_TRUE(append(id, "QUJD").ok());
  EXPECT_TRUE(voice_transcription_cancel(*state_, id).value().is_null());
  EXPECT_TRUE(voice_transcription_cancel(*state_, id).value().is_null());
  EXPECT_FALSE(state_->has_active_session());
  EXPECT_EQ(append(id, "QUJD").error(), kSessionInvalid);
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, id).error(), kSessionInvalid);
}

// While the job decodes, the session is running: begin is refused, and a
// cancel ends the job at its next packet.
TEST_F(VoiceCommands, CancelWhileDecoding) {
  const std::string id = begin();
  stage(id, clip("long.wav"));
  const char* begin_meanwhile = nullptr;
  std::size_t packets = 0;
  state_->job_observer.on_packet = [&](std::size_t index) {
    packets = index + 1;
    if (index != 1) return;
    Result<Json> again = voice_transcription_begin(*state_);
    begin_meanwhile = again.ok() ? "accepted" : (again.error() == kBusy ? kBusy : "other");
    EXPECT_TRUE(state_->has_running_session());
    EXPECT_FALSE(state_->has_active_session());
    (void)voice_transcription_cancel(*state_, id);
  };
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, id).error(), kCancelled);
  EXPECT_STREQ(begin_meanwhile, kBusy);
  EXPECT_EQ(packets, 2u);
  EXPECT_FALSE(state_->has_running_session());
  begin();  // the lane is free again
}

// A cancel that arrives while whisper.cpp runs aborts it; the answer is
// CANCELLED whatever the runtime still returned.
TEST_F(VoiceCommands, CancelWhileTranscribing) {
  const std::string id = begin();
  stage(id, clip("speech.wav"));
  std::thread canceller;
  state_->job_observer.on_transcribe = [&] {
    canceller = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)voice_transcription_cancel(*state_, id);
    });
  };
  EXPECT_EQ(voice_transcription_finish_blocking(*state_, id).error(), kCancelled);
  ASSERT_TRUE(canceller.joinable());
  canceller.join();
  EXPECT_FALSE(state_->has_running_session());
}

// The speech runtime runs on a thread below the caller's priority, and so do
// the computing threads it starts; all of them end with the clip, and the
// calling thread keeps its own priority.
TEST_F(VoiceCommands, TranscriptionRunsBelowTheCallersPriority) {
  const std::string kName = "ov-transcribe";
  ASSERT_TRUE(no_threads_named(kName));
  const int caller = nice_of_thread(gettid());
  const std::string id = begin();
  stage(id, clip("long.wav"));

  std::atomic<int> runner{0};
  std::atomic<bool> finished{false};
  std::map<pid_t, int> seen;
  std::thread sampler;
  state_->job_observer.on_transcribe = [&] {
    runner = nice_of_thread(gettid());
    sampler = std::thread([&] {
      while (!finished.load()) {
        for (const auto& [tid, nice] : threads_named(kName)) seen.emplace(tid, nice);
        // The computing threads live as long as the clip's run; a sampler
        // that read /proc without a pause would take the processor from the
        // run it watches, which runs below its priority.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  };
  const pid_t caller_tid = gettid();
  Result<Json> r = voice_transcription_finish_blocking(*state_, id);
  finished = true;
  ASSERT_TRUE(sampler.joinable());
  sampler.join();
  EXPECT_TRUE(r.ok() || r.error() == kNoMatch) << r.error();

  EXPECT_TRUE(runner > caller || runner == 19) << runner << " against " << caller;
  EXPECT_EQ(nice_of_thread(caller_tid), caller);
  ASSERT_FALSE(seen.empty());
  if (speech::transcription_threads() > 1) {
    EXPECT_GE(seen.size(), 2u) << "no computing threads";
  }
  for (const auto& [tid, nice] : seen) EXPECT_EQ(nice, runner.load()) << "thread " << tid;
  EXPECT_TRUE(no_threads_named(kName)) << "computing threads outlived the clip";
}

// The whole road: 48 kHz stereo AAC in chunks, decoded, resampled,
// transcribed. With the stand-in model the transcript is whatever random
// weights make of it, so only its form is checked.
TEST_F(VoiceCommands, FinishTranscribesAClip) {
  const std::string id = begin();
  stage(id, clip("speech.m4a"));
  Result<Json> r = voice_transcription_finish_blocking(*state_, id);
  if (!r.ok()) {
    EXPECT_EQ(r.error(), kNoMatch);
  } else {
    const Json& answer = r.value();
    ASSERT_TRUE(answer.is_object());
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "language", "on_device"}));
    ASSERT_TRUE(answer["text"].is_string());
    const std::string text = answer["text"].get<std::string>();
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.front(), ' ');
    EXPECT_NE(text.back(), ' ');
    EXPECT_TRUE(answer["language"].is_null() ||
                (answer["language"].is_string() && !answer["language"].get<std::string>().empty()));
    EXPECT_EQ(answer["on_device"], true);
  }
  EXPECT_FALSE(state_->has_running_session());
  EXPECT_EQ(append(id, "QQ==").error(), kSessionInvalid);
}

// The asynchronous form: checks on the calling worker, the job on a blocking
// thread, the answer on a worker.
TEST_F(VoiceCommands, AsyncFinishAnswersFromTheTaskRuntime) {
  TaskRuntime tasks;
  const std::string id = begin();
  stage(id, clip("long.wav"));
  std::promise<Result<Json>> answered;
  std::atomic<bool> saw_running{false};
  state_->job_observer.on_packet = [&](std::size_t index) {
    if (index == 0) saw_running = state_->has_running_session();
    if (index == 3) (void)voice_transcription_cancel(*state_, id);
  };
  ASSERT_TRUE(tasks.spawn([&] {
    voice_transcription_finish(
        *state_, id, [&](Result<Json> r) { answered.set_value(std::move(r)); }, tasks);
  }));
  Result<Json> r = answered.get_future().get();
  EXPECT_EQ(r.error(), kCancelled);
  EXPECT_TRUE(saw_running.load());
  tasks.shutdown();
}

TEST_F(VoiceCommands, AsyncFinishRefusalsAnswerAtOnce) {
  TaskRuntime tasks;
  std::optional<Result<Json>> answer;
  voice_transcription_finish(
      *state_, "nope", [&](Result<Json> r) { answer = std::move(r); }, tasks);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), kSessionInvalid);
}

// A runtime that can no longer run the job: NATIVE_ERROR, and the session
// does not stay behind as running.
TEST_F(VoiceCommands, AsyncFinishOnAStoppedRuntimeIsANativeError) {
  TaskRuntime tasks;
  tasks.shutdown();
  const std::string id = begin();
  stage(id, clip("speech.wav"));
  std::optional<Result<Json>> answer;
  voice_transcription_finish(
      *state_, id, [&](Result<Json> r) { answer = std::move(r); }, tasks);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), kNativeError);
  EXPECT_FALSE(state_->has_running_session());
}

}  // namespace
}  // namespace ov::voice
