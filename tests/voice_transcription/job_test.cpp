// The job's own limits, checked before any transcription: staged size, the
// cancel flag, and the 600 s bound on the decoded clip.
#include "src/voice_transcription/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/voice_transcription/audio_decoder.h"
#include "src/voice_transcription/error_codes.h"
#include "tests/voice_transcription/test_support.h"

namespace ov::voice {
namespace {

using vtest::TempDir;

// A job without an engine: everything up to the transcription step.
Result<VoiceTranscript> run(StagedBytes staged, CancelFlag cancel = new_cancel_flag(),
                            const JobObserver* observer = nullptr) {
  return run_voice_transcription(JobInput{std::move(staged), std::move(cancel), nullptr}, observer);
}

TEST(TranscriptionJob, StagedSizeMustBe1To32MiB) {
  EXPECT_EQ(run(StagedBytes()).error(), kSizeInvalid);
  EXPECT_EQ(run(StagedBytes(kMaxStagedBytes + 1, 0)).error(), kSizeInvalid);
  EXPECT_EQ(run(StagedBytes(kMaxStagedBytes, 0)).error(), kAudioFormatUnsupported);
}

TEST(TranscriptionJob, CancelledBeforeDecoding) {
  TempDir dir;
  ASSERT_TRUE(vtest::run_in(dir.path(), "sox -n -r 16000 -c 1 a.wav synth 1 sine 300"));
  CancelFlag cancel = new_cancel_flag();
  cancel->store(true);
  EXPECT_EQ(run(vtest::read_staged(dir / "a.wav"), cancel).error(), kCancelled);
}

// The observer hears how long the clip became once decoding has ended, also
// when the job then refuses it.
TEST(TranscriptionJob, ReportsTheDecodedLength) {
  TempDir dir;
  ASSERT_TRUE(vtest::run_in(
      dir.path(),
      "sox -r 16000 -n -r 16000 -c 1 -b 16 one.wav synth 16000s sine 300 vol 0.1 && "
      "sox -r 16000 -n -r 16000 -c 1 -b 16 plus1.wav synth 9600001s sine 300 vol 0.1"));
  std::vector<std::size_t> heard;
  JobObserver observer;
  observer.on_decoded = [&heard](std::size_t samples) { heard.push_back(samples); };
  EXPECT_EQ(run(vtest::read_staged(dir / "one.wav"), new_cancel_flag(), &observer).error(),
            kNativeError);  // no engine behind this job
  EXPECT_EQ(run(vtest::read_staged(dir / "plus1.wav"), new_cancel_flag(), &observer).error(),
            kPcmInvalid);
  EXPECT_EQ(heard, (std::vector<std::size_t>{16000, kMaxClipSamples + 1}));
}

// 16 kHz mono passes through unchanged, so the sample counts are exact: 600 s
// is the longest clip; a few samples more fail after decoding, and clearly
// longer ones stop while decoding.
TEST(TranscriptionJob, SixHundredSecondsAtMost) {
  TempDir dir;
  ASSERT_TRUE(vtest::run_in(
      dir.path(),
      "sox -r 16000 -n -r 16000 -c 1 -b 16 exact.wav synth 9600000s sine 300 vol 0.1 & "
      "sox -r 16000 -n -r 16000 -c 1 -b 16 plus1.wav synth 9600001s sine 300 vol 0.1 & "
      "sox -r 16000 -n -r 16000 -c 1 -b 16 longer.wav synth 9700000s sine 300 vol 0.1 & "
      "wait"));
  StagedBytes exact = vtest::read_staged(dir / "exact.wav");
  Result<std::vector<float>> decoded = decode_to_16k_mono(exact, {});
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value().size(), kMaxClipSamples);

  EXPECT_EQ(run(vtest::read_staged(dir / "plus1.wav")).error(), kPcmInvalid);
  EXPECT_EQ(run(vtest::read_staged(dir / "longer.wav")).error(), kPcmTooLong);
}

}  // namespace
}  // namespace ov::voice
