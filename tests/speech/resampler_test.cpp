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

// The edges of the three paths, one row each: the same input goes through the
// class and, when it has frames, through the flat interface, and both must
// give exactly the expected samples (or the expected refusal).
struct EdgeCase {
  const char* name;
  uint32_t rate;
  uint32_t channels;
  std::vector<float> input;  // interleaved
  std::vector<float> want;
  int status = ov::speech::kResampleOk;
};

std::vector<float> dc(size_t n, float v) { return std::vector<float>(n, v); }

TEST(ResamplerEdges, TableOfPathsMixingAndShortInputs) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float a = 0.2f, b = -0.6f;
  const EdgeCase cases[] = {
      // 16 kHz: pass-through after the down-mix and clamping to -1..1.
      {"16k mono unchanged, clamped",
       16000,
       1,
       {0.0f, 0.5f, -0.25f, 1.5f, -3.0f, 1.0f, -1.0f, 0.125f},
       {0.0f, 0.5f, -0.25f, 1.0f, -1.0f, 1.0f, -1.0f, 0.125f}},
      {"16k stereo +0.5/-0.5 mixes to silence",
       16000,
       2,
       {0.5f, -0.5f, 0.5f, -0.5f, 0.5f, -0.5f},
       dc(3, 0.0f)},
      // The mix is clamped, not the channels: per-channel clamping would give 0.25.
      {"16k stereo mixed before clamping", 16000, 2, {1.5f, -0.5f}, {0.5f}},
      {"16k stereo both over full scale", 16000, 2, {1.5f, 1.25f}, {1.0f}},
      {"16k eight channels averaged", 16000, 8, {1, 1, 1, 1, 0, 0, 0, 0}, {0.5f}},
      {"16k one frame", 16000, 1, {-0.75f}, {-0.75f}},
      // Below 16 kHz: linear interpolation between neighbouring inputs.
      {"8k two samples: a, (a+b)/2, b", 8000, 1, {a, b}, {a, (a + b) / 2, b}},
      {"4k (lowest rate) quarter steps", 4000, 1, {0.0f, 1.0f}, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
      {"15,999 Hz is still linear", 15999, 1, {0.0f, 1.0f}, {0.0f, 15999.0f / 16000.0f}},
      {"8k stereo mixed, then interpolated",
       8000,
       2,
       {0.4f, 0.0f, 0.0f, -0.4f},
       {0.2f, 0.0f, -0.2f}},
      {"8k one frame", 8000, 1, {0.3f}, {0.3f}},
      // Above 16 kHz: the sinc path, delayed by half its taps; what lies
      // before the clip counts as copies of the first sample.
      {"16,001 Hz takes the sinc path", 16001, 1, {0.25f, 1.0f}, {0.25f}},
      {"48k first packet of one frame: one sample", 48000, 1, {0.3f}, {0.3f}},
      {"192k (highest rate) one frame", 192000, 1, {-0.7f}, {-0.7f}},
      {"48k stereo one frame mixed", 48000, 2, {0.9f, -0.1f}, {0.4f}},
      // 32 kHz takes every second position: floor((N - 1) / 2) + 1 outputs.
      {"32k, 1 sample", 32000, 1, dc(1, 0.5f), dc(1, 0.5f)},
      {"32k, 2 samples", 32000, 1, dc(2, 0.5f), dc(1, 0.5f)},
      {"32k, 3 samples", 32000, 1, dc(3, 0.5f), dc(2, 0.5f)},
      {"32k, 4 samples", 32000, 1, dc(4, 0.5f), dc(2, 0.5f)},
      {"32k, 5 samples", 32000, 1, dc(5, 0.5f), dc(3, 0.5f)},
      {"32k, 10 samples", 32000, 1, dc(10, 0.5f), dc(5, 0.5f)},
      {"32k, 11 samples", 32000, 1, dc(11, 0.5f), dc(6, 0.5f)},
      // Empty input: nothing out, nothing pushed (the flat interface refuses 0 frames).
      {"48k empty", 48000, 2, {}, {}},
      {"16k empty", 16000, 1, {}, {}},
      // A value that is not finite refuses the whole call.
      {"16k infinity", 16000, 1, {0.5f, kInf}, {}, ov::speech::kResampleNotFinite},
      {"44.1k NaN in the second channel",
       44100,
       2,
       {0.1f, 0.1f, 0.2f, kNaN},
       {},
       ov::speech::kResampleNotFinite},
      {"8k minus infinity", 8000, 1, {-kInf}, {}, ov::speech::kResampleNotFinite},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t frames = c.input.size() / c.channels;
    Resampler r(c.rate, c.channels);
    ASSERT_TRUE(r.valid());
    std::vector<float> out = {9.0f};  // cleared by every call
    EXPECT_EQ(r.process_float(c.input.data(), frames, &out), c.status);
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-6f) << i;
    // A refused call leaves the resampler as it was.
    EXPECT_EQ(r.input_count(), c.status == ov::speech::kResampleOk ? frames : 0u);

    if (frames == 0) continue;
    Handle h = make(static_cast<int32_t>(c.rate), static_cast<int32_t>(c.channels));
    const auto n = static_cast<int32_t>(frames);
    const int32_t bound = asr_resampler_max_output(h.get(), n);
    std::vector<float> flat(static_cast<size_t>(bound), 9.0f);
    int32_t written = -1;
    EXPECT_EQ(asr_resampler_process(h.get(), c.input.data(), n, flat.data(), bound, &written),
              c.status == ov::speech::kResampleOk ? 0 : -3);
    ASSERT_EQ(written, static_cast<int32_t>(out.size()));
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(flat[i], out[i]) << i;
  }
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
