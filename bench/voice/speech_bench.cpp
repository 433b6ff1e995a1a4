// The resampler's throughput: 10 s of 48 kHz stereo fed in 1,024-frame
// packets (as decoded audio arrives) through our flat interface, against
// libsoxr's high-quality resampler given the same down-mixed signal packet by
// packet. Counters: input frames, input samples (2 per frame) and 16 kHz
// output samples per second, and how many times faster than real time.
// Build with the release preset.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "speech/speech.h"
#include "tests/speech/soxr_reference.h"

namespace {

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

void count_samples(benchmark::State& state, int64_t frames) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["in_frames/s"] = benchmark::Counter(n * frames, benchmark::Counter::kIsRate);
  state.counters["in_samples/s"] = benchmark::Counter(n * 2 * frames, benchmark::Counter::kIsRate);
  state.counters["out_samples/s"] =
      benchmark::Counter(n * frames / 3.0, benchmark::Counter::kIsRate);
}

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
  count_samples(state, frames);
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
  count_samples(state, static_cast<int64_t>(frames));
  state.counters["x_realtime"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// Keeps each run's real time per iteration (ms), for the ratio.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.iterations > 0) {
        ms[r.benchmark_name()] = r.GetAdjustedRealTime();  // ms (the benchmarks' unit)
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_ResampleOurs48kStereo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleSoxrHq48kStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  // With --benchmark_repetitions, the median of the repetitions.
  auto at = [&](const std::string& name) {
    auto it = rec.ms.find(name + "_median");
    if (it == rec.ms.end()) it = rec.ms.find(name);
    return it == rec.ms.end() ? 0.0 : it->second;
  };
  const double ours = at("BM_ResampleOurs48kStereo/real_time");
  const double soxr = at("BM_ResampleSoxrHq48kStereo/real_time");
  if (ours > 0 && soxr > 0) {
    // 480,000 frames of 2 samples per 10 s.
    std::printf("\nresampler 48 kHz stereo to 16 kHz mono (10 s in 1,024-frame packets):\n");
    std::printf("  ours:    %7.2f ms  %6.1f M input samples/s  %5.0fx real time\n", ours,
                960000.0 / ours / 1e3, 10000.0 / ours);
    std::printf("  soxr HQ: %7.2f ms  %6.1f M input samples/s  %5.0fx real time\n", soxr,
                960000.0 / soxr / 1e3, 10000.0 / soxr);
    std::printf("  ours / soxr HQ time: %.2f\n", ours / soxr);
  }
  benchmark::Shutdown();
  return 0;
}
