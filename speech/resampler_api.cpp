// The resampler half of the flat interface (speech.h).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "speech/resampler.h"
#include "speech/speech.h"

// Pairs a Resampler with a scratch list reused across calls, so each call's output is collected
// before being copied to the caller's array.
struct asr_resampler {
  asr_resampler(uint32_t rate, uint32_t channels) : resampler(rate, channels) {}
  ov::speech::Resampler resampler;
  std::vector<float> scratch;  // one call's output before it is copied out
};

extern "C" {

asr_resampler* asr_resampler_create(int32_t input_rate, int32_t channels) {
  // Negative arguments become huge unsigned values and fail the range check, giving null after the
  // delete.
  auto* r = new (std::nothrow)
      asr_resampler(static_cast<uint32_t>(input_rate), static_cast<uint32_t>(channels));
  if (r == nullptr) return nullptr;
  if (!r->resampler.valid()) {
    delete r;
    return nullptr;
  }
  return r;
}

int32_t asr_resampler_max_output(const asr_resampler* resampler, int32_t frames) {
  if (resampler == nullptr || frames < 1 ||
      static_cast<uint64_t>(frames) > ov::speech::Resampler::kMaxFrames) {
    return -1;
  }
  const int64_t rate = resampler->resampler.input_rate();
  if (rate == 0) return -2;
  // Same formula as Resampler::bound; 1024 frames at 44100 Hz give ceil(16,384,000 / 44100) + 2 =
  // 374.
  const int64_t bound = (static_cast<int64_t>(frames) * 16000 + rate - 1) / rate + 2;
  if (bound > std::numeric_limits<int32_t>::max()) return -4;
  return static_cast<int32_t>(bound);
}

int32_t asr_resampler_process(asr_resampler* resampler, const float* input, int32_t frames,
                              float* output, int32_t capacity, int32_t* written) {
  if (written != nullptr) *written = 0;
  if (resampler == nullptr || input == nullptr || output == nullptr || written == nullptr) {
    return -1;
  }
  const int32_t bound = asr_resampler_max_output(resampler, frames);
  // The capacity must cover the worst-case bound, not just the samples this call happens to
  // produce.
  if (bound <= 0 || capacity < bound) return -1;
  auto& list = resampler->scratch;
  const int st = resampler->resampler.process_float(input, static_cast<uint64_t>(frames), &list);
  switch (st) {
    case ov::speech::kResampleOk:
      break;
    case ov::speech::kResampleNullArgument:
      return -1;
    case ov::speech::kResampleInvalid:
      return -2;
    case ov::speech::kResampleNotFinite:
      return -3;
    // Too-large and counter-overflow statuses both become -4.
    default:
      return -4;
  }
  if (list.size() > static_cast<size_t>(capacity) ||
      list.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return -4;
  }
  std::copy(list.begin(), list.end(), output);
  *written = static_cast<int32_t>(list.size());
  return 0;
}

void asr_resampler_free(asr_resampler* resampler) { delete resampler; }

}  // extern "C"
