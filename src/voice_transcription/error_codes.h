// The error codes the voice transcription commands reject with. The page sees
// the code itself as the rejection text, so each is one exact text.
#pragma once

namespace ov::voice {

inline constexpr const char kBusy[] = "VOICE_TRANSCRIPTION_BUSY";
inline constexpr const char kSessionInvalid[] = "VOICE_TRANSCRIPTION_SESSION_INVALID";
inline constexpr const char kSizeInvalid[] = "VOICE_TRANSCRIPTION_SIZE_INVALID";
inline constexpr const char kAudioCorrupt[] = "VOICE_TRANSCRIPTION_AUDIO_CORRUPT";
// Given when the runtime answers 2 or the cancel flag is set, even after an otherwise successful
// run.
inline constexpr const char kCancelled[] = "VOICE_TRANSCRIPTION_CANCELLED";
inline constexpr const char kOnDeviceUnavailable[] = "VOICE_TRANSCRIPTION_ON_DEVICE_UNAVAILABLE";
// Covers a missing engine or context and any runtime code other than 0, 1 or 2.
inline constexpr const char kNativeError[] = "VOICE_TRANSCRIPTION_NATIVE_ERROR";
inline constexpr const char kRuntimeInvalid[] = "VOICE_TRANSCRIPTION_RUNTIME_INVALID";
inline constexpr const char kModelMissing[] = "VOICE_TRANSCRIPTION_MODEL_MISSING";
// Covers an fstat failure, a size or SHA-256 mismatch, and a NUL in the model path.
inline constexpr const char kModelInvalid[] = "VOICE_TRANSCRIPTION_MODEL_INVALID";
inline constexpr const char kModelUnavailable[] = "VOICE_TRANSCRIPTION_MODEL_UNAVAILABLE";
inline constexpr const char kAudioFormatUnsupported[] =
    "VOICE_TRANSCRIPTION_AUDIO_FORMAT_UNSUPPORTED";
inline constexpr const char kAudioTrackMissing[] = "VOICE_TRANSCRIPTION_AUDIO_TRACK_MISSING";
inline constexpr const char kAudioReset[] = "VOICE_TRANSCRIPTION_AUDIO_RESET";
// Given when decoding yields no samples or more than kMaxClipSamples.
inline constexpr const char kPcmInvalid[] = "VOICE_TRANSCRIPTION_PCM_INVALID";
inline constexpr const char kPcmTooLong[] = "VOICE_TRANSCRIPTION_PCM_TOO_LONG";
// Given for runtime code 1 and for a successful run whose trimmed text is empty.
inline constexpr const char kNoMatch[] = "VOICE_TRANSCRIPTION_NO_MATCH";

}  // namespace ov::voice
