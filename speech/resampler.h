// Streaming resampler from interleaved multi-channel float (or 16-bit) audio
// at 4..192 kHz to 16 kHz mono, the form whisper.cpp takes.
//
// Three paths, chosen by the input rate:
//   16,000 Hz        pass-through (after down-mixing and clamping);
//   below 16,000 Hz  linear interpolation between neighbouring input samples;
//   above 16,000 Hz  a 64-phase windowed-sinc (Blackman) low-pass interpolator
//                    with up to 384 taps, cut-off at 0.94 of the output Nyquist
//                    frequency; it delays the audio by `half()` input samples.
//
// Output k sits exactly at input index k * rate / 16000 (integer position
// arithmetic, no drift). State carries across calls, so audio can be fed one
// decoded packet at a time; there is no flush: what the filter still holds at
// the end of a clip is dropped. Fixed-size state, no allocation per sample.
//
// Written by hand rather than with libsoxr or libswresample: the output
// positions, the filter and the delay are part of the transcription's
// behaviour (token times, refinement windows), so they are defined here
// exactly. One object per clip; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov::speech {

// Status of the input paths.
enum ResampleStatus : int {
  kResampleOk = 0,
  kResampleNullArgument = 1,     // null output list, or null input with frames
  kResampleInvalid = 2,          // the resampler is not valid
  kResampleNotFinite = 3,        // an input value is not finite (or a bad byte count)
  kResampleTooLarge = 4,         // more than kMaxFrames frames, or a size overflow
  kResampleCounterOverflow = 5,  // a counter would overflow (stream: output limit passed)
};

class Resampler {
 public:
  static constexpr uint32_t kOutputRate = 16000;
  static constexpr uint32_t kMinRate = 4000;
  static constexpr uint32_t kMaxRate = 192000;
  static constexpr uint32_t kMaxChannels = 32;
  static constexpr uint64_t kMaxFrames = 1048576;
  static constexpr int kPhases = 64;
  static constexpr int kMaxTaps = 384;
  static constexpr int kHistorySize = 386;

  // Valid when rate is in kMinRate..kMaxRate and channels in 1..kMaxChannels;
  // builds the filter table at once for rates above 16 kHz.
  Resampler(uint32_t input_rate, uint32_t channels);

  bool valid() const { return valid_; }
  uint32_t input_rate() const { return rate_; }
  uint32_t channels() const { return channels_; }
  int half() const { return half_; }
  uint64_t taps() const { return taps_; }
  uint64_t history_capacity() const { return hist_cap_; }
  // Coefficients of one filter phase (taps() of them); rates above 16 kHz only.
  const float* filter_phase(int phase) const { return table_[phase]; }

  // Most 16 kHz samples that `frames` input frames can produce:
  // (frames * 16000 + rate - 1) / rate + 2; 0 when not valid or frames is 0.
  uint64_t bound(uint64_t frames) const;

  // Each call clears `out` and fills it with the samples this input produces.
  // On any failure nothing is pushed and the state is unchanged.
  int process_float(const float* input, uint64_t frames, std::vector<float>* out);
  // Mono value = channel sum / (channels * 32768), clamped; no finiteness test.
  int process_int16(const int16_t* input, uint64_t frames, std::vector<float>* out);
  // Little-endian signed 16-bit samples; the byte count must be a multiple of
  // 2 * channels (else kResampleNotFinite); an empty buffer gives no output.
  int process_pcm16_bytes(const uint8_t* bytes, size_t count, std::vector<float>* out);
  // 32-bit floats in native byte order; the byte count must be a multiple of
  // 4 * channels and every value finite (else kResampleNotFinite).
  int process_float_bytes(const uint8_t* bytes, size_t count, std::vector<float>* out);

  // Back to the state of a new resampler; keeps rate, channels and filter.
  void reset();

  uint64_t input_count() const { return input_count_; }    // mono samples pushed
  uint64_t output_count() const { return output_count_; }  // 16 kHz samples produced
  // 0 before the first sample, 1 up to 16 kHz, else the samples in the history.
  uint64_t buffered() const;

 private:
  int check_input(const void* input, uint64_t frames, const std::vector<float>* out) const;
  int check_bytes(const uint8_t* bytes, size_t count, size_t width, std::vector<float>* out,
                  uint64_t* frames) const;
  bool can_grow(uint64_t frames) const;
  void build_filter();
  void push(float v, std::vector<float>* out);
  void history_push(float v, uint64_t index);
  void history_store(uint64_t slot, float v) {
    history_[slot] = v;
    history_[slot + hist_cap_] = v;
  }
  float history_at(int64_t index) const;
  float filter_at(double x) const;
  void advance();
  template <class ToMono>
  int run(const void* input, uint64_t frames, std::vector<float>* out, ToMono to_mono);

  uint32_t rate_;
  uint32_t channels_;
  bool valid_;
  bool primed_ = false;
  float previous_ = 0.0f;
  float first_ = 0.0f;
  int32_t half_ = 0;
  uint64_t taps_ = 0;
  uint64_t hist_cap_ = 1;
  uint64_t hist_count_ = 0;
  uint64_t hist_head_ = 0;
  int64_t hist_base_ = 0;
  uint64_t input_count_ = 0;
  uint64_t output_count_ = 0;
  uint64_t pos_int_ = 0;
  uint32_t pos_rem_ = 0;  // in 1/16000
  // The circular history, stored twice over (slot i and i + capacity hold the
  // same sample) so that any run of up to `capacity` consecutive samples is
  // contiguous in memory.
  float history_[2 * kHistorySize] = {};
  float table_[kPhases][kMaxTaps] = {};
};

// A resampler that also accumulates its output, up to `limit` samples.
class ResampleStream {
 public:
  // Valid when the resampler is valid, limit > 0 and limit >= reserve; then
  // `reserve` samples of output are reserved.
  ResampleStream(uint32_t input_rate, uint32_t channels, size_t reserve, size_t limit);

  // kResampleInvalid when not valid, kResampleCounterOverflow once the output
  // would pass the limit (the stream then stays overflowed), else the status
  // of the resampling.
  int push_pcm16_bytes(const uint8_t* bytes, size_t count);
  int push_float_bytes(const uint8_t* bytes, size_t count);

  const float* data() const { return output_.empty() ? nullptr : output_.data(); }
  size_t size() const { return output_.size(); }
  size_t capacity() const { return output_.capacity(); }
  size_t limit() const { return limit_; }
  uint32_t input_rate() const { return resampler_.input_rate(); }
  uint32_t channels() const { return resampler_.channels(); }
  bool valid() const { return valid_; }
  bool overflowed() const { return overflowed_; }
  uint64_t buffered() const { return resampler_.buffered(); }

 private:
  int append(int status);

  Resampler resampler_;
  size_t limit_;
  bool valid_;
  bool overflowed_ = false;
  std::vector<float> scratch_;
  std::vector<float> output_;
};

}  // namespace ov::speech
