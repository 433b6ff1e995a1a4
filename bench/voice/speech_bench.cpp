// Speech runtime benchmarks (release build):
//   - our transcription (greedy pass only) of a 30 s clip with 4 threads
//     against whisper.cpp's own whisper-cli built from the same source, same
//     model, same audio, same decoding settings (greedy, best-of 5,
//     temperature fallback, token timestamps, language detection);
//   - the cost of the refinement pass on top;
//   - resampler throughput at 48 kHz stereo against libsoxr (HQ).
// Transcriptions take seconds each, so they are timed in interleaved rounds
// (medians printed); the resampler runs under Google Benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "bench/voice/clip.h"
#include "speech/resampler.h"
#include "speech/speech.h"
#include "speech/transcribe.h"
#include "speech_runtime_expected.h"
#include "tests/speech/soxr_reference.h"

extern char** environ;

namespace {

constexpr int kThreads = 4;
constexpr double kClipSeconds = 30.0;

struct Setup {
  std::filesystem::path dir;
  std::string wav;
  ov::bench::Clip clip;
  asr_context* ctx = nullptr;
};
Setup* g = nullptr;

int32_t transcribe(asr_context* ctx, bool refine, std::string* json = nullptr) {
  char* text = nullptr;
  char* segments = nullptr;
  const int32_t rc = ov::speech::transcribe_full(
      ctx, g->clip.samples.data(), static_cast<int32_t>(g->clip.samples.size()), kThreads, nullptr,
      nullptr, &text, nullptr, json != nullptr ? &segments : nullptr,
      ov::speech::TranscribeOptions{refine});
  if (json != nullptr && segments != nullptr) *json = segments;
  asr_string_free(text);
  asr_string_free(segments);
  return rc;
}

// whisper-cli with the settings of our greedy pass; its output goes to files.
int run_whisper_cli(const std::string& stderr_path) {
  const std::string threads = std::to_string(kThreads);
  const std::string out_base = (g->dir / "cli").string();
  const char* argv[] = {OV_WHISPER_CLI,
                        "-m",
                        OV_SPEECH_MODEL_BUILD_PATH,
                        "-f",
                        g->wav.c_str(),
                        "-t",
                        threads.c_str(),
                        "-l",
                        "auto",
                        "-bs",
                        "1",
                        "-bo",
                        "5",
                        "-ojf",
                        "-of",
                        out_base.c_str(),
                        nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int err =
      posix_spawn(&pid, OV_WHISPER_CLI, &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// 10 s of 48 kHz stereo, fed in 1,024-frame packets as decoded audio arrives.
std::vector<float> stereo_48k() {
  std::vector<float> in(2 * 480000);
  for (size_t f = 0; f < in.size() / 2; ++f) {
    const double t = static_cast<double>(f) / 48000.0;
    in[2 * f] = static_cast<float>(0.4 * std::sin(2 * 3.14159265 * 440.0 * t));
    in[2 * f + 1] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 1250.0 * t));
  }
  return in;
}
constexpr int32_t kPacket = 1024;

void BM_ResampleOurs48kStereo(benchmark::State& state) {
  const auto in = stereo_48k();
  const auto frames = static_cast<int32_t>(in.size() / 2);
  std::vector<float> out(static_cast<size_t>(frames / 3 + 64));
  for (auto _ : state) {
    asr_resampler* r = asr_resampler_create(48000, 2);
    size_t total = 0;
    for (int32_t at = 0; at < frames; at += kPacket) {
      const int32_t n = std::min(kPacket, frames - at);
      int32_t written = 0;
      asr_resampler_process(r, in.data() + 2 * at, n, out.data() + total,
                            asr_resampler_max_output(r, n), &written);
      total += static_cast<size_t>(written);
    }
    asr_resampler_free(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["x_realtime"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_ResampleSoxrHq48kStereo(benchmark::State& state) {
  const auto in = stereo_48k();
  const auto frames = static_cast<size_t>(in.size() / 2);
  std::vector<float> mono(kPacket);
  std::vector<float> out(frames / 3 + 1024);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  for (auto _ : state) {
    soxr_t s = soxr_create(48000.0, 16000.0, 1, nullptr, &io, &q, nullptr);
    size_t total = 0;
    for (size_t at = 0; at < frames; at += kPacket) {
      const size_t n = std::min<size_t>(kPacket, frames - at);
      for (size_t f = 0; f < n; ++f) {  // the same down-mix ours does
        mono[f] =
            static_cast<float>((static_cast<double>(in[2 * (at + f)]) + in[2 * (at + f) + 1]) / 2);
      }
      size_t done = 0;
      soxr_process(s, mono.data(), n, nullptr, out.data() + total, out.size() - total, &done);
      total += done;
    }
    soxr_delete(s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
  state.counters["x_realtime"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// Keeps each run's real time per iteration, for the ratios.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.iterations > 0) {
        ms[r.benchmark_name()] = r.real_accumulated_time * 1e3 / static_cast<double>(r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// whisper-cli's own timings of its last run: total and load, in ms.
bool cli_timings(double* total, double* load) {
  std::ifstream in(g->dir / "cli.stderr");
  std::string line;
  const std::regex re(R"(whisper_print_timings:\s+(\w+) time =\s+([0-9.]+) ms)");
  bool got = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, re)) continue;
    if (m[1] == "total") {
      *total = std::stod(m[2]);
      got = true;
    } else if (m[1] == "load") {
      *load = std::stod(m[2]);
    }
  }
  return got;
}

}  // namespace

BENCHMARK(BM_ResampleOurs48kStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleSoxrHq48kStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup setup;
  g = &setup;
  char tmpl[] = "/tmp/ov-speech-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  setup.dir = tmpl;
  setup.clip = ov::bench::make_speech_clip(kClipSeconds, setup.dir.string());
  setup.wav = (setup.dir / "clip.wav").string();
  if (!ov::bench::write_wav(setup.wav, setup.clip.pcm, 16000)) return 1;
  setup.ctx = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH);
  if (setup.ctx == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", OV_SPEECH_MODEL_BUILD_PATH);
    return 1;
  }
  std::string json;
  transcribe(setup.ctx, true, &json);
  int segments = 0, attempts = 0, replacements = 0;
  try {
    const auto doc = nlohmann::json::parse(json);
    segments = static_cast<int>(doc["segments"].size());
    attempts = doc["refinementCount"];
    replacements = doc["refinementReplacements"];
  } catch (const std::exception&) {
  }
  std::printf("clip: %.0f s %s at 16 kHz; model %s; %d threads\n", kClipSeconds,
              setup.clip.source.c_str(), OV_SPEECH_MODEL_BUILD_PATH, kThreads);
  std::printf("result: %d segments, refinement %d attempts, %d replacements\n\n", segments,
              attempts, replacements);

  // Transcription: rounds that take one sample of each contender in turn, so
  // that a change in the machine's load falls on all of them alike; medians.
  constexpr int kRounds = 5;
  std::map<std::string, std::vector<double>> t;
  const std::string cli_err = (setup.dir / "cli.stderr").string();
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    if (transcribe(setup.ctx, false) != 0) return 1;
    t["ours greedy"].push_back(elapsed_ms(start));

    start = Clock::now();
    if (run_whisper_cli(cli_err) != 0) return 1;
    t["whisper-cli process"].push_back(elapsed_ms(start));
    double total = 0.0, load = 0.0;
    if (cli_timings(&total, &load)) t["whisper-cli own run"].push_back(total - load);

    start = Clock::now();
    asr_context* fresh = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH);
    if (fresh == nullptr || transcribe(fresh, false) != 0) return 1;
    asr_context_free(fresh);
    t["ours load + greedy"].push_back(elapsed_ms(start));

    start = Clock::now();
    if (transcribe(setup.ctx, true) != 0) return 1;
    t["ours with refinement"].push_back(elapsed_ms(start));
  }
  std::printf("transcription, median of %d rounds (ms):\n", kRounds);
  for (const auto& [name, v] : t) {
    std::printf("  %-22s %8.0f   (min %.0f, max %.0f)\n", name.c_str(), median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  }
  const double ours = median(t["ours greedy"]);
  const double cli = median(t["whisper-cli process"]);
  std::printf("\nours greedy / whisper-cli process:          %.3f\n", ours / cli);
  std::printf("ours load + greedy / whisper-cli process:   %.3f\n",
              median(t["ours load + greedy"]) / cli);
  if (!t["whisper-cli own run"].empty()) {
    std::printf(
        "ours greedy / whisper-cli's own run time:   %.3f (its total minus its load time)\n",
        ours / median(t["whisper-cli own run"]));
  }
  const double refined = median(t["ours with refinement"]);
  std::printf("refinement pass on top:                     +%.0f ms (x%.2f)\n\n", refined - ours,
              refined / ours);

  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  auto at = [&](const char* name) {
    const auto it = rec.ms.find(name);
    return it == rec.ms.end() ? 0.0 : it->second;
  };
  const double r_ours = at("BM_ResampleOurs48kStereo/real_time");
  const double r_soxr = at("BM_ResampleSoxrHq48kStereo/real_time");
  if (r_ours > 0 && r_soxr > 0) {
    std::printf("\nresampler 48 kHz stereo, ours / soxr HQ:    %.3f (%.2f ms / %.2f ms per 10 s)\n",
                r_ours / r_soxr, r_ours, r_soxr);
  }
  asr_context_free(setup.ctx);
  std::filesystem::remove_all(setup.dir);
  benchmark::Shutdown();
  return 0;
}
