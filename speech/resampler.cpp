/*
 * Turns interleaved audio at any supported rate into 16 kHz mono, one call's worth at a time. Each
 * process_* entry validates through check_input (and check_bytes for raw bytes) before touching
 * state, then run reserves the worst-case output and feeds each frame's channel average to push.
 * push keeps exact fractional output positions in pos_int_/pos_rem_ and emits pass-through,
 * linear-interpolated or filtered samples. Above 16 kHz the filter reads a doubled ring history
 * filled by history_push. ResampleStream wraps one Resampler and appends each call's scratch
 * output to a capped buffer.
 */
#include "speech/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace ov::speech {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Every emitted sample goes through this, so output always stays in -1..1.
float clamp_unit(double v) { return static_cast<float>(std::clamp(v, -1.0, 1.0)); }

// Blackman window over a tap offset `d` in input samples; 1 at d = 0 (0.42 + 0.5 + 0.08) and 0
// from |d| = half outward.
double blackman(double d, int half) {
  const double x = std::fabs(d);
  if (x / half >= 1.0) return 0.0;
  return 0.42 + 0.5 * std::cos(kPi * x / half) + 0.08 * std::cos(2.0 * kPi * x / half);
}

// Normalised sinc; the near-zero branch returns the limit 1 instead of computing 0/0.
double sinc(double t) {
  if (std::fabs(t) < 1e-12) return 1.0;
  return std::sin(kPi * t) / (kPi * t);
}

// True when a + b + c fits in 64 bits without wrapping, using the GCC/Clang overflow builtins.
bool add_fits(uint64_t a, uint64_t b, uint64_t c = 0) {
  uint64_t s = 0;
  return !__builtin_add_overflow(a, b, &s) && !__builtin_add_overflow(s, c, &s);
}

}  // namespace

// The filter is built only for downsampling; at or below 16 kHz half_ and taps_ stay 0 and
// hist_cap_ stays 1.
Resampler::Resampler(uint32_t input_rate, uint32_t channels)
    : rate_(input_rate),
      channels_(channels),
      valid_(input_rate >= kMinRate && input_rate <= kMaxRate && channels >= 1 &&
             channels <= kMaxChannels) {
  if (valid_ && rate_ > kOutputRate) build_filter();
}

void Resampler::build_filter() {
  for (auto& phase : table_) std::fill(std::begin(phase), std::end(phase), 0.0f);
  // Example: 48000 Hz gives ceil ratio 3, half 48, 96 taps, history capacity 98; 192000 Hz gives
  // 12, half 192 (the cap), 384 taps, capacity 386. taps is always 32 times the ratio, which the
  // four-way loop in filter_at relies on.
  const int64_t ceil_ratio = (static_cast<int64_t>(rate_) + kOutputRate - 1) / kOutputRate;
  half_ = static_cast<int32_t>(std::min<int64_t>(16 * ceil_ratio, kMaxTaps / 2));
  taps_ = 2 * static_cast<uint64_t>(half_);
  hist_cap_ = std::min<uint64_t>(kHistorySize, taps_ + 2);
  // Cut-off in cycles per input sample scaled so sinc passes below 0.94 of the output Nyquist;
  // 48000 Hz gives about 0.313.
  const double cutoff = (static_cast<double>(kOutputRate) / rate_) * 0.94;
  for (int p = 0; p < kPhases; ++p) {
    const double phi = static_cast<double>(p) / kPhases;
    double sum = 0.0;
    for (uint64_t j = 0; j < taps_; ++j) {
      // k runs from -half+1 to half, so each phase covers offsets phi - k on both sides of the
      // output position.
      const double k = static_cast<double>(static_cast<int64_t>(j) - half_ + 1);
      const double d = phi - k;
      const double w = blackman(d, half_);
      const double c = w == 0.0 ? 0.0 : cutoff * sinc(cutoff * d) * w;
      table_[p][j] = static_cast<float>(c);
      sum += c;
    }
    // Each phase is scaled to sum to 1 so a constant input comes out unchanged; a near-zero sum is
    // left unscaled to avoid dividing by it.
    if (std::fabs(sum) >= 1e-18) {
      const float scale = static_cast<float>(1.0 / sum);
      for (uint64_t j = 0; j < taps_; ++j) table_[p][j] *= scale;
    }
  }
}

// Example: 480 frames at 48000 Hz give ceil(7,680,000 / 48000) + 2 = 162.
uint64_t Resampler::bound(uint64_t frames) const {
  if (!valid_ || frames == 0) return 0;
  return (frames * kOutputRate + rate_ - 1) / rate_ + 2;
}

uint64_t Resampler::buffered() const {
  if (!primed_) return 0;
  if (rate_ <= kOutputRate) return 1;
  return hist_count_;
}

// Rate, channels, half_, taps_, hist_cap_ and table_ are untouched, so the filter need not be
// rebuilt.
void Resampler::reset() {
  primed_ = false;
  previous_ = 0.0f;
  first_ = 0.0f;
  std::fill(std::begin(history_), std::end(history_), 0.0f);
  hist_count_ = 0;
  hist_head_ = 0;
  hist_base_ = 0;
  input_count_ = 0;
  output_count_ = 0;
  pos_int_ = 0;
  pos_rem_ = 0;
}

// The 128 margin on input count and position leaves headroom for the filter's look-back and
// position rounding.
bool Resampler::can_grow(uint64_t frames) const {
  return add_fits(input_count_, frames, 128) && add_fits(output_count_, bound(frames)) &&
         add_fits(pos_int_, frames, 128);
}

// Order matters: a null `out` is reported before validity, and a null `input` is accepted only
// with zero frames. The product check rejects frame counts whose value count would wrap.
int Resampler::check_input(const void* input, uint64_t frames,
                           const std::vector<float>* out) const {
  if (out == nullptr) return kResampleNullArgument;
  if (!valid_) return kResampleInvalid;
  if (frames > kMaxFrames) return kResampleTooLarge;
  if (frames > 0 && input == nullptr) return kResampleNullArgument;
  uint64_t values = 0;
  if (__builtin_mul_overflow(frames, static_cast<uint64_t>(channels_), &values)) {
    return kResampleTooLarge;
  }
  if (!can_grow(frames)) return kResampleCounterOverflow;
  return kResampleOk;
}

// Checks, reserves the bound, then pushes the mono value of every frame.
template <class ToMono>
int Resampler::run(const void* /*input*/, uint64_t frames, std::vector<float>* out,
                   ToMono to_mono) {
  // Reserving before the first push means an allocation failure returns with no sample pushed and
  // the state unchanged.
  try {
    out->reserve(bound(frames));
  } catch (const std::exception&) {
    return kResampleTooLarge;
  }
  for (uint64_t f = 0; f < frames; ++f) push(to_mono(f), out);
  return kResampleOk;
}

// `out` is cleared even when a later check fails, so it never carries an earlier call's samples.
int Resampler::process_float(const float* input, uint64_t frames, std::vector<float>* out) {
  if (out != nullptr) out->clear();
  if (const int st = check_input(input, frames, out); st != kResampleOk) return st;
  const uint64_t values = frames * channels_;
  // All values are checked before any push, so one non-finite value rejects the whole call with
  // the state untouched.
  for (uint64_t i = 0; i < values; ++i) {
    if (!std::isfinite(input[i])) return kResampleNotFinite;
  }
  const uint32_t ch = channels_;
  return run(input, frames, out, [input, ch](uint64_t f) {
    double sum = 0.0;
    const float* frame = input + f * ch;
    for (uint32_t c = 0; c < ch; ++c) sum += frame[c];
    // Channels are averaged; stereo 0.6 and 1.0 give 0.8.
    return clamp_unit(sum / ch);
  });
}

int Resampler::process_int16(const int16_t* input, uint64_t frames, std::vector<float>* out) {
  if (out != nullptr) out->clear();
  if (const int st = check_input(input, frames, out); st != kResampleOk) return st;
  const uint32_t ch = channels_;
  return run(input, frames, out, [input, ch](uint64_t f) {
    double sum = 0.0;
    const int16_t* frame = input + f * ch;
    for (uint32_t c = 0; c < ch; ++c) sum += frame[c];
    // Scaling by 32768 maps -32768 to exactly -1.0 and 32767 just under 1.0.
    return clamp_unit(sum / (static_cast<double>(ch) * 32768.0));
  });
}

// Common checks of the byte inputs: `width` bytes per sample; sets the frame
// count. kResampleOk with zero frames means "nothing to do".
int Resampler::check_bytes(const uint8_t* bytes, size_t count, size_t width,
                           std::vector<float>* out, uint64_t* frames) const {
  *frames = 0;
  // A null `out` is caught before it is cleared.
  if (out == nullptr) return kResampleNullArgument;
  out->clear();
  if (!valid_) return kResampleInvalid;
  const size_t frame_bytes = width * channels_;
  // A partial frame reuses the not-finite status; checked before the empty case, which 0 % n
  // always passes.
  if (count % frame_bytes != 0) return kResampleNotFinite;
  if (count == 0) return kResampleOk;
  *frames = count / frame_bytes;
  return check_input(bytes, *frames, out);
}

// An empty buffer returns Ok with no run, leaving the state as it was.
int Resampler::process_pcm16_bytes(const uint8_t* bytes, size_t count, std::vector<float>* out) {
  uint64_t frames = 0;
  if (const int st = check_bytes(bytes, count, 2, out, &frames); st != kResampleOk || frames == 0) {
    return st;
  }
  const uint32_t ch = channels_;
  return run(bytes, frames, out, [bytes, ch](uint64_t f) {
    double sum = 0.0;
    const uint8_t* frame = bytes + f * ch * 2;
    for (uint32_t c = 0; c < ch; ++c) {
      // Low byte first: bytes 0x00, 0x80 assemble to 0x8000, read as -32768.
      const auto v = static_cast<int16_t>(static_cast<uint16_t>(frame[2 * c]) |
                                          static_cast<uint16_t>(frame[2 * c + 1] << 8));
      sum += v;
    }
    return clamp_unit(sum / (static_cast<double>(ch) * 32768.0));
  });
}

int Resampler::process_float_bytes(const uint8_t* bytes, size_t count, std::vector<float>* out) {
  uint64_t frames = 0;
  if (const int st = check_bytes(bytes, count, 4, out, &frames); st != kResampleOk || frames == 0) {
    return st;
  }
  const uint64_t values = frames * channels_;
  // memcpy reads each float without assuming the byte buffer is aligned for float.
  auto value_at = [bytes](uint64_t i) {
    float v;
    std::memcpy(&v, bytes + i * 4, 4);
    return v;
  };
  for (uint64_t i = 0; i < values; ++i) {
    if (!std::isfinite(value_at(i))) return kResampleNotFinite;
  }
  const uint32_t ch = channels_;
  return run(bytes, frames, out, [value_at, ch](uint64_t f) {
    double sum = 0.0;
    for (uint32_t c = 0; c < ch; ++c) sum += value_at(f * ch + c);
    return clamp_unit(sum / ch);
  });
}

// `n` is the index this sample gets; the first sample seeds previous_ and first_, which history_at
// and interpolation use at the clip start.
void Resampler::push(float v, std::vector<float>* out) {
  const uint64_t n = input_count_;
  if (!primed_) {
    primed_ = true;
    previous_ = v;
    first_ = v;
  }
  // The sample enters the history before any output, so filter_at can already read index n.
  if (rate_ > kOutputRate) history_push(v, n);
  if (rate_ == kOutputRate) {
    out->push_back(v);
    ++output_count_;
  } else {
    // Emits every output whose position x is at most n; x = 2.5 waits for sample 3. Upsampling
    // from 8000 Hz steps by 0.5: at n = 1 it emits 0.5 (t = 0.5) and 1.0 (t = 1), then stops at
    // 1.5.
    while (pos_int_ < n || (pos_int_ == n && pos_rem_ == 0)) {
      const double x = static_cast<double>(pos_int_) + pos_rem_ / static_cast<double>(kOutputRate);
      float y;
      if (rate_ > kOutputRate) {
        y = filter_at(x);
      } else if (n > 0) {
        // Positions up to n - 1 were emitted by earlier pushes, so t lies in (0, 1].
        const double t = x - static_cast<double>(n - 1);
        y = clamp_unit(previous_ + (static_cast<double>(v) - previous_) * t);
      } else {
        // Only position 0 is reached at n = 0, where there is no previous sample to interpolate
        // from.
        y = v;
      }
      out->push_back(y);
      ++output_count_;
      advance();
    }
  }
  // Updated after the outputs so interpolation above used the sample before this one.
  previous_ = v;
  input_count_ = n + 1;
}

// Exact step of rate/16000 input samples, split into whole samples and a remainder in 1/16000
// units kept below 16000; 44100 Hz steps 2 and 12100, so positions never drift.
void Resampler::advance() {
  pos_int_ += rate_ / kOutputRate;
  pos_rem_ += rate_ % kOutputRate;
  if (pos_rem_ >= kOutputRate) {
    pos_rem_ -= kOutputRate;
    pos_int_ += 1;
  }
}

// The first stored sample fixes hist_base_; once full, the oldest slot is overwritten and head and
// base move by one, so hist_base_ is always the index of the oldest held sample.
void Resampler::history_push(float v, uint64_t index) {
  if (hist_count_ == 0) {
    hist_base_ = static_cast<int64_t>(index);
    hist_head_ = 0;
    history_store(0, v);
    hist_count_ = 1;
  } else if (hist_count_ < hist_cap_) {
    history_store((hist_head_ + hist_count_) % hist_cap_, v);
    ++hist_count_;
  } else {
    history_store(hist_head_, v);
    hist_head_ = (hist_head_ + 1) % hist_cap_;
    ++hist_base_;
  }
}

// Out-of-range reads fall back to edge values: negative indices give the first sample, evicted
// ones the oldest held, indices past the newest give the last sample pushed.
float Resampler::history_at(int64_t index) const {
  if (!primed_) return 0.0f;
  if (index < 0) return first_;
  if (hist_count_ == 0) return previous_;
  if (index < hist_base_) return history_[hist_head_];
  const auto offset = static_cast<uint64_t>(index - hist_base_);
  if (offset >= hist_count_) return previous_;
  return history_[(hist_head_ + offset) % hist_cap_];
}

float Resampler::filter_at(double x) const {
  // Shifting by half makes the last tap index floor(x - half) + half, never above x and so never
  // above n: the filter reads only pushed samples, at the cost of the half-sample delay.
  const double shifted = x - half_;
  const double base_f = std::floor(shifted);
  const double frac = shifted - base_f;
  // The min guards frac * 64 rounding up to 64.
  const int phase = std::min(kPhases - 1, static_cast<int>(frac * kPhases));
  const auto base = static_cast<int64_t>(base_f);
  const float* coef = table_[phase];
  const int64_t first = base - half_ + 1;
  const auto taps = static_cast<int64_t>(taps_);
  double sum = 0.0;
  if (primed_ && first >= 0 && first >= hist_base_ &&
      first + taps <= hist_base_ + static_cast<int64_t>(hist_count_)) {
    // Every tap reads the ring buffer itself: one contiguous run of the
    // doubled buffer, summed in four interleaved double accumulators (taps is
    // a multiple of 32).
    const float* h =
        history_ + (hist_head_ + static_cast<uint64_t>(first - hist_base_)) % hist_cap_;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int64_t j = 0; j < taps; j += 4) {
      s0 += static_cast<double>(h[j]) * coef[j];
      s1 += static_cast<double>(h[j + 1]) * coef[j + 1];
      s2 += static_cast<double>(h[j + 2]) * coef[j + 2];
      s3 += static_cast<double>(h[j + 3]) * coef[j + 3];
    }
    sum = (s0 + s1) + (s2 + s3);
  } else {
    // Taken near the clip start, where taps reach negative indices and read first_ through
    // history_at.
    for (int64_t j = 0; j < taps; ++j) {
      sum += static_cast<double>(history_at(first + j)) * coef[j];
    }
  }
  return clamp_unit(sum);
}

// A failed reserve marks the stream invalid instead of throwing.
ResampleStream::ResampleStream(uint32_t input_rate, uint32_t channels, size_t reserve, size_t limit)
    : resampler_(input_rate, channels),
      limit_(limit),
      valid_(resampler_.valid() && limit > 0 && limit >= reserve) {
  if (valid_) {
    try {
      output_.reserve(reserve);
    } catch (const std::exception&) {
      valid_ = false;
    }
  }
}

int ResampleStream::push_pcm16_bytes(const uint8_t* bytes, size_t count) {
  if (!valid_) return kResampleInvalid;
  // The overflow is sticky: every later push is refused.
  if (overflowed_) return kResampleCounterOverflow;
  return append(resampler_.process_pcm16_bytes(bytes, count, &scratch_));
}

int ResampleStream::push_float_bytes(const uint8_t* bytes, size_t count) {
  if (!valid_) return kResampleInvalid;
  if (overflowed_) return kResampleCounterOverflow;
  return append(resampler_.process_float_bytes(bytes, count, &scratch_));
}

// A failed resampling status passes through with output_ untouched.
int ResampleStream::append(int status) {
  if (status != kResampleOk) return status;
  const size_t need = output_.size() + scratch_.size();
  // The whole chunk is dropped rather than partly kept.
  if (need > limit_) {
    scratch_.clear();
    overflowed_ = true;
    return kResampleCounterOverflow;
  }
  if (need > output_.capacity()) {
    const size_t cap = output_.capacity();
    // Grows by half (first reservation 4096), capped at the limit, which is at least `need` here;
    // capacity 4096 and need 4200 reserve 6144 when the limit allows.
    const size_t grown = cap == 0 ? 4096 : cap + cap / 2;
    try {
      output_.reserve(std::min(std::max(need, grown), limit_));
    } catch (const std::exception&) {
      scratch_.clear();
      return kResampleTooLarge;
    }
  }
  output_.insert(output_.end(), scratch_.begin(), scratch_.end());
  scratch_.clear();
  return kResampleOk;
}

}  // namespace ov::speech
