// The voice transcription job against whisper.cpp's own whisper-cli, built
// from the same source tree in this build (same static libraries, same
// compiler flags), with the same model, 4 computing threads and the same
// decoding settings as our greedy pass: greedy with best-of 5, temperature 0
// with fallback steps of 0.2, entropy threshold 2.4, log-probability
// threshold -1, no-speech threshold 0.6, no context carried between windows,
// token timestamps on, language detection ("auto"), no prompt.
//
// The clip is 30 s of espeak-ng speech (bench/voice/clip.h), as a 48 kHz
// stereo 16-bit WAV file, which both sides can read, and as the 16 kHz mono
// WAV file it was made from. Per round, each side's runs one after the
// other, the side that goes first alternating from round to round
// (bench/support.h's `run_pair`), so that a change in the machine's load or
// what one side's runs leave warm falls on both alike:
//   ours job          in-process, engine loaded: decoding (FFmpeg), down-mix
//                     and resampling to 16 kHz, transcription without the
//                     refinement pass;
//   ours + refine     the same with the refinement pass (the job as the finish
//                     command runs it);
//   ours process      this program run again in --one-shot mode: start, load
//                     the model, the job (greedy pass), exit;
//   ours process+refine  the same with the refinement pass: the job as
//                     shipped, whole process against whole process, the
//                     headline figure;
//   cli process       whisper-cli on the file: start, load the model, read and
//                     resample (miniaudio), transcribe, write its JSON, exit;
//   start-up          each program started and ended without work (ours
//                     loads Debian's FFmpeg and its dependencies), to take
//                     out of the process figures;
//   cli per file      whisper-cli given the file five times, minus the run
//                     with it once, over four: its cost per file with the model
//                     loaded, the like of "ours job".
// Before the timed rounds, one untimed run of each side prints whisper.cpp's
// own counters (runs of each stage, fallbacks) and the transcripts, so that
// the comparison is known to be between the same decoding work.
//
// Then: decoding and the job on the same clip as M4A/AAC (what a recorder
// hands over; whisper-cli cannot read it), and the peak memory of the whole
// job on a 10-minute M4A clip, as the finish command runs it and without the
// refinement pass, each in a process of its own (engine check and load, clip
// staged, job), beside whisper-cli's on the same audio.
//
// Build with the release preset and run when the machine is quiet:
//   build/<preset>/bench/ov_voice_job_bench [--rounds=N] [--no-memory]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support.h"
#include "bench/voice/clip.h"
#include "speech/log.h"
#include "speech/speech.h"
#include "speech/transcribe.h"
#include "speech_runtime_expected.h"
#include "src/voice_transcription/audio_decoder.h"
#include "src/voice_transcription/engine.h"
#include "src/voice_transcription/job.h"
#include "src/voice_transcription/text.h"

namespace fs = std::filesystem;
using namespace ov::voice;
using ov::Result;

namespace {

constexpr int32_t kThreads = 4;
constexpr double kClipSeconds = 30.0;
// Just under 10 minutes: AAC priming makes the decoded clip a little longer
// than the source, and 600 s is the job's limit.
constexpr double kLongClipSeconds = 598.0;

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

StagedBytes read_all(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  StagedBytes bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string load_average() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "unknown";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return buf;
}

// ---- child processes ---------------------------------------------------------

using ov::bench::ProcessRun;
using ov::bench::run_process;

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

// whisper-cli with the settings of our greedy pass, once per input given.
// -bs 1 selects greedy sampling (best-of 5 as ours); -ojf turns token
// timestamps on, as ours; language "auto" as the job (which passes none).
std::vector<std::string> cli_args(const std::vector<fs::path>& inputs, const fs::path& out_dir) {
  std::vector<std::string> a = {OV_WHISPER_CLI,
                                "-m",
                                OV_SPEECH_MODEL_BUILD_PATH,
                                "-t",
                                std::to_string(kThreads),
                                "-l",
                                "auto",
                                "-bs",
                                "1",
                                "-bo",
                                "5",
                                "-tp",
                                "0.0",
                                "-tpi",
                                "0.2",
                                "-et",
                                "2.4",
                                "-lpt",
                                "-1.0",
                                "-nth",
                                "0.6",
                                "-ojf"};
  for (size_t i = 0; i < inputs.size(); ++i) {
    a.push_back("-f");
    a.push_back(inputs[i].string());
    a.push_back("-of");
    a.push_back((out_dir / ("cli-" + std::to_string(i))).string());
  }
  return a;
}

// ---- whisper.cpp's own counters ------------------------------------------------

struct Timings {
  std::map<std::string, double> ms;  // mel, sample, encode, decode, batchd, prompt, total, load
  std::map<std::string, int> runs;   // sample, encode, decode, batchd, prompt
  int fallbacks_p = -1, fallbacks_h = -1;
  bool found = false;
};

Timings parse_timings(const std::string& text) {
  Timings t;
  const std::regex time_re(
      R"(whisper_print_timings:\s+(\w+) time =\s+([0-9.]+) ms(?: /\s+([0-9]+) runs)?)");
  const std::regex fallback_re(R"(fallbacks =\s+([0-9]+) p /\s+([0-9]+) h)");
  std::smatch m;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), time_re);
       it != std::sregex_iterator(); ++it) {
    t.ms[(*it)[1]] = std::stod((*it)[2]);
    if ((*it)[3].matched) t.runs[(*it)[1]] = std::stoi((*it)[3]);
    t.found = true;
  }
  if (std::regex_search(text, m, fallback_re)) {
    t.fallbacks_p = std::stoi(m[1]);
    t.fallbacks_h = std::stoi(m[2]);
  }
  return t;
}

bool same_work(const Timings& a, const Timings& b) {
  return a.found && b.found && a.runs == b.runs && a.fallbacks_p == b.fallbacks_p &&
         a.fallbacks_h == b.fallbacks_h;
}

// ---- our side --------------------------------------------------------------------

struct OursResult {
  int32_t rc = -1;
  size_t samples = 0;
  std::string text;
};

// Decoding, resampling and the transcription, greedy pass only unless
// `refine`. The engine's model lock is held as the job holds it.
OursResult ours_job(const EngineRef& engine, const StagedBytes& clip, bool refine,
                    const std::function<void()>& after_decoding = {}) {
  OursResult r;
  Result<std::vector<float>> samples = decode_to_16k_mono(clip, {});
  if (!samples.ok()) return r;
  r.samples = samples.value().size();
  if (after_decoding) after_decoding();
  std::lock_guard lock(engine->model_lock());
  asr_context_reset_abort(engine->context());
  char* text = nullptr;
  r.rc = ov::speech::transcribe_full(
      engine->context(), samples.value().data(), static_cast<int32_t>(samples.value().size()),
      kThreads, nullptr, nullptr, &text, nullptr, nullptr, ov::speech::TranscribeOptions{refine});
  if (text != nullptr) r.text = utf8_lossy_trimmed(text);
  asr_string_free(text);
  return r;
}

void collect_log(std::string_view text, void* user) {
  static_cast<std::string*>(user)->append(text);
}

// One run with the speech runtime's live log at info, which adds whisper.cpp's
// timings of the greedy pass.
Timings ours_timings(const EngineRef& engine, const StagedBytes& clip, OursResult* result) {
  std::string log;
  ov::speech::log::set_writer(&collect_log, &log);
  ov::speech::log::set_live_level(ov::speech::log::Level::kInfo);
  *result = ours_job(engine, clip, false);
  ov::speech::log::set_live_level(ov::speech::log::Level::kOff);
  ov::speech::log::set_writer(nullptr, nullptr);
  return parse_timings(log);
}

// --one-shot FILE [--refine]: what whisper-cli does, with our job in the
// middle (the greedy pass alone, or with the refinement pass as shipped).
int one_shot(const char* file, bool refine) {
  asr_context* ctx = asr_context_create(OV_SPEECH_MODEL_BUILD_PATH);
  if (ctx == nullptr) return 3;
  const EngineRef engine = std::make_shared<VoiceEngine>(ctx);
  const OursResult r = ours_job(engine, read_all(file), refine);
  return r.rc == 0 || r.rc == 1 ? 0 : 1;
}

long vm_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// --memory-job FILE MODE: the engine check and load, the clip staged, then
// the job exactly as the finish command runs it (MODE "finish") or without the
// refinement pass ("greedy"); prints JSON figures.
int memory_job(const char* file, const std::string& mode) {
  Result<EngineRef> engine = load_voice_engine(fs::path(OV_RESOURCE_DIR));
  if (!engine.ok()) {
    std::printf("{\"error\":\"%s\"}\n", engine.error().c_str());
    return 1;
  }
  StagedBytes staged = read_all(file);
  const size_t staged_bytes = staged.size();
  const long before_rss = vm_kib("VmRSS:");
  // When transcription starts: the peak of decoding so far, and what stays
  // resident (the 16 kHz samples) while whisper.cpp runs.
  long decode_hwm = -1, transcribe_rss = -1;
  auto after_decoding = [&] {
    decode_hwm = vm_kib("VmHWM:");
    transcribe_rss = vm_kib("VmRSS:");
  };
  const auto start = Clock::now();
  std::string outcome;
  if (mode == "finish") {
    JobObserver observer;
    observer.on_transcribe = after_decoding;
    Result<VoiceTranscript> job = run_voice_transcription(
        JobInput{std::move(staged), new_cancel_flag(), engine.value()}, &observer);
    outcome = job.ok() ? "transcript" : job.error();
  } else {
    const OursResult r = ours_job(engine.value(), staged, false, after_decoding);
    outcome = "result " + std::to_string(r.rc);
  }
  const double seconds = elapsed_ms(start) / 1000.0;
  nlohmann::json out = {{"staged_bytes", staged_bytes},
                        {"rss_before_job_kib", before_rss},
                        {"hwm_after_decoding_kib", decode_hwm},
                        {"rss_at_transcription_kib", transcribe_rss},
                        {"hwm_kib", vm_kib("VmHWM:")},
                        {"seconds", seconds},
                        {"outcome", outcome},
                        {"threads", ov::speech::transcription_threads()}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

// ---- the clips ---------------------------------------------------------------------

bool ffmpeg(const fs::path& in, const std::string& options, const fs::path& out) {
  const std::string command = "ffmpeg -nostdin -v error -y -i '" + in.string() + "' " + options +
                              " -map_metadata -1 -fflags +bitexact '" + out.string() + "'";
  return std::system(command.c_str()) == 0;
}

struct Clips {
  fs::path wav16, wav48, m4a, long_m4a, long_wav16;
  std::string source;
};

bool make_clips(const fs::path& dir, bool long_clip, Clips* c) {
  const ov::bench::Clip clip = ov::bench::make_speech_clip(kClipSeconds, dir.string());
  c->source = clip.source;
  c->wav16 = dir / "clip-16k-mono.wav";
  c->wav48 = dir / "clip-48k-stereo.wav";
  c->m4a = dir / "clip-48k-stereo.m4a";
  if (!ov::bench::write_wav(c->wav16.string(), clip.pcm, 16000)) return false;
  if (!ffmpeg(c->wav16, "-ar 48000 -ac 2 -c:a pcm_s16le", c->wav48)) return false;
  if (!ffmpeg(c->wav16, "-ar 48000 -ac 2 -c:a aac -b:a 96k", c->m4a)) return false;
  if (!long_clip) return true;
  const ov::bench::Clip long_pcm = ov::bench::make_speech_clip(kLongClipSeconds, dir.string());
  c->long_wav16 = dir / "long-16k-mono.wav";
  c->long_m4a = dir / "long-48k-stereo.m4a";
  return ov::bench::write_wav(c->long_wav16.string(), long_pcm.pcm, 16000) &&
         ffmpeg(c->long_wav16, "-ar 48000 -ac 2 -c:a aac -b:a 96k", c->long_m4a);
}

// whisper-cli's transcript from its full JSON output.
std::string cli_text(const fs::path& json_path) {
  try {
    const auto doc = nlohmann::json::parse(read_text(json_path));
    std::string text;
    for (const auto& seg : doc["transcription"]) text += seg["text"].get<std::string>();
    return utf8_lossy_trimmed(text);
  } catch (const std::exception&) {
    return "(unreadable)";
  }
}

int cli_samples(const std::string& err) {
  std::smatch m;
  const std::regex re(R"(processing '[^']*' \(([0-9]+) samples)");
  return std::regex_search(err, m, re) ? std::stoi(m[1]) : -1;
}

void print_work(const char* name, const Timings& ours, const Timings& cli) {
  std::printf("  %s: whisper.cpp counters        ours      whisper-cli\n", name);
  for (const char* stage : {"encode", "decode", "batchd", "prompt", "sample"}) {
    const auto o = ours.runs.find(stage), c = cli.runs.find(stage);
    std::printf("    %-7s runs                  %6d    %6d      (%.0f ms / %.0f ms)\n", stage,
                o == ours.runs.end() ? -1 : o->second, c == cli.runs.end() ? -1 : c->second,
                ours.ms.count(stage) ? ours.ms.at(stage) : 0.0,
                cli.ms.count(stage) ? cli.ms.at(stage) : 0.0);
  }
  std::printf("    fallbacks (p / h)             %2d / %-2d   %2d / %-2d\n", ours.fallbacks_p,
              ours.fallbacks_h, cli.fallbacks_p, cli.fallbacks_h);
  std::printf("    mel time                     %6.0f ms %6.0f ms\n",
              ours.ms.count("mel") ? ours.ms.at("mel") : 0.0,
              cli.ms.count("mel") ? cli.ms.at("mel") : 0.0);
  std::printf("    same decoding work: %s\n", same_work(ours, cli) ? "yes" : "NO");
}

struct Series {
  std::map<std::string, std::vector<double>> t;
  void add(const std::string& k, double v) { t[k].push_back(v); }
  double med(const std::string& k) const {
    const auto it = t.find(k);
    return it == t.end() ? 0.0 : median(it->second);
  }
  void print(const char* title) const {
    std::printf("  %s, median of %zu rounds (ms):\n", title,
                t.empty() ? size_t{0} : t.begin()->second.size());
    for (const auto& [name, v] : t) {
      std::printf("    %-18s %8.0f   (min %.0f, max %.0f)\n", name.c_str(), median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    }
  }
};

// The interleaved timed rounds on one file.
bool compare_on(const char* name, const fs::path& file, const EngineRef& engine,
                const fs::path& dir, int rounds) {
  const StagedBytes bytes = read_all(file);

  // The untimed look at the work both sides do.
  OursResult ours_once;
  const Timings ours_t = ours_timings(engine, bytes, &ours_once);
  const std::string err1 = (dir / "cli-1.stderr").string();
  const ProcessRun cli_once = run_process(cli_args({file}, dir), "", err1);
  if (cli_once.exit_code != 0 || ours_once.rc < 0) {
    std::printf("  %s: a first run failed (ours %d, whisper-cli %d)\n", name, ours_once.rc,
                cli_once.exit_code);
    return false;
  }
  const std::string err_text = read_text(err1);
  const Timings cli_t = parse_timings(err_text);
  std::printf("\n%s (%s)\n", name, file.filename().c_str());
  std::printf("  samples at 16 kHz: ours %zu, whisper-cli %d\n", ours_once.samples,
              cli_samples(err_text));
  print_work(name, ours_t, cli_t);
  const std::string ct = cli_text(dir / "cli-0.json");
  std::printf("    transcripts: %s\n", ct == ours_once.text ? "identical" : "differ");
  if (ct != ours_once.text) {
    std::printf("      ours: %.160s\n      cli:  %.160s\n", ours_once.text.c_str(), ct.c_str());
  }

  Series s;
  auto ours_side = [&] {
    auto start = Clock::now();
    if (ours_job(engine, bytes, false).rc < 0) return false;
    s.add("ours job", elapsed_ms(start));
    start = Clock::now();
    if (!decode_to_16k_mono(bytes, {}).ok()) return false;
    s.add("ours decode only", elapsed_ms(start));
    const ProcessRun ours_proc = run_process({self_exe(), "--one-shot", file.string()});
    if (ours_proc.exit_code != 0) return false;
    s.add("ours process", ours_proc.wall_ms);
    const ProcessRun shipped_proc =
        run_process({self_exe(), "--one-shot", file.string(), "--refine"});
    if (shipped_proc.exit_code != 0) return false;
    s.add("ours process+refine", shipped_proc.wall_ms);
    s.add("ours start-up", run_process({self_exe(), "--start-up-only"}).wall_ms);
    start = Clock::now();
    if (ours_job(engine, bytes, true).rc < 0) return false;
    s.add("ours + refine", elapsed_ms(start));
    return true;
  };
  auto cli_side = [&] {
    const ProcessRun one = run_process(cli_args({file}, dir));
    const ProcessRun five = run_process(cli_args({file, file, file, file, file}, dir));
    if (one.exit_code != 0 || five.exit_code != 0) return false;
    s.add("cli process", one.wall_ms);
    s.add("cli per file", (five.wall_ms - one.wall_ms) / 4.0);
    s.add("cli start-up", run_process({OV_WHISPER_CLI, "--help"}).wall_ms);
    return true;
  };
  int ours_first = 0;
  for (int round = 0; round < rounds; ++round) {
    if (!ov::bench::run_pair(round, ours_side, cli_side)) return false;
    ours_first += ov::bench::ours_first(round);
  }
  s.print(name);
  std::printf("  order: ours first in %d of %d rounds, whisper-cli first in the others\n",
              ours_first, rounds);
  std::printf("  load average after these rounds:  %s\n", load_average().c_str());
  const double ours = s.med("ours job");
  const double shipped = s.med("ours + refine");
  auto without_start_up = [&](const char* ours_name) {
    return (s.med(ours_name) - s.med("ours start-up")) /
           (s.med("cli process") - s.med("cli start-up"));
  };
  std::printf("  the job as shipped (greedy pass and refinement), against whisper-cli:\n");
  std::printf("    whole process / cli process:    %.3f\n",
              s.med("ours process+refine") / s.med("cli process"));
  std::printf("    job / cli per file:             %.3f\n", shipped / s.med("cli per file"));
  std::printf("    without start-up:               %.3f (program start and exit alone)\n",
              without_start_up("ours process+refine"));
  std::printf("  the greedy pass alone (the same decoding work as whisper-cli):\n");
  std::printf("    whole process / cli process:    %.3f\n",
              s.med("ours process") / s.med("cli process"));
  std::printf("    job / cli per file:             %.3f\n", ours / s.med("cli per file"));
  std::printf("    without start-up:               %.3f\n", without_start_up("ours process"));
  std::printf("  refinement pass on top:           +%.0f ms (x%.2f)\n", shipped - ours,
              shipped / ours);
  return true;
}

void m4a_figures(const fs::path& file, const EngineRef& engine, int rounds) {
  const StagedBytes bytes = read_all(file);
  Series s;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (!decode_to_16k_mono(bytes, {}).ok()) return;
    s.add("decode only", elapsed_ms(start));
    start = Clock::now();
    ours_job(engine, bytes, false);
    s.add("ours job", elapsed_ms(start));
    start = Clock::now();
    const Result<VoiceTranscript> r =
        run_voice_transcription(JobInput{bytes, new_cancel_flag(), engine});
    if (!r.ok() && r.error() != "VOICE_TRANSCRIPTION_NO_MATCH") return;
    s.add("as finish runs it", elapsed_ms(start));
  }
  std::printf("\nM4A/AAC 48 kHz stereo (%s, %zu bytes; %d threads as finish picks them)\n",
              file.filename().c_str(), bytes.size(), ov::speech::transcription_threads());
  s.print("M4A");
}

void memory_figures(const Clips& c, const fs::path& dir) {
  std::printf("\n10-minute clip (%.0f s of speech, M4A/AAC 48 kHz stereo), peak memory (MiB)\n",
              kLongClipSeconds);
  std::printf("                                           %14s %14s\n", "as finish runs",
              "greedy only");
  nlohmann::json m[2];
  long peak[2] = {0, 0};
  const char* modes[2] = {"finish", "greedy"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = (dir / "memory.json").string();
    const ProcessRun run =
        run_process({self_exe(), "--memory-job", c.long_m4a.string(), modes[i]}, out);
    try {
      m[i] = nlohmann::json::parse(read_text(out));
      peak[i] = run.peak_rss_kib;
    } catch (const std::exception&) {
      std::printf("  the memory run failed (exit %d)\n", run.exit_code);
      return;
    }
  }
  auto row = [&](const char* name, auto value) {
    std::printf("  %-40s %14.1f %14.1f\n", name, value(m[0], 0) / 1024.0, value(m[1], 1) / 1024.0);
  };
  auto field = [](const char* key) {
    return [key](const nlohmann::json& j, int) { return j[key].get<double>(); };
  };
  row("resident, engine loaded and clip staged", field("rss_before_job_kib"));
  row("peak up to the end of decoding", field("hwm_after_decoding_kib"));
  row("resident when transcription starts", field("rss_at_transcription_kib"));
  row("peak of the whole process (VmHWM)", field("hwm_kib"));
  row("  the same, read by the bench as it ends",
      [&](const nlohmann::json&, int i) { return static_cast<double>(peak[i]); });
  row("the job's rise over the resident before it", [](const nlohmann::json& j, int) {
    return j["hwm_kib"].get<double>() - j["rss_before_job_kib"].get<double>();
  });
  for (int i = 0; i < 2; ++i) {
    std::printf("  %s: %s after %.1f s, %d threads, %.1f MiB staged\n", modes[i],
                m[i]["outcome"].get<std::string>().c_str(), m[i]["seconds"].get<double>(),
                m[i]["threads"].get<int>(), m[i]["staged_bytes"].get<double>() / 1048576.0);
  }
  const ProcessRun cli = run_process(cli_args({c.long_wav16}, dir));
  std::printf(
      "  for reference, whisper-cli on the same audio as 16 kHz WAV: peak RSS %.1f MiB "
      "(%.1f s, exit %d)\n",
      static_cast<double>(cli.peak_rss_kib) / 1024.0, cli.wall_ms / 1000.0, cli.exit_code);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--one-shot") == 0)
    return one_shot(argv[2], argc == 4 && std::strcmp(argv[3], "--refine") == 0);
  if (argc == 4 && std::strcmp(argv[1], "--memory-job") == 0) return memory_job(argv[2], argv[3]);
  // Loading this program's shared libraries (Debian's FFmpeg brings about
  // 120) is part of every process run; this measures it alone.
  if (argc == 2 && std::strcmp(argv[1], "--start-up-only") == 0) return 0;
  int rounds = 7;
  bool memory = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--no-memory") == 0) {
      memory = false;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--no-memory]\n", argv[0]);
      return 2;
    }
  }
  std::string pattern = (fs::temp_directory_path() / "ov-job-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  Clips clips;
  if (!make_clips(dir, memory, &clips)) {
    std::fprintf(stderr, "could not make the clips (ffmpeg, espeak-ng)\n");
    return 1;
  }
  Result<EngineRef> engine = load_voice_engine(fs::path(OV_RESOURCE_DIR));
  if (!engine.ok()) {
    std::fprintf(stderr, "engine: %s\n", engine.error().c_str());
    return 1;
  }
  std::printf("clip: %.0f s of %s speech; model %s; %d threads; load average %s\n", kClipSeconds,
              clips.source.c_str(), OV_SPEECH_MODEL_BUILD_PATH, kThreads, load_average().c_str());
  if (OV_STAND_IN_MODEL) {
    std::printf(
        "model: the build's stand-in (random weights): every span is low-confidence, so the\n"
        "refinement pass always re-decodes both spans here; a real model refines only the\n"
        "spans it is unsure of, and the shipped job then costs less than shown\n");
  }
  bool ok = compare_on("48 kHz stereo WAV", clips.wav48, engine.value(), dir, rounds) &&
            compare_on("16 kHz mono WAV", clips.wav16, engine.value(), dir, rounds);
  if (ok) m4a_figures(clips.m4a, engine.value(), std::max(3, rounds / 2));
  if (ok && memory) memory_figures(clips, dir);
  std::printf("\nload average at the end: %s\n", load_average().c_str());
  engine = ov::fail("released");
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
