// The audio decoder module and its loader: the module is found beside the
// programs through the run path, and a missing, foreign or stale module is
// refused with a clear reason instead of being called.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "src/voice_transcription/audio_decoder_module.h"
#include "src/voice_transcription/error_codes.h"
#include "tests/voice_transcription/test_support.h"

namespace ov::voice {
namespace {

TEST(AudioDecoderModule, IsFoundThroughTheRunPathAndDecodes) {
  Result<DecodeFunction> loaded = load_audio_decoder(kAudioDecoderModule);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto wav = vtest::pcm_wav(16'000, 1'600);
  Result<std::vector<float>> samples = loaded.value()(wav, DecodeOptions{});
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(samples->size(), 1'600u);
  EXPECT_NEAR((*samples)[800], 0.5f, 1e-3f);
}

TEST(AudioDecoderModule, RefusesACallerOfAnotherInterface) {
  const std::string path = locate_audio_decoder(kAudioDecoderModule);
  // The module must sit directly in the folder found, so the last slash comes just before its
  // name: for "/d/lib.so" (size 9, name 6 characters) the slash is at 9 − 6 − 1 = 2.
  EXPECT_EQ(path.rfind('/'), path.size() - std::strlen(kAudioDecoderModule) - 1) << path;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto entry = reinterpret_cast<OvAudioDecoderEntry>(::dlsym(handle, kAudioDecoderEntry));
  ASSERT_NE(entry, nullptr);
  // The entry answers only for the exact interface number; one above it and zero both get null, so
  // a caller built for another interface gets nothing to call.
  EXPECT_NE(entry(kAudioDecoderAbi), nullptr);
  EXPECT_EQ(entry(kAudioDecoderAbi + 1), nullptr);
  EXPECT_EQ(entry(0), nullptr);
  // Only the entry is exported: the resampler and FFmpeg stay inside.
  EXPECT_EQ(::dlsym(handle, "asr_resampler_create"), nullptr);
}

TEST(AudioDecoderModule, LoaderSaysWhyAModuleIsRefused) {
  vtest::TempDir dir;
  const std::string garbage = (dir.path() / "libgarbage.so").string();
  // Text under a .so name makes dlopen fail on the file's contents, not on its absence.
  std::ofstream(garbage) << "not an ELF file";
  struct Case {
    const char* name;
    std::string file;
    const char* says;
  };
  // One case per cause: no file, a file that is no library, and a library found by name that lacks
  // the entry; the error must name the file or the missing symbol.
  const Case cases[] = {
      {"missing", (dir.path() / "libnone.so").string(), "libnone.so"},
      {"not a library", garbage, "libgarbage.so"},
      {"no entry", "libm.so.6", "no ov_audio_decoder_entry"},
  };
  for (const Case& c : cases) {
    Result<DecodeFunction> loaded = load_audio_decoder(c.file.c_str());
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(loaded.error().find(c.says), std::string::npos) << c.name << ": " << loaded.error();
  }
}

TEST(AudioDecoderModule, WithoutTheModuleEveryClipIsUnreadableAndItIsSaidOnce) {
  vtest::TempDir dir;
  // The loader points at a module name in an empty folder, so loading fails on first use.
  AudioDecoderLoader loader((dir.path() / "libov-audio-decoder.so").string());
  const auto wav = vtest::pcm_wav(16'000, 160);
  testing::internal::CaptureStderr();
  Result<std::vector<float>> first = loader.decode(wav, DecodeOptions{});
  Result<std::vector<float>> second = loader.decode(wav, DecodeOptions{});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(first.error(), kAudioFormatUnsupported);
  EXPECT_EQ(second.error(), kAudioFormatUnsupported);
  const std::string line = "voice transcription: audio decoders unavailable: ";
  // rfind from 0 tests that the output starts with the line; searching again from 1 must find
  // nothing, so two refused clips print the reason once.
  ASSERT_EQ(said.rfind(line, 0), 0u) << said;
  EXPECT_EQ(said.find(line, 1), std::string::npos) << said;
  EXPECT_EQ(said.back(), '\n');
}

// The program looks for its modules in its own folder, wherever it is put,
// and the module is built there.
TEST(AudioDecoderModule, TheProgramFindsItBesideItself) {
  const char* program = std::getenv("OV_PROGRAM");
  // OV_PROGRAM names the built program; without it there is nothing to inspect.
  if (program == nullptr) GTEST_SKIP() << "the program is not part of this build";
  const std::string command = std::string("readelf -d '") + program + "'";
  // pclose as the deleter closes the pipe on every exit, including a failed ASSERT.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::string dynamic;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
    dynamic.append(buffer, n);
  // The runpath must be exactly $ORIGIN, the program's own folder, and the program must not depend
  // on FFmpeg's codec library; only the module beside it does.
  EXPECT_NE(dynamic.find("(RUNPATH)            Library runpath: [$ORIGIN]"), std::string::npos)
      << dynamic;
  EXPECT_EQ(dynamic.find("libavcodec"), std::string::npos) << "the program links FFmpeg itself";
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(program).parent_path() / kAudioDecoderModule));
}

}  // namespace
}  // namespace ov::voice
