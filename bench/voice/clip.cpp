#include "bench/voice/clip.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "speech/resampler.h"

extern char** environ;

namespace ov::bench {
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr const char* kText =
    "The river ran quietly past the old mill, where a few boats waited for the morning "
    "wind. Nobody in the village remembered when the last miller had left, but the "
    "children still told stories about the lights they had seen in its windows. On "
    "market days the square filled with carts of apples, cheese and bread, and the "
    "smell of coffee drifted from the small cafe beside the church. In the evening the "
    "bells rang seven times and people walked home along the narrow streets.";

// Reads the samples of a 16-bit PCM WAV file (any rate, any channels).
bool read_wav(const std::string& path, std::vector<int16_t>* pcm, int* rate, int* channels) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  size_t at = 12;
  bool have_format = false;
  while (at + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    const char* id = bytes.data() + at;
    const size_t body = at + 8;
    if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16) {
      uint16_t fmt, ch, bits;
      uint32_t sr;
      std::memcpy(&fmt, bytes.data() + body, 2);
      std::memcpy(&ch, bytes.data() + body + 2, 2);
      std::memcpy(&sr, bytes.data() + body + 4, 4);
      std::memcpy(&bits, bytes.data() + body + 14, 2);
      if (fmt != 1 || bits != 16) return false;
      *rate = static_cast<int>(sr);
      *channels = ch;
      have_format = true;
    } else if (std::memcmp(id, "data", 4) == 0 && have_format) {
      // espeak-ng streams may leave the size open; take what is there.
      const size_t n = std::min<size_t>(size, bytes.size() - body) / 2;
      pcm->resize(n);
      std::memcpy(pcm->data(), bytes.data() + body, n * 2);
      return n > 0;
    }
    at = body + size + (size & 1);
  }
  return false;
}

bool espeak(const std::string& wav) {
  const char* argv[] = {"espeak-ng", "-v", "en", "-s", "160", "-w", wav.c_str(), kText, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<int16_t> synthetic(size_t n) {
  std::vector<int16_t> pcm(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double syllable = std::max(0.0, std::sin(2.0 * kPi * 4.0 * t));
    const double f0 = 120.0 + 30.0 * std::sin(2.0 * kPi * 0.3 * t);
    double v = 0.0;
    for (int h = 1; h <= 10; ++h) v += std::sin(2.0 * kPi * f0 * h * t) / h;
    pcm[i] = static_cast<int16_t>(std::lround(6000.0 * v * syllable));
  }
  return pcm;
}

}  // namespace

bool write_wav(const std::string& path, const std::vector<int16_t>& pcm, int rate) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data = static_cast<uint32_t>(pcm.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate) * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  out.write(reinterpret_cast<const char*>(pcm.data()), data);
  return static_cast<bool>(out);
}

Clip make_speech_clip(double seconds, const std::string& work_dir) {
  Clip clip;
  const auto want = static_cast<size_t>(seconds * 16000.0);
  const std::string wav = work_dir + "/espeak.wav";
  std::vector<int16_t> raw;
  int rate = 0, channels = 0;
  if (espeak(wav) && read_wav(wav, &raw, &rate, &channels)) {
    speech::Resampler r(static_cast<uint32_t>(rate), static_cast<uint32_t>(channels));
    std::vector<float> mono;
    if (r.process_int16(raw.data(), raw.size() / channels, &mono) == speech::kResampleOk &&
        !mono.empty()) {
      // Repeat the passage (with a short pause) until the clip is full.
      while (clip.pcm.size() < want) {
        for (float v : mono) {
          if (clip.pcm.size() == want) break;
          clip.pcm.push_back(static_cast<int16_t>(std::lround(v * 32767.0f)));
        }
        for (int i = 0; i < 8000 && clip.pcm.size() < want; ++i) clip.pcm.push_back(0);
      }
      clip.source = "espeak-ng";
    }
  }
  std::remove(wav.c_str());
  if (clip.pcm.empty()) {
    clip.pcm = synthetic(want);
    clip.source = "synthetic";
  }
  clip.samples.resize(clip.pcm.size());
  for (size_t i = 0; i < clip.pcm.size(); ++i) clip.samples[i] = clip.pcm[i] / 32768.0f;
  return clip;
}

}  // namespace ov::bench
