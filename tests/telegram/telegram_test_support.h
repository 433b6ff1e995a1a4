// Shared helpers of the Telegram bridge tests: a headless app that manages a
// `TelegramState` (with test credentials when asked), resource folders
// holding the fake TDLib or the real one, leases claimed in the real Secret
// Service, and waiting for what the receive thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/headless/headless_app.h"
#include "src/telegram/telegram_state.h"
#include "tests/telegram/fake_tdjson/fake_tdjson.h"
#include "tests/telegram/runtime_test_support.h"

namespace ov::telegram::ttest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

// Takes an app down as a program's end would: the receive thread is stopped
// first, while the app's windows are still there (the state's own end comes
// after them).
struct StopTelegramFirst {
  void operator()(headless::HeadlessApp* app) const;
};
using TestApp = std::unique_ptr<headless::HeadlessApp, StopTelegramFirst>;

// A headless app with only `TelegramState`, windows "main" and "other", the
// data folder `data_dir` and the resource folder `resource_dir`.
TestApp make_app(const fs::path& data_dir, const fs::path& resource_dir,
                 std::optional<TelegramAppCredentials> credentials = kTestCredentials,
                 bool with_dispatcher = false);

// A vault scope no other test uses.
std::string unique_scope(std::string_view prefix = "tg-test");
// A lease of a fresh scope, held by the web view `holder`.
std::string claim(TelegramState& state, const std::string& scope, std::string_view holder = "main");
// The lease's use count (0 for an unknown lease).
std::uint64_t use_count(TelegramState& state, const std::string& lease);

// The payloads of "ov://telegram" that the window `label` received.
std::vector<Json> telegram_events(headless::HeadlessApp& app, std::string_view label);

// The base of the wait for what a slow, loaded machine may be slow to do,
// such as TDLib's confirmation of a close after the close's own wait; scaled
// like every other by the tests' bound (tests/bound.h).
inline constexpr std::chrono::milliseconds kLongWait = 40s;

// Polls `done` every few milliseconds; false when it did not hold within the
// tests' bound of `timeout` (tests/bound.h).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s);

// Waits until the receive thread has ended (its flag cleared, and it let go
// of the registry lock), so the app can go away safely.
bool receive_loop_stopped(TelegramState& state, std::chrono::milliseconds timeout = 5s);

// Threads of this process with the receive thread's name.
int receive_threads();

// The calling thread's id, and whether the thread of this process with that
// id sleeps in a timed sleep (nanosleep).
int current_thread_id();
bool thread_sleeps(int thread);

// The bytes of a file (empty when it cannot be read).
std::string file_text(const fs::path& path);

// The registered client under `handle`: (td_client_id, owner) or none.
struct ClientView {
  std::int32_t td_client_id = 0;
  std::string owner_label;
  std::string storage_scope_id;
  std::string database_path;
  std::string files_path;
  std::string database_key;
  ThreadIds tdlib_threads;
};
std::optional<ClientView> registered(TelegramState& state, const std::string& handle);

}  // namespace ov::telegram::ttest
