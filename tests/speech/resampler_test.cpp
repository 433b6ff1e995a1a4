// Resampler to 16 kHz mono: the flat interface's argument rules and the
// behaviour of the three paths.
#include "speech/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "speech/speech.h"

namespace {

using ov::speech::Resampler;
using ov::speech::ResampleStream;

struct ResamplerDeleter {
  void operator()(asr_resampler* r) const { asr_resampler_free(r); }
};
using Handle = std::unique_ptr<asr_resampler, ResamplerDeleter>;

Handle make(int32_t rate, int32_t channels) { return Handle(asr_resampler_create(rate, channels)); }

// Runs the flat interface over `input` (interleaved) in one call.
std::vector<float> process(asr_resampler* r, const std::vector<float>& input, int32_t channels) {
  const auto frames = static_cast<int32_t>(input.size() / channels);
  const int32_t bound = asr_resampler_max_output(r, frames);
  EXPECT_GT(bound, 0);
  std::vector<float> out(static_cast<size_t>(bound));
  int32_t written = -1;
  EXPECT_EQ(asr_resampler_process(r, input.data(), frames, out.data(), bound, &written), 0);
  out.resize(static_cast<size_t>(written));
  return out;
}

TEST(ResamplerCreate, AcceptsOnlyRatesAndChannelsInRange) {
  struct Case {
    int32_t rate;
    int32_t channels;
    bool ok;
  };
  const Case cases[] = {
      {4000, 32, true},   {192000, 1, true}, {16000, 2, true},   {3999, 1, false},
      {192001, 1, false}, {48000, 0, false}, {48000, 33, false}, {-16000, 1, false},
      {48000, -1, false}, {0, 1, false},
  };
  for (const auto& c : cases) {
    Handle r = make(c.rate, c.channels);
    EXPECT_EQ(r != nullptr, c.ok) << c.rate << " Hz, " << c.channels << " channels";
  }
  asr_resampler_free(nullptr);  // allowed
}

TEST(ResamplerMaxOutput, BoundsAndRefusals) {
  Handle r48 = make(48000, 1);
  Handle r8 = make(8000, 2);
  EXPECT_EQ(asr_resampler_max_output(r48.get(), 1), 3);
  EXPECT_EQ(asr_resampler_max_output(r8.get(), 1048576), 2097154);
  EXPECT_EQ(asr_resampler_max_output(r8.get(), 1048577), -1);
  EXPECT_EQ(asr_resampler_max_output(r48.get(), 0), -1);
  EXPECT_EQ(asr_resampler_max_output(r48.get(), -5), -1);
  EXPECT_EQ(asr_resampler_max_output(nullptr, 10), -1);
  // ceil(480 * 16000 / 48000) + 2
  EXPECT_EQ(asr_resampler_max_output(r48.get(), 480), 162);
}

TEST(ResamplerProcess, RefusesBadArgumentsAndClearsWritten) {
  Handle r = make(48000, 1);
  std::vector<float> in(480, 0.25f);
  std::vector<float> out(200);
  const int32_t bound = asr_resampler_max_output(r.get(), 480);

  int32_t written = 77;
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 480, out.data(), bound - 1, &written), -1);
  EXPECT_EQ(written, 0);
  written = 77;
  EXPECT_EQ(asr_resampler_process(r.get(), nullptr, 480, out.data(), bound, &written), -1);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 480, nullptr, bound, &written), -1);
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 480, out.data(), bound, nullptr), -1);
  EXPECT_EQ(asr_resampler_process(nullptr, in.data(), 480, out.data(), bound, &written), -1);
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 0, out.data(), bound, &written), -1);

  in[100] = std::numeric_limits<float>::infinity();
  written = 77;
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 480, out.data(), bound, &written), -3);
  EXPECT_EQ(written, 0);
  in[100] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 480, out.data(), bound, &written), -3);

  // A refused call pushed nothing: the next good one starts at position 0.
  in[100] = 0.25f;
  EXPECT_EQ(asr_resampler_process(r.get(), in.data(), 480, out.data(), bound, &written), 0);
  EXPECT_EQ(written, 160);
}

TEST(ResamplerPassThrough, SixteenKilohertzMonoIsUnchangedAfterClamping) {
  Handle r = make(16000, 1);
  const std::vector<float> in = {0.0f, 0.5f, -0.25f, 1.5f, -3.0f, 1.0f, -1.0f, 0.125f};
  const std::vector<float> want = {0.0f, 0.5f, -0.25f, 1.0f, -1.0f, 1.0f, -1.0f, 0.125f};
  EXPECT_EQ(process(r.get(), in, 1), want);
}

TEST(ResamplerPassThrough, StereoOppositeChannelsMixToSilence) {
  Handle r = make(16000, 2);
  const std::vector<float> in = {0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f};
  EXPECT_EQ(process(r.get(), in, 2), std::vector<float>(3, 0.0f));
}

TEST(ResamplerLinear, EightKilohertzInterpolatesBetweenSamples) {
  Handle r = make(8000, 1);
  const float a = 0.2f, b = -0.6f;
  const auto out = process(r.get(), {a, b}, 1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FLOAT_EQ(out[0], a);
  EXPECT_FLOAT_EQ(out[1], (a + b) / 2);
  EXPECT_FLOAT_EQ(out[2], b);
}

TEST(ResamplerLinear, StateCarriesAcrossCalls) {
  // The same input fed sample by sample or in one call gives the same output.
  std::vector<float> in(37);
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.3f * static_cast<float>(i));
  Handle whole = make(11025, 1);
  Handle pieces = make(11025, 1);
  const auto want = process(whole.get(), in, 1);
  std::vector<float> got;
  for (float v : in) {
    const auto part = process(pieces.get(), {v}, 1);
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
}

TEST(ResamplerCounts, OutputCountFollowsThePositionFormula) {
  // After N inputs on a non-16 kHz path, floor((N - 1) * 16000 / rate) + 1 outputs.
  for (uint32_t rate : {8000u, 22050u, 32000u, 44100u, 48000u, 96000u, 192000u, 4000u, 12345u}) {
    Resampler r(rate, 1);
    std::vector<float> in(1000, 0.1f), out;
    uint64_t produced = 0;
    for (uint64_t n : {1u, 7u, 250u, 742u}) {
      ASSERT_EQ(r.process_float(in.data(), n, &out), ov::speech::kResampleOk);
      produced += out.size();
      EXPECT_LE(out.size(), r.bound(n));
    }
    const uint64_t total = 1 + 7 + 250 + 742;
    EXPECT_EQ(produced, (total - 1) * 16000 / rate + 1) << rate;
    EXPECT_EQ(r.output_count(), produced);
    EXPECT_EQ(r.input_count(), total);
  }
}

TEST(ResamplerCounts, ThirtyTwoKilohertzTakesEverySecondPosition) {
  for (int n : {1, 2, 3, 4, 5, 10, 11}) {
    Handle fresh = make(32000, 1);
    const auto out = process(fresh.get(), std::vector<float>(static_cast<size_t>(n), 0.5f), 1);
    EXPECT_EQ(out.size(), static_cast<size_t>((n - 1) / 2 + 1)) << n;
  }
}

TEST(ResamplerSinc, FirstPacketOfOneFrameGivesOneSample) {
  Handle r = make(48000, 1);
  EXPECT_EQ(process(r.get(), {0.3f}, 1).size(), 1u);
}

TEST(ResamplerSinc, FilterSizesFollowTheRate) {
  struct Case {
    uint32_t rate;
    int half;
    uint64_t capacity;
  };
  for (const Case& c : {Case{44100, 48, 98}, Case{48000, 48, 98}, Case{22050, 32, 66},
                        Case{96000, 96, 194}, Case{192000, 192, 386}, Case{16001, 32, 66}}) {
    Resampler r(c.rate, 1);
    EXPECT_EQ(r.half(), c.half) << c.rate;
    EXPECT_EQ(r.taps(), static_cast<uint64_t>(2 * c.half)) << c.rate;
    EXPECT_EQ(r.history_capacity(), c.capacity) << c.rate;
  }
  EXPECT_EQ(Resampler(16000, 1).history_capacity(), 1u);
}

TEST(ResamplerSinc, EveryPhaseSumsToOne) {
  for (uint32_t rate : {16001u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
    Resampler r(rate, 1);
    for (int p = 0; p < Resampler::kPhases; ++p) {
      const float* c = r.filter_phase(p);
      double sum = 0.0;
      for (uint64_t j = 0; j < r.taps(); ++j) sum += c[j];
      EXPECT_NEAR(sum, 1.0, 1e-5) << rate << " Hz, phase " << p;
    }
  }
}

TEST(ResamplerSinc, ConstantInputStaysConstantIncludingTheStart) {
  // Samples before the clip count as copies of the first sample, so a DC
  // input has no start-up transient.
  Handle r = make(44100, 2);
  std::vector<float> in(2 * 4410);
  for (size_t i = 0; i < in.size(); i += 2) {
    in[i] = 0.5f;
    in[i + 1] = 0.1f;
  }
  const auto out = process(r.get(), in, 2);
  ASSERT_FALSE(out.empty());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.3f, 1e-5f) << i;
}

TEST(ResamplerSinc, DelaysByHalfTheTaps) {
  // An impulse at input index 480 (48 kHz) peaks at output (480 + half) / 3.
  Resampler r(48000, 1);
  std::vector<float> in(2400, 0.0f), out;
  in[480] = 1.0f;
  ASSERT_EQ(r.process_float(in.data(), in.size(), &out), ov::speech::kResampleOk);
  const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_EQ(peak, (480 + r.half()) / 3);
}

TEST(ResamplerInputChecks, StatusCodesOfTheInputPaths) {
  Resampler r(48000, 2);
  std::vector<float> out;
  std::vector<float> in(8, 0.0f);
  EXPECT_EQ(r.process_float(in.data(), 4, nullptr), ov::speech::kResampleNullArgument);
  EXPECT_EQ(r.process_float(nullptr, 4, &out), ov::speech::kResampleNullArgument);
  EXPECT_EQ(r.process_float(nullptr, 0, &out), ov::speech::kResampleOk);
  EXPECT_EQ(r.process_float(in.data(), Resampler::kMaxFrames + 1, &out),
            ov::speech::kResampleTooLarge);
  Resampler bad(3999, 1);
  EXPECT_FALSE(bad.valid());
  EXPECT_EQ(bad.process_float(in.data(), 1, &out), ov::speech::kResampleInvalid);
  EXPECT_EQ(bad.bound(10), 0u);
}

TEST(ResamplerInt16, MixesAndScalesLikeTheFloatPath) {
  Resampler r16(16000, 2);
  std::vector<int16_t> in = {16384, 0, -32768, -32768, 32767, 32767, 100, -100};
  std::vector<float> out;
  ASSERT_EQ(r16.process_int16(in.data(), 4, &out), ov::speech::kResampleOk);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(out[3], 0.0f);

  // The little-endian byte form gives the same samples.
  Resampler bytes(16000, 2);
  std::vector<uint8_t> raw;
  for (int16_t v : in) {
    raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
    raw.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  std::vector<float> out2;
  ASSERT_EQ(bytes.process_pcm16_bytes(raw.data(), raw.size(), &out2), ov::speech::kResampleOk);
  EXPECT_EQ(out2, out);
  EXPECT_EQ(bytes.process_pcm16_bytes(raw.data(), 3, &out2), ov::speech::kResampleNotFinite);
  EXPECT_EQ(bytes.process_pcm16_bytes(raw.data(), 0, &out2), ov::speech::kResampleOk);
  EXPECT_TRUE(out2.empty());
  EXPECT_EQ(bytes.process_pcm16_bytes(raw.data(), 4, nullptr), ov::speech::kResampleNullArgument);
}

TEST(ResamplerFloatBytes, ChecksCountAndFiniteness) {
  Resampler r(16000, 1);
  const float values[] = {0.5f, -0.5f, std::numeric_limits<float>::infinity()};
  std::vector<uint8_t> raw(sizeof values);
  std::memcpy(raw.data(), values, sizeof values);
  std::vector<float> out;
  EXPECT_EQ(r.process_float_bytes(raw.data(), 8, &out), ov::speech::kResampleOk);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(r.process_float_bytes(raw.data(), 12, &out), ov::speech::kResampleNotFinite);
  EXPECT_EQ(r.process_float_bytes(raw.data(), 6, &out), ov::speech::kResampleNotFinite);
  EXPECT_EQ(r.input_count(), 2u);  // the refused calls pushed nothing
}

TEST(ResamplerReset, StartsOverWithTheSameFilter) {
  Resampler r(44100, 1);
  std::vector<float> in(441), first, again;
  for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * static_cast<float>(i));
  ASSERT_EQ(r.process_float(in.data(), in.size(), &first), ov::speech::kResampleOk);
  EXPECT_EQ(r.buffered(), 98u);
  r.reset();
  EXPECT_EQ(r.buffered(), 0u);
  EXPECT_EQ(r.input_count(), 0u);
  EXPECT_EQ(r.output_count(), 0u);
  ASSERT_EQ(r.process_float(in.data(), in.size(), &again), ov::speech::kResampleOk);
  EXPECT_EQ(again, first);
  Resampler low(8000, 1);
  EXPECT_EQ(low.buffered(), 0u);
  ASSERT_EQ(low.process_float(in.data(), 3, &again), ov::speech::kResampleOk);
  EXPECT_EQ(low.buffered(), 1u);
}

TEST(ResampleStreamTest, AccumulatesUpToTheLimitThenStaysOverflowed) {
  EXPECT_FALSE(ResampleStream(16000, 1, 10, 0).valid());
  EXPECT_FALSE(ResampleStream(16000, 1, 11, 10).valid());
  EXPECT_FALSE(ResampleStream(1000, 1, 0, 10).valid());

  ResampleStream s(16000, 1, 4, 10);
  ASSERT_TRUE(s.valid());
  EXPECT_EQ(s.data(), nullptr);
  EXPECT_GE(s.capacity(), 4u);
  std::vector<uint8_t> six(12, 0);  // six 16-bit samples
  EXPECT_EQ(s.push_pcm16_bytes(six.data(), six.size()), ov::speech::kResampleOk);
  EXPECT_EQ(s.size(), 6u);
  EXPECT_NE(s.data(), nullptr);
  EXPECT_LE(s.capacity(), s.limit());
  EXPECT_EQ(s.push_pcm16_bytes(six.data(), six.size()), ov::speech::kResampleCounterOverflow);
  EXPECT_TRUE(s.overflowed());
  EXPECT_EQ(s.size(), 6u);
  std::vector<uint8_t> one(2, 0);
  EXPECT_EQ(s.push_pcm16_bytes(one.data(), one.size()), ov::speech::kResampleCounterOverflow);

  ResampleStream f(16000, 1, 0, 100);
  const float v[] = {0.25f, 0.75f};
  EXPECT_EQ(f.push_float_bytes(reinterpret_cast<const uint8_t*>(v), sizeof v),
            ov::speech::kResampleOk);
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.capacity(), 100u);  // 4,096 for an empty list, never past the limit
  EXPECT_FLOAT_EQ(f.data()[1], 0.75f);
}

}  // namespace
