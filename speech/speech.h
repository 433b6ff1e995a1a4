/* The speech runtime: the client's flat interface over whisper.cpp.
 *
 * Eleven free functions over plain types (integers, 32-bit floats, raw arrays,
 * opaque handles, NUL-terminated UTF-8 strings). Nothing else in the client
 * includes whisper.h; the shell side calls only these functions.
 *
 * Result codes
 *   resampler functions: 0 success; -1, -2, -3, -4 failures.
 *   asr_context_transcribe: 0 text produced, 1 no text, 2 aborted, -1 error.
 *
 * Strings returned through out-parameters are malloc'd and released with
 * asr_string_free; the identity string of asr_runtime_id is static.
 *
 * No function throws or aborts. Any number of threads may call the interface;
 * transcriptions on one context are serialised by the context's mutex, and
 * asr_context_cancel may be called from any thread at any time. A resampler is
 * used by one thread at a time.
 *
 * Build-time constants for the engine check (generated headers, include them
 * by their bare names; `${PROJECT_BINARY_DIR}/generated` is on the include path
 * of every target that links ov_speech):
 *   "speech_runtime_expected.h": OV_ASR_EXPECTED_RUNTIME_ID (text the shell
 *       expects asr_runtime_id() to return) and OV_SPEECH_MODEL_RESOURCE_PATH
 *       ("offline-asr/ggml-tiny-q5_1.bin", relative to the resource folder).
 *   "speech_model_expected.h": OV_SPEECH_MODEL_EXPECTED_SIZE (8 ASCII decimal
 *       digits) and OV_SPEECH_MODEL_EXPECTED_SHA256 (64 lowercase hex digits)
 *       of the model file that ships in ${OV_RUNTIME_DIR}/offline-asr/.
 */
#ifndef OV_SPEECH_SPEECH_H
#define OV_SPEECH_SPEECH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct asr_context asr_context;
typedef struct asr_resampler asr_resampler;

/* Resampler from interleaved float audio at 4,000..192,000 Hz with 1..32
 * channels to 16 kHz mono. Null when the arguments (read as unsigned) are out
 * of range or the allocation fails. */
asr_resampler* asr_resampler_create(int32_t input_rate, int32_t channels);

/* Most 16 kHz samples that `frames` input frames can produce:
 * (frames * 16000 + rate - 1) / rate + 2. -1 for a null handle or frames
 * outside 1..1,048,576; -2 when the input rate is 0; -4 when the bound is over
 * INT32_MAX. */
int32_t asr_resampler_max_output(const asr_resampler* resampler, int32_t frames);

/* Resamples `frames` interleaved frames into `output` (room for `capacity`
 * floats). `written` (if not null) is set to 0 first, then to the number of
 * samples written on success. 0 success; -1 null pointer, bad frame count or
 * capacity below asr_resampler_max_output; -2 invalid resampler; -3 a value is
 * not finite; -4 size or counter overflow. */
int32_t asr_resampler_process(asr_resampler* resampler, const float* input, int32_t frames,
                              float* output, int32_t capacity, int32_t* written);

/* Deletes the resampler (null allowed). */
void asr_resampler_free(asr_resampler* resampler);

/* Static runtime identity: "orvella-whisper-runtime:" followed by 40 lowercase
 * hexadecimal digits identifying the whisper.cpp source the runtime is built
 * from. */
const char* asr_runtime_id(void);

/* Loads the model at `model_path` (NUL-terminated UTF-8) on the CPU. Null for
 * a null or empty path, a model that does not load, or a failed allocation. */
asr_context* asr_context_create(const char* model_path);

/* Waits for a running transcription to end and clears the abort flag
 * (null allowed). */
void asr_context_reset_abort(asr_context* context);

/* Full transcription of 16 kHz mono samples (1..14,400,000 of them) with a
 * greedy pass and a beam-search refinement of at most two low-confidence
 * spans. `language` may be null (auto-detect). `text_out` and `language_out`
 * (each may be null) receive malloc'd strings on result 0 (the detected
 * language, empty when none) and null otherwise.
 * Returns 0 text, 1 no text, 2 aborted, -1 error. */
int32_t asr_context_transcribe(asr_context* context, const float* samples, int32_t sample_count,
                               int32_t threads, const char* language, char** text_out,
                               char** language_out);

/* Asks a running transcription to stop; returns at once, never blocks
 * (null allowed). */
void asr_context_cancel(asr_context* context);

/* Releases a string returned by asr_context_transcribe (null allowed). */
void asr_string_free(char* text);

/* Aborts any running transcription, waits for it, frees the model and the
 * handle (null allowed). */
void asr_context_free(asr_context* context);

#ifdef __cplusplus
}
#endif

#endif /* OV_SPEECH_SPEECH_H */
