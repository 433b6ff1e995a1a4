// The auto-start registration on Windows against the system's registry
// (Wine's, in the private prefix of scripts/test-windows.sh): the Run value
// and the startup-approval entry as another program (the system's startup
// settings) would find and leave them.
#include <gtest/gtest.h>
#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/windows/autostart_registry.h"
#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using windows::kAutostartRegistry;

// Copied char by char into wide strings for the W-suffixed registry calls.
const std::wstring kRunKey(kAutostartRegistry.run_key.begin(), kAutostartRegistry.run_key.end());
const std::wstring kApprovalKey(kAutostartRegistry.approval_key.begin(),
                                kAutostartRegistry.approval_key.end());
// The value name under both keys. It equals the application name passed by program(), so the code
// under test touches the very values this test reads and writes.
constexpr wchar_t kName[] = L"Orvella Autostart Test";

// Only the executable and the arguments vary between cases; the id and name stay fixed.
AutostartProgram program(std::wstring executable, std::vector<std::string> arguments = {}) {
  return {"app.orvella.desktop", "Orvella Autostart Test", std::move(executable),
          std::move(arguments)};
}

// A value as the system reports it: type and bytes; none when missing.
struct RawValue {
  DWORD type;
  Bytes bytes;
  bool operator==(const RawValue&) const = default;
};

// The first call, with a null buffer, only learns the type and size, and the second call fills the
// buffer. RRF_NOEXPAND keeps the stored bytes unexpanded. Any failure of the first call, a missing
// key or value included, gives nullopt.
std::optional<RawValue> raw_read(const std::wstring& key) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kName, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  Bytes bytes(size);
  EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), kName, RRF_RT_ANY | RRF_NOEXPAND, &type,
                           bytes.data(), &size),
            ERROR_SUCCESS);
  // The second call may report fewer bytes, so the buffer is trimmed to keep comparisons exact.
  bytes.resize(size);
  return RawValue{type, bytes};
}

void raw_write(const std::wstring& key, const RawValue& value) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), kName, value.type, value.bytes.data(),
                              static_cast<DWORD>(value.bytes.size())),
            ERROR_SUCCESS);
}

// A value that is not there counts as deleted, so the cleanup works from any starting state.
void raw_delete(const std::wstring& key) {
  const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), kName);
  ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

// A REG_SZ value's bytes: the text's UTF-16 units and the terminating NUL.
RawValue text_value(std::wstring_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  Bytes value(bytes, bytes + text.size() * sizeof(wchar_t));
  // Two zero bytes for the wide NUL, so comparisons with raw_read include the terminator.
  value.insert(value.end(), sizeof(wchar_t), 0);
  return {REG_SZ, value};
}

RawValue approval(Bytes bytes) { return {REG_BINARY, std::move(bytes)}; }

const std::wstring kProgram = L"C:\\Program Files\\Orvella\\Orvella.exe";
// What enable must write for kProgram with no arguments: the quoted path alone.
const RawValue kOurs = text_value(L"\"" + kProgram + L"\"");
// An earlier registration with another path and an argument. get still reads it as enabled, and
// enable replaces it.
const RawValue kOld = text_value(L"\"C:\\Old\\Orvella.exe\" --old");
// The cases read first bytes 2 and 6 as on and 3 as off, so only the lowest bit of the first byte
// decides.
const RawValue kOn = approval({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
const RawValue kOff = approval({3, 0, 0, 0, 0x10, 0x2f, 0x6b, 0x3a, 0x1d, 0x4c, 0xd9, 0x01});

// Flattens a result to one string, so an expected outcome, error text included, compares in a
// single EXPECT_EQ.
std::string outcome(const Result<bool>& r) {
  return r.ok() ? (*r ? "true" : "false") : "error: " + r.error();
}
std::string outcome(const Status& s) { return s.ok() ? "ok" : "error: " + s.error(); }

class WindowsAutostart : public ::testing::Test {
 protected:
  // Also cleared before each test, so values left by an aborted earlier run cannot change
  // outcomes.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    raw_delete(kRunKey);
    raw_delete(kApprovalKey);
  }
};

TEST_F(WindowsAutostart, TheRunValueAndTheApprovalEntry) {
  const std::string not_found = "error: " + windows::system_error_text(ERROR_FILE_NOT_FOUND);
  enum class Op { get, enable, disable };
  struct Case {
    const char* what;
    std::optional<RawValue> run_before;
    std::optional<RawValue> approval_before;
    Op op;
    std::string outcome;
    std::optional<RawValue> run_after;
    std::optional<RawValue> approval_after;
  };
  // get is true only with a Run value present and the entry absent, empty or on. enable rewrites
  // the Run value, turns an off entry on and leaves a missing entry missing. disable removes both,
  // but fails with file-not-found when no Run value exists, leaving a lone entry in place.
  const Case cases[] = {
      {"nothing registered", {}, {}, Op::get, "false", {}, {}},
      {"a Run value alone", kOld, {}, Op::get, "true", kOld, {}},
      {"an entry that says on", kOld, kOn, Op::get, "true", kOld, kOn},
      {"switched off by the user", kOld, kOff, Op::get, "false", kOld, kOff},
      {"an entry without a Run value", {}, kOn, Op::get, "false", {}, kOn},
      {"an empty entry marks nothing", kOld, approval({}), Op::get, "true", kOld, approval({})},
      {"only the state's lowest bit", kOld, approval({6, 0, 0, 0}), Op::get, "true", kOld,
       approval({6, 0, 0, 0})},
      {"enable writes the value", {}, {}, Op::enable, "ok", kOurs, {}},
      {"enable rewrites an old value", kOld, {}, Op::enable, "ok", kOurs, {}},
      {"enable switches the entry on again", kOld, kOff, Op::enable, "ok", kOurs, kOn},
      {"enable leaves an entry that says on", kOld, kOn, Op::enable, "ok", kOurs, kOn},
      {"disable removes both", kOld, kOff, Op::disable, "ok", {}, {}},
      {"disable without an entry", kOld, {}, Op::disable, "ok", {}, {}},
      {"disable of nothing", {}, {}, Op::disable, not_found, {}, {}},
      {"disable of an entry alone", {}, kOff, Op::disable, not_found, {}, kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty keys, because earlier cases leave values behind.
    TearDown();
    if (c.run_before) {
      ASSERT_NO_FATAL_FAILURE(raw_write(kRunKey, *c.run_before));
    }
    if (c.approval_before) {
      ASSERT_NO_FATAL_FAILURE(raw_write(kApprovalKey, *c.approval_before));
    }
    const AutostartProgram ours = program(kProgram);
    switch (c.op) {
      case Op::get:
        EXPECT_EQ(outcome(autostart_is_enabled(ours)), c.outcome);
        break;
      case Op::enable:
        EXPECT_EQ(outcome(autostart_enable(ours)), c.outcome);
        // After enable or disable, get must agree, so the write and the read follow the same
        // rules.
        EXPECT_EQ(outcome(autostart_is_enabled(ours)), "true");
        break;
      case Op::disable:
        EXPECT_EQ(outcome(autostart_disable(ours)), c.outcome);
        EXPECT_EQ(outcome(autostart_is_enabled(ours)), "false");
        break;
    }
    // Both values are compared in full, type and bytes, so a wrong type or a missing terminator
    // shows.
    EXPECT_EQ(raw_read(kRunKey), c.run_after);
    EXPECT_EQ(raw_read(kApprovalKey), c.approval_after);
  }
}

TEST_F(WindowsAutostart, TheRunValueStartsTheProgramWithItsArguments) {
  const std::wstring exe = L"C:\\Program Files (x86)\\Orvella Test\\Orvella.exe";
  const std::vector<std::string> arguments = {"--minimized", "two words", "say \"hi\"",
                                              "C:\\trailing dir\\", ""};
  ASSERT_EQ(outcome(autostart_enable(program(exe, arguments))), "ok");
  const auto value = raw_read(kRunKey);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  // Drops the terminating NUL: the byte count halved, minus one unit.
  const std::wstring text(reinterpret_cast<const wchar_t*>(value->bytes.data()),
                          value->bytes.size() / sizeof(wchar_t) - 1);
  // Only arguments with a space, a quote or no text are quoted. Inner quotes get a backslash, and
  // a trailing backslash inside quotes is doubled, so the directory argument ends in two
  // backslashes before its closing quote.
  EXPECT_EQ(text,
            L"\"C:\\Program Files (x86)\\Orvella Test\\Orvella.exe\" --minimized "
            L"\"two words\" \"say \\\"hi\\\"\" \"C:\\trailing dir\\\\\" \"\"");

  // As the system splits it when it starts the program at login.
  int count = 0;
  // Splits the text as the system does at login. The first token must be the executable and the
  // rest the arguments unchanged, the empty one included.
  wchar_t** argv = ::CommandLineToArgvW(text.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::wstring> split(argv, argv + count);
  ::LocalFree(argv);
  std::vector<std::wstring> expected = {exe};
  for (const auto& a : arguments) expected.push_back(*windows::to_wide(a));
  EXPECT_EQ(split, expected);
}

TEST_F(WindowsAutostart, WhatCannotBeWrittenIsRefusedAndNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(raw_write(kRunKey, kOld));
  struct Case {
    const char* what;
    AutostartProgram program;
    std::string error;
  };
  // Every refused case must leave the Run value exactly as kOld.
  const std::string path_error = "error: the program's path cannot be written to the Run key";
  // A quote or control character cannot sit inside the quoted path, and a lone surrogate or
  // non-UTF-8 argument cannot be converted. An empty name cannot name the value.
  const Case cases[] = {
      {"a quote in the path", program(L"C:\\A\"B\\Orvella.exe"), path_error},
      {"a control character in the path", program(L"C:\\A\nB\\Orvella.exe"), path_error},
      {"an unpaired surrogate in the path", program(std::wstring(L"C:\\A") + wchar_t(0xD800)),
       path_error},
      {"an argument that is no UTF-8", program(kProgram, {"\xFF"}), path_error},
      {"no application name",
       {"app.orvella.desktop", "", kProgram, {}},
       "error: the application's name cannot name a registry value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(autostart_enable(c.program)), c.error);
    EXPECT_EQ(raw_read(kRunKey), kOld);
  }
}

TEST_F(WindowsAutostart, AnOversizedApprovalEntryIsAnError) {
  ASSERT_NO_FATAL_FAILURE(raw_write(kRunKey, kOld));
  // 65537 bytes, one over 64 KiB. The first byte is 3, which the cases above read as off.
  ASSERT_NO_FATAL_FAILURE(raw_write(kApprovalKey, approval(Bytes(64 * 1024 + 1, 3))));
  EXPECT_EQ(outcome(autostart_is_enabled(program(kProgram))),
            "error: HKEY_CURRENT_USER\\" + std::string(kAutostartRegistry.approval_key) +
                "\\Orvella Autostart Test is larger than 64 KiB");
  // Enable writes over it without reading it.
  EXPECT_EQ(outcome(autostart_enable(program(kProgram))), "ok");
  // enable replaces the oversized entry with kOn without reading it.
  EXPECT_EQ(raw_read(kApprovalKey), kOn);
}

}  // namespace
}  // namespace ov::platform
