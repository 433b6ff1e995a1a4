// A measurement rather than a requirement: signal-to-noise ratio of our resampler
// and of libsoxr's high-quality one on logarithmic sine sweeps, each against
// the exact band-limited signal at the output positions. The figures are
// printed; only a loose sanity bound is asserted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "speech/resampler.h"
#include "tests/speech/soxr_reference.h"

namespace {

constexpr double kSeconds = 2.0;
constexpr double kStartHz = 50.0;
constexpr double kAmplitude = 0.5;

constexpr double kTrim = 0.1;  // seconds left out of the measurement at both ends

// Logarithmic sweep from kStartHz that reaches `top` at the end of the
// measured stretch, at time t.
double sweep(double t, double top) {
  const double k = std::log(top / kStartHz) / (kSeconds - kTrim);
  return kAmplitude * std::sin(2.0 * std::numbers::pi * kStartHz * (std::exp(k * t) - 1.0) / k);
}

// SNR of `got` against the ideal signal at output index i (time i / 16000 -
// delay), over the middle of the sweep.
double snr_db(const std::vector<float>& got, double delay_s, double top) {
  double signal = 0.0, noise = 0.0;
  const auto from = static_cast<size_t>(kTrim * 16000.0);
  const auto to = static_cast<size_t>((kSeconds - kTrim) * 16000.0);
  for (size_t i = from; i < to && i < got.size(); ++i) {
    const double ideal = sweep(static_cast<double>(i) / 16000.0 - delay_s, top);
    signal += ideal * ideal;
    noise += (got[i] - ideal) * (got[i] - ideal);
  }
  return 10.0 * std::log10(signal / std::max(noise, 1e-30));
}

// soxr compensates its filter delay; find any residual whole-sample offset.
double soxr_snr_db(const std::vector<float>& got, double top) {
  double best = -1e9;
  for (int shift = -4; shift <= 4; ++shift) {
    best = std::max(best, snr_db(got, shift / 16000.0, top));
  }
  return best;
}

TEST(ResamplerQuality, SweepSnrAgainstLibsoxr) {
  std::printf("\n  rate   channels  sweep to   ours SNR   soxr HQ SNR\n");
  for (const unsigned rate : {44100u, 48000u, 96000u}) {
    for (const double top : {4000.0, 7000.0}) {
      const unsigned channels = 2;
      const auto frames = static_cast<size_t>(kSeconds * rate);
      std::vector<float> in(frames * channels);
      for (size_t f = 0; f < frames; ++f) {
        const double v = sweep(static_cast<double>(f) / rate, top);
        in[f * 2] = static_cast<float>(v * 1.2);  // channels differ, mix to v
        in[f * 2 + 1] = static_cast<float>(v * 0.8);
      }
      ov::speech::Resampler ours(rate, channels);
      std::vector<float> out;
      ASSERT_EQ(ours.process_float(in.data(), frames, &out), ov::speech::kResampleOk);
      const double ours_db = snr_db(out, static_cast<double>(ours.half()) / rate, top);

      const auto ref =
          ov::speech::testing::soxr_hq_to_16k(ov::speech::testing::mix_to_mono(in, channels), rate);
      ASSERT_FALSE(ref.empty());
      const double soxr_db = soxr_snr_db(ref, top);
      std::printf("  %6u  %u        %5.0f Hz   %6.1f dB   %6.1f dB\n", rate, channels, top, ours_db,
                  soxr_db);
      // Also into the test report (XML/JSON output), beside the log.
      const std::string key = "snr_" + std::to_string(rate) + "_to_" + std::to_string(int(top));
      RecordProperty(key + "_ours_db", std::to_string(ours_db));
      RecordProperty(key + "_soxr_hq_db", std::to_string(soxr_db));
      // Loose: the speech band must be clean; near the cut-off the roll-off dominates.
      EXPECT_GT(ours_db, top <= 4000.0 ? 30.0 : 10.0) << rate << " Hz";
    }
  }
}

}  // namespace
