// Shared helpers of the voice transcription tests: clips made at run time
// with sox, ffmpeg and espeak-ng in a private temporary folder, and the model
// that the build ships beside the program.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/voice_transcription/staged_bytes.h"

namespace ov::voice::vtest {

namespace fs = std::filesystem;

// A temporary folder removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ov-voice-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a shell command line inside `dir`; true when it exited with 0.
inline bool run_in(const fs::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && { " + command + " ; } >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

inline StagedBytes read_staged(const fs::path& path) {
  std::vector<std::uint8_t> bytes = read_file(path);
  return StagedBytes(bytes.begin(), bytes.end());
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 16-bit PCM WAV of `frames` frames at `rate` Hz, mono, all at half scale.
inline std::vector<std::uint8_t> pcm_wav(std::uint32_t rate, std::uint32_t frames) {
  std::vector<std::uint8_t> out;
  auto put = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  auto u16 = [&](std::uint16_t v) { put(&v, 2); };
  const std::uint32_t data_size = frames * 2;
  put("RIFF", 4);
  u32(36 + data_size);
  put("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  put("data", 4);
  u32(data_size);
  for (std::uint32_t i = 0; i < frames; ++i) u16(0x4000);
  return out;
}

// The program folder of this build tree, where the model ships
// (offline-asr/ggml-tiny-q5_1.bin).
inline fs::path shipped_resource_dir() {
  const char* binary_dir = std::getenv("OV_BINARY_DIR");
  if (binary_dir == nullptr) return fs::path("bin");
  return fs::path(binary_dir) / "bin";
}

}  // namespace ov::voice::vtest
