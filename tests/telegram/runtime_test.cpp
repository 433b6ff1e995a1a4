// Loading TDLib's JSON library from the resource folder: the path checks, the
// entry points, the kept library, the two text-in calls and telegram_info,
// over the fake library (for the faults) and the real TDLib of the build.
// The same cases run on Windows (tests/windows), where the library is
// `tdjson.dll`.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>

#include "platform/dynamic_library.h"
#include "src/telegram/tdjson_runtime.h"
#include "tests/telegram/runtime_test_support.h"

namespace ov::telegram {
namespace {

using namespace ttest;
using shell::Json;

// The name as a std::string, so that it can be concatenated, as in `kName + ".1"`.
const std::string kName(kTdJsonFileName);

// Whether links can be made in `dir`: Wine accepts CreateSymbolicLinkW but
// makes no link, so there the cases that need one cannot be arranged.
bool links_work(const fs::path& dir) {
  // Makes a real link, checks that it is a link, then removes it. Error codes are used throughout,
  // so a failure at any step gives false instead of throwing.
  std::error_code ec;
  fs::create_symlink(dir, dir / "probe-link", ec);
  const bool works = !ec && fs::is_symlink(dir / "probe-link", ec);
  fs::remove(dir / "probe-link", ec);
  return works;
}

// "configured" is true because the fixture's state is built with `kTestCredentials`.
Json not_available() {
  return Json{{"available", false},
              {"configured", true},
              {"version", nullptr},
              {"reason", "official tdjson runtime is not installed"}};
}

// Each test gets a fresh scratch folder and a state that holds the loaded runtime, if any.
class TdjsonRuntime : public ::testing::Test {
 protected:
  // Loads TDLib's JSON library from `resource_dir`, keeping it in the fixture's state.
  Result<TdJsonRef> load(const fs::path& resource_dir) {
    return load_tdjson_runtime(state_, resource_dir);
  }
  // Maps success to "loaded", so that a single EXPECT_EQ against an error text covers both
  // outcomes.
  std::string load_error(const fs::path& resource_dir) {
    auto r = load(resource_dir);
    return r.ok() ? "loaded" : r.error();
  }

  ScratchDir dir_;
  TelegramState state_{kTestCredentials};
};

// A missing folder, an empty "tdlib" folder and an empty path all give the same answer, and none
// of them sets a runtime.
TEST_F(TdjsonRuntime, NoLibraryMeansNotAvailable) {
  EXPECT_EQ(telegram_info(state_, dir_.path()), not_available());
  fs::create_directories(dir_.path() / "tdlib");
  EXPECT_EQ(telegram_info(state_, dir_.path()), not_available());
  EXPECT_EQ(telegram_info(state_, fs::path()), not_available());
  EXPECT_EQ(state_.runtime, nullptr);
}

// Without credentials "configured" is false. The dump shows the exact key set and values as
// serialized.
TEST_F(TdjsonRuntime, ABuildWithoutCredentialsIsNotConfigured) {
  TelegramState bare(std::nullopt);
  Json info = telegram_info(bare, dir_.path());
  EXPECT_EQ(info["configured"], false);
  EXPECT_EQ(info.dump(), R"({"available":false,"configured":false,"version":null,)"
                         R"("reason":"official tdjson runtime is not installed"})");
}

// Every arrangement below must give `kRuntimeNotInstalled` and leave the runtime unset.
TEST_F(TdjsonRuntime, PathChecksRefuseEveryOtherShape) {
  const fs::path fake = fake_tdjson_path();
  const fs::path outside = dir_.path() / "outside";
  // A proper installation outside the resource folder, which the link cases point at.
  install_tdjson(outside, fake);

  // The library name in upper case, for the case-sensitivity rows.
  const std::string upper = [] {
    std::string name = kName;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  }();
  // Checked once, so that link rows can be skipped where links cannot be made.
  const bool links = links_work(dir_.path());

  struct Case {
    const char* name;
    bool needs_links;
    std::function<void(const fs::path& resources)> arrange;
  };
  // Each row builds one wrong shape inside its own resource folder: a folder, a link or a file
  // with the wrong name, wrong content or wrong target.
  const Case cases[] = {
      {"a folder with the library's name", false,
       [](const fs::path& r) { fs::create_directories(r / "tdlib" / kName); }},
      {"a link to a library outside the resource folder", true,
       [&](const fs::path& r) {
         fs::create_directories(r / "tdlib");
         fs::create_symlink(outside / "tdlib" / kName, r / "tdlib" / kName);
       }},
      {"a link to a file of another name inside", true,
       [&](const fs::path& r) {
         fs::create_directories(r / "tdlib");
         fs::copy_file(fake, r / "tdlib" / (kName + ".1"));
         fs::create_symlink(kName + ".1", r / "tdlib" / kName);
       }},
      {"a name in capitals", false,
       [&](const fs::path& r) {
         fs::create_directories(r / "tdlib");
         fs::copy_file(fake, r / "tdlib" / upper);
       }},
      {"a link to the capitalised name", true,
       [&](const fs::path& r) {
         fs::create_directories(r / "tdlib");
         fs::copy_file(fake, r / "tdlib" / upper);
         fs::create_symlink(upper, r / "tdlib" / kName);
       }},
      {"the tdlib folder a link outside", true,
       [&](const fs::path& r) {
         fs::create_directories(r);
         fs::create_symlink(outside / "tdlib", r / "tdlib");
       }},
      {"a file that is no library", false,
       [](const fs::path& r) {
         fs::create_directories(r / "tdlib");
         std::ofstream(r / "tdlib" / kName) << "not a library";
       }},
      {"a dangling link", true,
       [](const fs::path& r) {
         fs::create_directories(r / "tdlib");
         fs::create_symlink("missing.so", r / "tdlib" / kName);
       }},
  };
  // Numbers the rows' folders so that no arrangement sees another's files.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path resources = dir_.path() / ("case" + std::to_string(n++));
    // A skipped row is noted on the console instead of counted as a pass or a failure.
    if (c.needs_links && !links) {
      std::cout << "[  NOTE    ] no links can be made here: \"" << c.name << "\" not arranged\n";
      continue;
    }
    c.arrange(resources);
    // The same error for each shape: no row reveals which check refused it.
    EXPECT_EQ(load_error(resources), kRuntimeNotInstalled);
    EXPECT_EQ(state_.runtime, nullptr);
  }
  // A relative resource folder is refused even where the library is.
  const fs::path here = fs::current_path();
  // From `outside`, where a library is installed, "." would resolve to a working folder, so only
  // its being relative can refuse it.
  fs::current_path(outside);
  EXPECT_EQ(load_error("."), kRuntimeNotInstalled);
  // Restores the working folder for the tests that follow.
  fs::current_path(here);
}

// Only a link to the resource folder itself is followed. Links inside it are refused, as the
// previous test shows.
TEST_F(TdjsonRuntime, AResourceFolderReachedThroughALinkIsAccepted) {
  if (!links_work(dir_.path())) GTEST_SKIP() << "no links can be made here";
  install_tdjson(dir_.path() / "real", fake_tdjson_path());
  fs::create_symlink(dir_.path() / "real", dir_.path() / "linked");
  EXPECT_EQ(load_error(dir_.path() / "linked"), "loaded");
}

// The library is unloaded after the refusal, so that installing a complete library in its place
// and loading again succeeds.
TEST_F(TdjsonRuntime, ALibraryWithoutTdExecuteIsRefusedReleasedAndTriedAgain) {
  const fs::path resources = install_tdjson(dir_.path(), fake_tdjson_without_execute_path());
  const fs::path library = resources / "tdlib" / kName;
  EXPECT_EQ(load_error(resources), kRuntimeNotInstalled);
  EXPECT_FALSE(platform::library_is_loaded(library)) << "still loaded";
  // The next command tries again from the start and finds a full library.
  install_tdjson(resources, fake_tdjson_path());
  EXPECT_EQ(load_error(resources), "loaded");
  EXPECT_NE(state_.runtime, nullptr);
}

// Once loaded, the library is not looked up again: after its folder is removed, a second load
// returns the same object and `telegram_info` still reports it as available.
TEST_F(TdjsonRuntime, TheLoadedLibraryIsKeptAndSurvivesItsFile) {
  const fs::path resources = install_tdjson(dir_.path(), fake_tdjson_path());
  auto first = load(resources);
  ASSERT_TRUE(first.ok());
#if defined(_WIN32)
  // Windows keeps the file of a loaded module from being deleted; it can
  // only be moved away.
  fs::rename(resources / "tdlib", resources / "tdlib-gone");
#else
  fs::remove_all(resources / "tdlib");
#endif
  auto second = load(resources);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->get(), second->get());
  Json info = telegram_info(state_, resources);
  EXPECT_EQ(info["available"], true);
  EXPECT_EQ(info["reason"], nullptr);
}

// Any answer that is not a version (null, invalid UTF-8, not JSON) gives a null version, but the
// library still counts as available and no reason is given.
TEST_F(TdjsonRuntime, TelegramInfoAsksTdlibForItsVersion) {
  const fs::path resources = install_tdjson(dir_.path(), fake_tdjson_path());
  ASSERT_TRUE(load(resources).ok());
  auto* control = fake_control(resources / "tdlib" / kName);
  ASSERT_NE(control, nullptr);
  using Answer = testing::FakeTdjsonControl::ExecuteAnswer;
  const struct {
    Answer answer;
    Json version;
  } cases[] = {
      {Answer::version, "0.0-fake"},
      {Answer::null_answer, nullptr},
      {Answer::invalid_utf8, nullptr},
      {Answer::not_json, nullptr},
  };
  for (const auto& c : cases) {
    control->execute_answer = c.answer;
    Json info = telegram_info(state_, resources);
    EXPECT_EQ(info, (Json{{"available", true},
                          {"configured", true},
                          {"version", c.version},
                          {"reason", nullptr}}));
  }
  // Checks the exact request sent for the version.
  EXPECT_EQ(control->executed.back(), R"({"@type":"getOption","name":"version"})");
}

// The request text holds a NUL byte, hence the explicit length of 14.
TEST_F(TdjsonRuntime, TextInCallsRefuseNulAndInvalidUtf8) {
  const fs::path resources = install_tdjson(dir_.path(), fake_tdjson_path());
  auto library = load(resources);
  ASSERT_TRUE(library.ok());
  auto* control = fake_control(resources / "tdlib" / kName);
  const std::string with_nul("{\"@type\":\0\"x\"}", 14);

  // Both calls refuse the NUL before anything reaches the library, as the empty `executed` and
  // `sent` lists confirm.
  auto executed = td_execute_json(**library, with_nul);
  ASSERT_FALSE(executed.ok());
  EXPECT_EQ(executed.error(), kRequestContainsNul);
  Status sent = td_send_json(**library, 1, with_nul);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), kRequestContainsNul);
  EXPECT_TRUE(control->executed.empty());
  EXPECT_TRUE(control->sent.empty());

  // A reply that is not valid UTF-8 is an error, while a null reply succeeds with no value.
  control->execute_answer = testing::FakeTdjsonControl::ExecuteAnswer::invalid_utf8;
  executed = td_execute_json(**library, "{}");
  ASSERT_FALSE(executed.ok());
  EXPECT_EQ(executed.error(), kInvalidUtf8FromTdlib);
  control->execute_answer = testing::FakeTdjsonControl::ExecuteAnswer::null_answer;
  executed = td_execute_json(**library, "{}");
  ASSERT_TRUE(executed.ok());
  EXPECT_FALSE(executed->has_value());

  // A valid request goes out with its client id (3) and text unchanged.
  ASSERT_TRUE(td_send_json(**library, 3, R"({"@type":"getMe"})").ok());
  EXPECT_EQ(control->sent.back(), (std::pair<int, std::string>{3, R"({"@type":"getMe"})"}));
}

#if !defined(_WIN32)  // no TDLib is built for Windows here
// Expects the exact version of the TDLib in the build.
TEST_F(TdjsonRuntime, RealTdlibReportsItsVersion) {
  Json info = telegram_info(state_, real_resource_dir());
  EXPECT_EQ(info.dump(),
            R"({"available":true,"configured":true,"version":"1.8.67","reason":null})");
}
#endif

}  // namespace
}  // namespace ov::telegram
