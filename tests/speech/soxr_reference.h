// libsoxr's high-quality resampler as a reference for ours (tests and
// benchmarks): interleaved float input at any rate to 16 kHz, mixed to mono
// first so both resamplers see the same signal.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <vector>

namespace ov::speech::testing {

// Down-mix of interleaved frames, as our resampler does (double sum / channels).
inline std::vector<float> mix_to_mono(const std::vector<float>& interleaved, unsigned channels) {
  std::vector<float> mono(interleaved.size() / channels);
  for (size_t f = 0; f < mono.size(); ++f) {
    double sum = 0.0;
    for (unsigned c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    mono[f] = static_cast<float>(sum / channels);
  }
  return mono;
}

// Whole-signal resampling with SOXR_HQ; empty on error.
inline std::vector<float> soxr_hq_to_16k(const std::vector<float>& mono, double rate) {
  const size_t cap = static_cast<size_t>(static_cast<double>(mono.size()) * 16000.0 / rate) + 64;
  std::vector<float> out(cap);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_error_t err = soxr_oneshot(rate, 16000.0, 1, mono.data(), mono.size(), nullptr,
                                        out.data(), cap, &done, &io, &q, nullptr);
  if (err != nullptr) return {};
  out.resize(done);
  return out;
}

}  // namespace ov::speech::testing
