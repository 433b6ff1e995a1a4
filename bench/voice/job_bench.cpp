// The voice transcription job end to end, on the clip a page would send: the
// same 30 s passage of speech as the speech runtime's benchmark, encoded as
// 48 kHz stereo AAC in M4A (what a recorder typically hands over).
//   - decoding alone (FFmpeg + our resampler to 16 kHz mono);
//   - decoding + transcription with the greedy pass only, 4 threads: the
//     figure to set against whisper-cli's run of the same clip
//     (ov_speech_bench);
//   - the job as the finish command runs it (with the refinement pass).
// Before the timed runs, a child process measures the peak memory of the job
// on a 10-minute clip (VmHWM over the baseline with the model loaded).
//
// Build with the release preset; the model is the one that ships in
// build/<preset>/bin/offline-asr.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/voice/clip.h"
#include "speech/transcribe.h"
#include "src/voice_transcription/audio_decoder.h"
#include "src/voice_transcription/engine.h"
#include "src/voice_transcription/job.h"

namespace fs = std::filesystem;
using namespace ov::voice;
using ov::Result;

namespace {

constexpr int32_t kThreads = 4;
constexpr int kTranscribeSecondsMeasured = 15;

struct Fixture {
  fs::path dir;
  StagedBytes clip30;   // 30 s, M4A/AAC 48 kHz stereo
  StagedBytes clip600;  // 598 s (just under 10 minutes: AAC priming adds a few samples), the same
  EngineRef engine;
};
Fixture* g = nullptr;

StagedBytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  return StagedBytes(bytes.begin(), bytes.end());
}

// The passage at 16 kHz, written as WAV and encoded by ffmpeg.
bool make_m4a(double seconds, const fs::path& out) {
  ov::bench::Clip clip = ov::bench::make_speech_clip(seconds, g->dir.string());
  const fs::path wav = g->dir / "source.wav";
  if (!ov::bench::write_wav(wav.string(), clip.pcm, 16000)) return false;
  const std::string command = "ffmpeg -v error -y -i '" + wav.string() +
                              "' -ar 48000 -ac 2 -c:a aac -b:a 96k '" + out.string() + "'";
  const bool ok = std::system(command.c_str()) == 0;
  fs::remove(wav);
  return ok;
}

long vm_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";  // VmHWM := VmRSS
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// In a child process (so the timed runs' allocations do not mix in): the
// peak resident memory of the job on the 10-minute clip, over the resident
// memory with the model loaded and the clip staged.
void report_peak_memory() {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    Result<EngineRef> engine = load_voice_engine(fs::path(OV_RESOURCE_DIR));
    if (!engine.ok()) {
      std::printf("peak memory: engine %s\n", engine.error().c_str());
      std::fflush(stdout);
      std::_Exit(1);
    }
    StagedBytes staged = g->clip600;
    const long base = vm_kib("VmRSS:");

    reset_peak();
    Result<std::vector<float>> samples = decode_to_16k_mono(staged, {});
    const long decode_peak = vm_kib("VmHWM:");
    const std::size_t n = samples.ok() ? samples.value().size() : 0;
    samples = ov::fail("released");

    // whisper.cpp allocates its buffers and the whole clip's spectrogram when
    // it starts; after that its memory stays flat window after window. The
    // stand-in model would take many minutes over 10 minutes of audio, so the
    // run is cancelled once it has been transcribing for a while.
    reset_peak();
    CancelFlag cancel = new_cancel_flag();
    std::thread stopper;
    JobObserver observer;
    observer.on_transcribe = [&] {
      stopper = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::seconds(kTranscribeSecondsMeasured));
        cancel->store(true);
        asr_context_cancel(engine.value()->context());
      });
    };
    const auto start = std::chrono::steady_clock::now();
    Result<VoiceTranscript> job =
        run_voice_transcription(JobInput{std::move(staged), cancel, engine.value()}, &observer);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long job_peak = vm_kib("VmHWM:");
    if (stopper.joinable()) stopper.join();

    std::printf(
        "10-minute clip (598 s, M4A/AAC 48 kHz stereo, %.1f MiB staged): %zu samples at 16 kHz\n"
        "  resident with model loaded and clip staged: %.1f MiB\n"
        "  peak while decoding:        +%.1f MiB\n"
        "  peak of the job:            +%.1f MiB (%s after %.1f s, %d s of it transcribing)\n",
        mib(static_cast<long>(g->clip600.size() / 1024)), n, mib(base), mib(decode_peak - base),
        mib(job_peak - base), job.ok() ? "transcript" : job.error().c_str(), seconds,
        kTranscribeSecondsMeasured);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

static void BM_DecodeM4a30s(benchmark::State& state) {
  for (auto _ : state) {
    Result<std::vector<float>> samples = decode_to_16k_mono(g->clip30, {});
    if (!samples.ok()) state.SkipWithError(samples.error().c_str());
    benchmark::DoNotOptimize(samples);
  }
  state.counters["x_realtime"] = benchmark::Counter(30.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// Decode + resample + greedy transcription: the job's work without the
// refinement pass.
static void BM_JobGreedy30s(benchmark::State& state) {
  for (auto _ : state) {
    Result<std::vector<float>> samples = decode_to_16k_mono(g->clip30, {});
    if (!samples.ok()) {
      state.SkipWithError(samples.error().c_str());
      break;
    }
    std::lock_guard lock(g->engine->model_lock());
    asr_context_reset_abort(g->engine->context());
    char* text = nullptr;
    char* language = nullptr;
    const int32_t rc = ov::speech::transcribe_full(g->engine->context(), samples.value().data(),
                                                   static_cast<int32_t>(samples.value().size()),
                                                   kThreads, nullptr, nullptr, &text, &language,
                                                   nullptr, ov::speech::TranscribeOptions{false});
    asr_string_free(text);
    asr_string_free(language);
    if (rc != 0 && rc != 1) state.SkipWithError("transcription failed");
  }
}

// The job exactly as finish runs it (thread count from the machine, at most 4).
static void BM_JobAsFinishRunsIt30s(benchmark::State& state) {
  for (auto _ : state) {
    Result<VoiceTranscript> r =
        run_voice_transcription(JobInput{g->clip30, new_cancel_flag(), g->engine});
    if (!r.ok() && r.error() != "VOICE_TRANSCRIPTION_NO_MATCH")
      state.SkipWithError(r.error().c_str());
  }
}

BENCHMARK(BM_DecodeM4a30s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobGreedy30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JobAsFinishRunsIt30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Fixture fixture;
  g = &fixture;
  std::string pattern = (fs::temp_directory_path() / "ov-job-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  fixture.dir = pattern;
  const fs::path m4a30 = fixture.dir / "clip30.m4a";
  const fs::path m4a600 = fixture.dir / "clip600.m4a";
  if (!make_m4a(30, m4a30) || !make_m4a(598, m4a600)) {
    std::fprintf(stderr, "could not make the clips (ffmpeg, espeak-ng)\n");
    return 1;
  }
  fixture.clip30 = read_all(m4a30);
  fixture.clip600 = read_all(m4a600);
  report_peak_memory();

  Result<EngineRef> engine = load_voice_engine(fs::path(OV_RESOURCE_DIR));
  if (!engine.ok()) {
    std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
    return 1;
  }
  fixture.engine = engine.value();
  std::printf("clip: 30 s of speech, M4A/AAC 48 kHz stereo, %zu bytes; %d threads\n",
              fixture.clip30.size(), kThreads);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fixture.engine.reset();
  fs::remove_all(fixture.dir);
  return 0;
}
