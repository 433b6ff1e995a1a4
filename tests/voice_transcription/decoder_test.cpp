// Decoding real clips of every accepted container and codec, and of the
// refused ones, made at run time with sox, ffmpeg and espeak-ng.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/voice_transcription/audio_decoder.h"
#include "src/voice_transcription/error_codes.h"
#include "tests/voice_transcription/test_support.h"

namespace ov::voice {
namespace {

using vtest::TempDir;

struct ClipCase {
  const char* name;
  const char* file;
  // Shell commands run in the clip folder (sox without dither, so every clip is
  // the same bytes on every run); "lr.wav" is there already: 2 s at
  // 48 kHz, stereo, a 440 Hz sine of amplitude 0.5 on the left, silence on
  // the right.
  const char* make;
  const char* code;    // expected error code, or nullptr for success
  double seconds = 0;  // expected length on success
  bool sine = false;   // the output is the left channel's sine, down-mixed
};

std::ostream& operator<<(std::ostream& os, const ClipCase& c) { return os << c.name; }

const ClipCase kCases[] = {
    // Accepted containers and codecs: each becomes 16 kHz mono.
    {"wav_pcm_s16_48k_stereo", "lr.wav", "true", nullptr, 2.0, true},
    {"wav_pcm_u8", "u8.wav", "ffmpeg -y -i lr.wav -c:a pcm_u8 u8.wav", nullptr, 2.0, true},
    {"wav_pcm_f32", "f32.wav", "ffmpeg -y -i lr.wav -c:a pcm_f32le f32.wav", nullptr, 2.0, true},
    {"wav_adpcm_ms", "ms.wav", "ffmpeg -y -i lr.wav -c:a adpcm_ms ms.wav", nullptr, 2.0, true},
    {"wav_adpcm_ima", "ima.wav", "ffmpeg -y -i lr.wav -c:a adpcm_ima_wav ima.wav", nullptr, 2.0,
     true},
    {"flac", "s.flac", "ffmpeg -y -i lr.wav -c:a flac s.flac", nullptr, 2.0, true},
    {"mp3", "s.mp3", "ffmpeg -y -i lr.wav -c:a libmp3lame -b:a 128k s.mp3", nullptr, 2.0, true},
    {"mp2", "s.mp2", "ffmpeg -y -i lr.wav -c:a mp2 -b:a 192k s.mp2", nullptr, 2.0, true},
    {"ogg_vorbis", "s.ogg", "ffmpeg -y -i lr.wav -c:a libvorbis s.ogg", nullptr, 2.0, true},
    {"m4a_aac_48k_stereo", "s.m4a", "ffmpeg -y -i lr.wav -c:a aac -b:a 128k s.m4a", nullptr, 2.0,
     true},
    {"adts_aac", "s.aac", "ffmpeg -y -i lr.wav -c:a aac -b:a 128k -f adts s.aac", nullptr, 2.0,
     true},
    {"mov_alac", "s.mov", "ffmpeg -y -i lr.wav -c:a alac s.mov", nullptr, 2.0, true},
    {"aiff", "s.aiff", "ffmpeg -y -i lr.wav -c:a pcm_s16be s.aiff", nullptr, 2.0, true},
    {"caf_alac", "s.caf", "ffmpeg -y -i lr.wav -c:a alac s.caf", nullptr, 2.0, true},
    {"mkv_flac", "s.mkv", "ffmpeg -y -i lr.wav -c:a flac s.mkv", nullptr, 2.0, true},
    {"mp4_with_video_first", "av.mp4",
     "ffmpeg -y -f lavfi -i testsrc=d=2:s=64x64 -i lr.wav -map 0:v -map 1:a -c:v mpeg4 -c:a aac "
     "av.mp4",
     nullptr, 2.0, true},
    {"espeak_wav_22k_mono", "speech.wav", "espeak-ng -w speech.wav 'hello world'", nullptr, 0,
     false},
    {"rate_8000_mono", "r8000.wav", "sox -n -r 8000 -c 1 r8000.wav synth 1 sine 440", nullptr, 1.0,
     false},
    {"rate_192000_mono", "r192k.wav", "sox -n -r 192000 -c 1 r192k.wav synth 1 sine 440", nullptr,
     1.0, false},
    {"channels_8", "c8.wav", "sox -n -r 16000 -c 8 c8.wav synth 1 sine 440", nullptr, 1.0, false},

    // Opus has no decoder here: its only track is not usable.
    {"webm_opus", "s.webm", "ffmpeg -y -i lr.wav -c:a libopus s.webm", kAudioTrackMissing},
    {"ogg_opus", "s.opus", "ffmpeg -y -i lr.wav -c:a libopus -f ogg s.opus", kAudioTrackMissing},
    {"mp4_video_only", "v.mp4", "ffmpeg -y -f lavfi -i testsrc=d=1:s=64x64 -c:v mpeg4 v.mp4",
     kAudioTrackMissing},

    // Decoded audio outside the accepted rates and channel counts.
    {"rate_7999", "r7999.wav", "sox -n -r 7999 -c 1 r7999.wav synth 1 sine 440", kPcmInvalid},
    {"channels_9", "c9.wav", "sox -n -r 16000 -c 9 c9.wav synth 1 sine 440", kPcmInvalid},

    // The rate changes between packets: MPEG audio frames of two rates, and a
    // chained Ogg stream whose second link restarts the codec.
    {"mp3_rate_change", "rc.mp3",
     "sox lr.wav -r 44100 a.wav trim 0 1 && sox lr.wav -r 22050 b.wav trim 1 1 && "
     "ffmpeg -y -i a.wav -c:a libmp3lame a.mp3 && ffmpeg -y -i b.wav -c:a libmp3lame b.mp3 && "
     "cat a.mp3 b.mp3 > rc.mp3",
     kAudioReset},
    {"ogg_chained_rate_change", "rc.ogg",
     "sox lr.wav -r 44100 c.wav trim 0 1 && sox lr.wav -r 22050 d.wav trim 1 1 && "
     "ffmpeg -y -i c.wav -c:a libvorbis c.ogg && ffmpeg -y -i d.wav -c:a libvorbis d.ogg && "
     "cat c.ogg d.ogg > rc.ogg",
     kAudioReset},

    // Damaged clips.
    {"flac_cut_mid_frame", "cut.flac",
     "ffmpeg -y -i lr.wav -c:a flac f.flac && head -c 20000 f.flac > cut.flac", kAudioCorrupt},
    {"flac_bytes_flipped", "bad.flac",
     "ffmpeg -y -i lr.wav -c:a flac g.flac && python3 -c "
     "\"d=bytearray(open('g.flac','rb').read())\n"
     "for i in range(5000, len(d), 7): d[i] ^= 0x5a\nopen('bad.flac','wb').write(d)\"",
     kAudioCorrupt},
    {"wav_cut_short_ends_early", "cut.wav", "head -c 200000 lr.wav > cut.wav", nullptr,
     200000.0 / 192000, true},
    {"m4a_without_index", "cut.m4a",
     "ffmpeg -y -i lr.wav -c:a aac h.m4a && head -c 20000 h.m4a > cut.m4a",
     kAudioFormatUnsupported},
    {"random_bytes", "random.bin",
     "python3 -c \"import random; r=random.Random(7); "
     "open('random.bin','wb').write(bytes(r.randrange(256) for _ in range(65536)))\"",
     kAudioFormatUnsupported},
    {"plain_text", "text.bin", "yes 'not audio at all' | head -c 50000 > text.bin",
     kAudioFormatUnsupported},
    {"one_byte", "one.bin", "printf x > one.bin", kAudioFormatUnsupported},

    // A track, but no audio packets.
    {"wav_without_samples", "empty.wav",
     "ffmpeg -y -f lavfi -i anullsrc=r=16000:cl=mono -frames:a 0 -c:a pcm_s16le empty.wav",
     kNoMatch},
};

class ClipDecoding : public ::testing::TestWithParam<ClipCase> {
 public:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(vtest::run_in(dir_->path(),
                              "sox -D -n -r 48000 -c 1 -b 16 m.wav synth 2 sine 440 vol 0.5 && "
                              "sox -D m.wav lr.wav remix 1 0"))
        << "sox is needed";
    // All at once; a case whose clip could not be made fails on its own.
    std::string script;
    for (const ClipCase& c : kCases) script += "( " + std::string(c.make) + " ) &\n";
    script += "wait";
    vtest::run_in(dir_->path(), script);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

 protected:
  static TempDir* dir_;
};
TempDir* ClipDecoding::dir_ = nullptr;

// The dominant frequency from the rising crossings of a band around zero
// (so codec noise in the quiet lead-in does not count).
double crossing_hz(const std::vector<float>& s) {
  std::size_t rising = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  bool low = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] < -0.1f) low = true;
    if (low && s[i] > 0.1f) {
      low = false;
      if (rising == 0) first = i;
      last = i;
      ++rising;
    }
  }
  if (rising < 2) return 0;
  return static_cast<double>(rising - 1) * 16000.0 / static_cast<double>(last - first);
}

double rms(const std::vector<float>& s, std::size_t skip) {
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + skip < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
  return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

TEST_P(ClipDecoding, GivesSamplesOrItsCode) {
  const ClipCase& c = GetParam();
  std::vector<std::uint8_t> clip = vtest::read_file(*dir_ / c.file);
  ASSERT_FALSE(clip.empty()) << "could not make " << c.file << ": " << c.make;
  Result<std::vector<float>> out = decode_to_16k_mono(clip, {});
  if (c.code != nullptr) {
    ASSERT_FALSE(out.ok()) << "decoded " << out.value().size() << " samples";
    EXPECT_EQ(out.error(), c.code);
    return;
  }
  ASSERT_TRUE(out.ok()) << out.error();
  const std::vector<float>& samples = out.value();
  ASSERT_FALSE(samples.empty());
  if (c.seconds > 0) {
    // Codec delay and padding add at most a few frames.
    EXPECT_NEAR(static_cast<double>(samples.size()), c.seconds * 16000, 2048);
  }
  for (float v : samples) ASSERT_TRUE(std::isfinite(v) && v >= -1.0f && v <= 1.0f);
  if (c.sine) {
    EXPECT_NEAR(crossing_hz(samples), 440.0, 2.0);
    // Left 0.5 · sin, right silent: the mono mix is a sine of amplitude 0.25.
    EXPECT_NEAR(rms(samples, 2000), 0.25 / std::sqrt(2.0), 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ClipDecoding, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ClipDecodingCancel, StopsBetweenPacketsOnceTheFlagIsSet) {
  TempDir dir;
  ASSERT_TRUE(vtest::run_in(dir.path(), "sox -n -r 16000 -c 1 long.wav synth 30 sine 300"));
  std::vector<std::uint8_t> clip = vtest::read_file(dir / "long.wav");
  std::atomic<bool> cancel{false};
  std::size_t packets_seen = 0;
  DecodeOptions options;
  options.cancel = &cancel;
  options.on_packet = [&](std::size_t index) {
    packets_seen = index + 1;
    if (index == 2) cancel.store(true);
  };
  Result<std::vector<float>> out = decode_to_16k_mono(clip, options);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), kCancelled);
  EXPECT_EQ(packets_seen, 3u);

  // Set before the first packet: nothing is decoded.
  packets_seen = 0;
  out = decode_to_16k_mono(clip, options);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), kCancelled);
  EXPECT_EQ(packets_seen, 0u);
}

}  // namespace
}  // namespace ov::voice
