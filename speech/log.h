// Where whisper.cpp's and ggml's log lines go.
//
// Left alone, whisper.cpp writes a screenful to the standard error stream at
// every model load, and it logs errors on paths that are ordinary for the
// client (a cancelled run reports that it "failed to encode"). The speech
// runtime therefore installs its own handler (whisper_log_set, which also sets
// ggml's) before it first calls whisper.cpp, and by default nothing reaches
// the standard error stream while things work:
//
//   - warnings and errors are kept in memory: the last kKeptLines of them,
//     each cut to kMaxLineBytes (kept_lines());
//   - when a model fails to load or a transcription fails (result -1), the
//     warnings and errors logged during that call are written to the standard
//     error stream under one "speech runtime: ..." heading, so that a real
//     failure leaves a trace; aborted runs and runs without text stay silent;
//   - the debug setting, the environment variable OV_SPEECH_LOG, writes every
//     line at its level or above to the standard error stream as it comes:
//     "debug", "info", "warn" (or "warning"), "error"; "off", unset or any
//     other value: nothing live. At "info" and "debug" the runtime also logs
//     whisper.cpp's timings after each greedy pass. It is read once, when the
//     handler is installed; set_live_level changes it afterwards.
//
// Lines are whisper.cpp's own texts; at the live levels they can include the
// model path and the detected language, never audio or transcript text (the
// runtime turns whisper.cpp's real-time printing off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::speech::log {

// The first four match ggml's own level numbers.
enum class Level : int { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kOff = 5 };

inline constexpr std::size_t kKeptLines = 64;
inline constexpr std::size_t kMaxLineBytes = 512;

// The live level a setting names (ASCII case ignored); kOff for null, empty
// or unknown texts.
Level parse_level(const char* setting);

// Routes whisper.cpp's and ggml's logging through this module; the first call
// reads OV_SPEECH_LOG. Thread-safe; later calls do nothing.
void install();

void set_live_level(Level level);
Level live_level();

// Receives live lines and failure reports instead of the standard error
// stream (null: back to the standard error stream). Called with the module's
// lock held, from whichever thread logged.
using Writer = void (*)(std::string_view text, void* user);
void set_writer(Writer writer, void* user);

// The kept warnings and errors, oldest first.
std::vector<std::string> kept_lines();

// A position in the kept lines: lines kept later are "since" it.
std::uint64_t mark();
// Writes "speech runtime: <what>" and then, one per line, each warning or
// error kept since `since` that the live level has not written already.
void report_since(std::uint64_t since, std::string_view what);

}  // namespace ov::speech::log
