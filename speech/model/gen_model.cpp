// Writes a stand-in whisper.cpp model in the layout of the multilingual "tiny"
// model (ggml file format, 16-bit weights), for builds that have no real
// model file. The build quantises it to q5_1 with whisper.cpp's own quantiser.
//
// Layout, as whisper.cpp's loader reads it (whisper_model_load):
//   u32 magic "ggml"
//   i32 n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
//       n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype
//   i32 n_mel, n_fft, then n_mel * n_fft f32 mel filters
//   i32 count, then count * (u32 length, bytes) vocabulary entries
//   tensors until the end: i32 n_dims, name length, type (0 f32, 1 f16),
//       i32 ne[n_dims] (innermost first), name, data
//
// The weights are deterministic pseudo-random numbers of small magnitude, so
// a run costs what the real model costs and stays numerically sane, but the
// model recognises nothing. One structure is put in on purpose: the decoder's
// positional embedding at each text position points at a chosen token's
// embedding (the output embedding is tied to the input one), so whatever the
// audio, the decoder reads out a fixed script: language "en", then segments
// of five plain words between timestamps two seconds apart, with two
// near-even choices per segment (token probabilities near 0.5), then the end
// of text. That keeps the fallback ladder quiet (the run is confident) and
// gives every run well-formed segments, timestamps and a few low-confidence
// tokens.
//
// Usage: ov_speech_model_gen OUTPUT.bin

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ggml.h"

namespace {

constexpr int32_t kVocab = 51865;  // multilingual
constexpr int32_t kAudioCtx = 1500;
constexpr int32_t kState = 384;
constexpr int32_t kHeads = 6;
constexpr int32_t kLayers = 4;
constexpr int32_t kTextCtx = 448;
constexpr int32_t kMels = 80;
constexpr int32_t kFft = 201;           // 1 + 400 / 2
constexpr int32_t kTextTokens = 50257;  // byte-level BPE entries; the loader adds the specials

// Special token ids the loader derives for a multilingual vocabulary of this size.
constexpr int32_t kTokenEot = 50257;
constexpr int32_t kTokenSot = 50258;
constexpr int32_t kTokenBeg = 50364;                  // <|0.00|>, one step per 20 ms
constexpr int32_t kTokenEnglish = kTokenSot + 1 + 0;  // language id 0

// Deterministic generator: SplitMix64 seeded from the tensor name, so every
// tensor's values are independent of the order of writing.
class Rng {
 public:
  explicit Rng(std::string_view seed) {
    state_ = 0x6f72'7665'6c6c'6121ULL;
    for (unsigned char c : seed) state_ = (state_ ^ c) * 0x100'0000'01b3ULL;
  }
  uint64_t next() {
    uint64_t z = (state_ += 0x9e37'79b9'7f4a'7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [-a, a].
  float uniform(float a) {
    const double u = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
    return static_cast<float>((2.0 * u - 1.0) * a);
  }
  // Uniform with the given standard deviation.
  float spread(float stddev) { return uniform(stddev * 1.7320508f); }

 private:
  uint64_t state_;
};

// Mel filter bank of 80 bands over 0..8 kHz for a 400-point FFT at 16 kHz,
// Slaney scale and area normalisation (the bank real whisper models carry).
std::vector<float> mel_filters() {
  auto hz_to_mel = [](double f) {
    const double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return f < min_log_hz ? f / f_sp : min_log_mel + std::log(f / min_log_hz) / logstep;
  };
  auto mel_to_hz = [](double m) {
    const double f_sp = 200.0 / 3.0, min_log_hz = 1000.0, min_log_mel = min_log_hz / f_sp;
    const double logstep = std::log(6.4) / 27.0;
    return m < min_log_mel ? m * f_sp : min_log_hz * std::exp(logstep * (m - min_log_mel));
  };
  const double mel_lo = hz_to_mel(0.0), mel_hi = hz_to_mel(8000.0);
  std::vector<double> mel_f(kMels + 2);
  for (int i = 0; i < kMels + 2; ++i) {
    mel_f[i] = mel_to_hz(mel_lo + (mel_hi - mel_lo) * i / (kMels + 1));
  }
  std::vector<float> w(static_cast<size_t>(kMels) * kFft, 0.0f);
  for (int i = 0; i < kMels; ++i) {
    const double enorm = 2.0 / (mel_f[i + 2] - mel_f[i]);
    for (int k = 0; k < kFft; ++k) {
      const double f = k * 16000.0 / 400.0;
      const double lower = (f - mel_f[i]) / (mel_f[i + 1] - mel_f[i]);
      const double upper = (mel_f[i + 2] - f) / (mel_f[i + 2] - mel_f[i + 1]);
      const double v = std::max(0.0, std::min(lower, upper));
      w[static_cast<size_t>(i) * kFft + k] = static_cast<float>(v * enorm);
    }
  }
  return w;
}

// The words the decoder reads out, in order (cycled as needed).
constexpr std::string_view kPassage =
    "the quick brown fox jumps over a lazy dog while small birds sing about morning "
    "light and the river runs down to quiet sea where old boats wait for warm wind "
    "to carry them home before night comes and bright stars appear above our sleepy "
    "town as people walk slowly along narrow streets talking of summer days";

// Alternatives for the near-even choices.
constexpr std::string_view kAlternates =
    "red green blue yellow north south east west left right near far soft loud";

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

struct Vocabulary {
  std::vector<std::string> tokens;
  std::vector<int32_t> passage;     // token ids of the passage words, in order
  std::vector<int32_t> alternates;  // token ids of the alternative words
};

// 256 single-byte tokens, the passage words with a leading space, then
// pseudo-words built from syllables until kTextTokens entries exist. Every
// entry is unique and at most 128 bytes (the quantiser's limit).
Vocabulary make_vocabulary() {
  Vocabulary v;
  std::set<std::string> seen;
  auto add = [&](std::string s) -> int32_t {
    if (!seen.insert(s).second) {
      for (int32_t i = 0; i < static_cast<int32_t>(v.tokens.size()); ++i) {
        if (v.tokens[i] == s) return i;
      }
    }
    v.tokens.push_back(std::move(s));
    return static_cast<int32_t>(v.tokens.size()) - 1;
  };
  for (int b = 0; b < 256; ++b) add(std::string(1, static_cast<char>(b)));
  for (const auto& w : split_words(kPassage)) v.passage.push_back(add(" " + w));
  for (const auto& w : split_words(kAlternates)) v.alternates.push_back(add(" " + w));

  static const char* const kOnsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",
                                        "n",  "p",  "r",  "s",  "t",  "v",  "w",  "z",  "br", "ch",
                                        "cl", "dr", "fl", "gr", "pl", "pr", "sh", "st", "th", "tr"};
  static const char* const kNuclei[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou"};
  static const char* const kCodas[] = {"", "n", "r", "s", "t", "l", "m", "ng"};
  constexpr uint32_t kSyllables = 30 * 8 * 8;
  for (uint32_t n = 0; static_cast<int32_t>(v.tokens.size()) < kTextTokens; ++n) {
    std::string w = (n % 3 == 2) ? "" : " ";
    uint32_t x = n + kSyllables;  // at least two syllables
    while (x > 0) {
      const uint32_t s = x % kSyllables;
      x /= kSyllables;
      w += kOnsets[s % 30];
      w += kNuclei[(s / 30) % 8];
      w += kCodas[s / 240];
    }
    if (seen.count(w) == 0) add(std::move(w));
  }
  return v;
}

// The decoder's script: for every text position, the token(s) its positional
// embedding points at. Position 0 reads out the language (SOT is its input),
// position 2 (after SOT, language, task) the first timestamp.
struct Script {
  std::vector<std::vector<int32_t>> targets;  // per position; empty: no target
};

Script make_script(const Vocabulary& v) {
  constexpr int kSegments = 14;  // 0..28 s, two seconds each
  constexpr int kWordsPerSegment = 5;
  Script s;
  s.targets.resize(kTextCtx);
  s.targets[0] = {kTokenEnglish};
  s.targets[2] = {kTokenBeg};
  int pos = 3;
  size_t word = 0;
  for (int seg = 0; seg < kSegments; ++seg) {
    for (int k = 0; k < kWordsPerSegment; ++k) {
      const int32_t id = v.passage[word % v.passage.size()];
      if (k == 2 || k == 3) {
        // A near-even choice between the passage word and an alternative.
        s.targets[pos++] = {id, v.alternates[(word + seg) % v.alternates.size()]};
      } else {
        s.targets[pos++] = {id};
      }
      ++word;
    }
    const int32_t ts = kTokenBeg + (seg + 1) * 100;  // 2 s = 100 steps of 20 ms
    s.targets[pos++] = {ts};
    if (seg + 1 < kSegments) s.targets[pos++] = {ts};
  }
  s.targets[pos++] = {kTokenEot};
  return s;
}

class Writer {
 public:
  explicit Writer(const char* path) : out_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(out_); }
  void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void u32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const void* p, size_t n) {
    out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
  }
  bool close() {
    out_.close();
    return !out_.fail();
  }

  // ne is innermost first (ggml order); f16 stores the values as 16-bit floats.
  void tensor(const std::string& name, std::vector<int32_t> ne, const std::vector<float>& data,
              bool f16) {
    i32(static_cast<int32_t>(ne.size()));
    i32(static_cast<int32_t>(name.size()));
    i32(f16 ? 1 : 0);
    for (int32_t d : ne) i32(d);
    bytes(name.data(), name.size());
    if (f16) {
      std::vector<ggml_fp16_t> h(data.size());
      ggml_fp32_to_fp16_row(data.data(), h.data(), static_cast<int64_t>(data.size()));
      bytes(h.data(), h.size() * sizeof(ggml_fp16_t));
    } else {
      bytes(data.data(), data.size() * sizeof(float));
    }
  }

 private:
  std::ofstream out_;
};

size_t count(const std::vector<int32_t>& ne) {
  size_t n = 1;
  for (int32_t d : ne) n *= static_cast<size_t>(d);
  return n;
}

std::vector<float> random_values(const std::string& name, size_t n, float stddev) {
  Rng rng(name);
  std::vector<float> v(n);
  for (auto& x : v) x = rng.spread(stddev);
  return v;
}

std::vector<float> constant(size_t n, float value) { return std::vector<float>(n, value); }

// The sinusoidal position embedding of whisper's encoder.
std::vector<float> sinusoids(int length, int channels) {
  std::vector<float> v(static_cast<size_t>(length) * channels);
  const int half = channels / 2;
  const double increment = std::log(10000.0) / (half - 1);
  for (int t = 0; t < length; ++t) {
    for (int i = 0; i < half; ++i) {
      const double a = t * std::exp(-increment * i);
      v[static_cast<size_t>(t) * channels + i] = static_cast<float>(std::sin(a));
      v[static_cast<size_t>(t) * channels + half + i] = static_cast<float>(std::cos(a));
    }
  }
  return v;
}

// One residual attention block: attention (and cross attention in the
// decoder), then the MLP; weight spread `w`, small random biases.
void write_block(Writer& out, const std::string& prefix, bool cross, float w) {
  const int32_t n = kState;
  auto matrix = [&](const std::string& name, int32_t in, int32_t outn) {
    out.tensor(prefix + name, {in, outn}, random_values(prefix + name, count({in, outn}), w), true);
  };
  auto bias = [&](const std::string& name, int32_t len) {
    out.tensor(prefix + name, {len}, random_values(prefix + name, static_cast<size_t>(len), 0.01f),
               false);
  };
  auto norm = [&](const std::string& name) {
    out.tensor(prefix + name + ".weight", {n}, constant(n, 1.0f), false);
    out.tensor(prefix + name + ".bias", {n}, constant(n, 0.0f), false);
  };
  auto attention = [&](const std::string& a) {
    matrix(a + ".query.weight", n, n);
    bias(a + ".query.bias", n);
    matrix(a + ".key.weight", n, n);
    matrix(a + ".value.weight", n, n);
    bias(a + ".value.bias", n);
    matrix(a + ".out.weight", n, n);
    bias(a + ".out.bias", n);
  };
  attention("attn");
  norm("attn_ln");
  if (cross) {
    attention("cross_attn");
    norm("cross_attn_ln");
  }
  matrix("mlp.0.weight", n, 4 * n);
  bias("mlp.0.bias", 4 * n);
  matrix("mlp.2.weight", 4 * n, n);
  bias("mlp.2.bias", n);
  norm("mlp_ln");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.bin\n", argv[0]);
    return 2;
  }
  // ggml's 16-bit conversion tables.
  ggml_init_params params = {0, nullptr, false};
  ggml_free(ggml_init(params));

  Writer out(argv[1]);
  if (!out.ok()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }

  out.u32(0x67676d6c);  // "ggml"
  for (int32_t v : {kVocab, kAudioCtx, kState, kHeads, kLayers, kTextCtx, kState, kHeads, kLayers,
                    kMels, int32_t{1}}) {
    out.i32(v);
  }

  const auto filters = mel_filters();
  out.i32(kMels);
  out.i32(kFft);
  out.bytes(filters.data(), filters.size() * sizeof(float));

  const Vocabulary vocab = make_vocabulary();
  out.i32(static_cast<int32_t>(vocab.tokens.size()));
  for (const auto& t : vocab.tokens) {
    out.u32(static_cast<uint32_t>(t.size()));
    out.bytes(t.data(), t.size());
  }

  // Encoder.
  const int32_t n = kState;
  out.tensor("encoder.positional_embedding", {n, kAudioCtx}, sinusoids(kAudioCtx, n), false);
  out.tensor("encoder.conv1.weight", {3, kMels, n},
             random_values("encoder.conv1.weight", count({3, kMels, n}), 0.05f), true);
  out.tensor("encoder.conv1.bias", {1, n}, random_values("encoder.conv1.bias", n, 0.01f), false);
  out.tensor("encoder.conv2.weight", {3, n, n},
             random_values("encoder.conv2.weight", count({3, n, n}), 0.02f), true);
  out.tensor("encoder.conv2.bias", {1, n}, random_values("encoder.conv2.bias", n, 0.01f), false);
  for (int i = 0; i < kLayers; ++i) {
    write_block(out, "encoder.blocks." + std::to_string(i) + ".", false, 0.02f);
  }
  out.tensor("encoder.ln_post.weight", {n}, constant(n, 1.0f), false);
  out.tensor("encoder.ln_post.bias", {n}, constant(n, 0.0f), false);

  // Decoder: token embeddings of unit length on average; each position's
  // embedding is 8 times its target's embedding (or the sum of two for a
  // near-even choice), plus a little noise.
  const float emb_std = 1.0f / std::sqrt(static_cast<float>(n));
  const auto token_embedding =
      random_values("decoder.token_embedding.weight", count({n, kVocab}), emb_std);
  const Script script = make_script(vocab);
  std::vector<float> pos =
      random_values("decoder.positional_embedding", count({n, kTextCtx}), 0.01f);
  Rng fill("decoder.positional_embedding.free");
  for (int p = 0; p < kTextCtx; ++p) {
    float* row = &pos[static_cast<size_t>(p) * n];
    const auto& targets = script.targets[p];
    if (targets.empty()) {
      for (int d = 0; d < n; ++d) row[d] += 8.0f * fill.spread(emb_std);
      continue;
    }
    const float scale = 8.0f / std::sqrt(static_cast<float>(targets.size()));
    for (int32_t t : targets) {
      const float* e = &token_embedding[static_cast<size_t>(t) * n];
      for (int d = 0; d < n; ++d) row[d] += scale * e[d];
    }
  }
  out.tensor("decoder.positional_embedding", {n, kTextCtx}, pos, false);
  out.tensor("decoder.token_embedding.weight", {n, kVocab}, token_embedding, true);
  for (int i = 0; i < kLayers; ++i) {
    write_block(out, "decoder.blocks." + std::to_string(i) + ".", true, 0.005f);
  }
  out.tensor("decoder.ln.weight", {n}, constant(n, 1.0f), false);
  out.tensor("decoder.ln.bias", {n}, constant(n, 0.0f), false);

  if (!out.close()) {
    std::fprintf(stderr, "write to %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
