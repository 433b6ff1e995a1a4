/*
 * Builds headless apps around TelegramState and reads their state back for the bridge tests.
 * make_app registers the state's factory, opens two windows and wraps the app so that
 * StopTelegramFirst stops the receive thread before deleting it. Lease helpers go through the
 * connector vault, and use_count reads under the vault lock. Waiting helpers poll, either a
 * predicate or the kernel's per-thread files under /proc/self/task. registered copies a client's
 * fields out while holding the registry mutex.
 */
#include "tests/telegram/telegram_test_support.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/common/hex.h"
#include "platform/random.h"
#include "src/lib/commands/dispatcher.h"
#include "src/telegram/connector_vault.h"
#include "src/telegram/receive_loop.h"
#include "src/telegram/vault_leases.h"
#include "tests/bound.h"

namespace ov::telegram::ttest {

// The receive thread is stopped while the app and its windows still exist; only then is the app
// deleted.
void StopTelegramFirst::operator()(headless::HeadlessApp* app) const {
  app->state<TelegramState>().stop();
  delete app;
}

TestApp make_app(const fs::path& data_dir, const fs::path& resource_dir,
                 std::optional<TelegramAppCredentials> credentials, bool with_dispatcher) {
  shell::AppBuilder builder;
  // The lambda captures the credentials by value, so each state the factory makes gets the same
  // ones.
  builder.manage<TelegramState>(
      [credentials] { return std::make_unique<TelegramState>(credentials); });
  if (with_dispatcher) builder.invoke_handler = &commands::invoke_handler;
  headless::Options options;
  options.data_dir = data_dir;
  options.resource_dir = resource_dir;
  auto app = headless::build_headless_app(std::move(builder), nullptr, options);
  // A null TestApp signals a failed build, and also a failure to create either window.
  if (!app) return nullptr;
  for (const char* label : {"main", "other"}) {
    shell::WindowConfig window;
    window.label = label;
    if (!(*app)->create_window(window)) return nullptr;
  }
  // The app leaves the owner build_headless_app returned and moves into TestApp, so its deleter is
  // StopTelegramFirst.
  return TestApp(std::move(app).value().release());
}

std::string unique_scope(std::string_view prefix) {
  std::uint8_t bytes[8];
  // Aborting here stops a test from running on a scope that might not be random and could collide
  // with another test's.
  if (!platform::fill_random(bytes)) std::abort();
  return std::string(prefix) + "." + hex_encode(bytes);
}

std::string claim(TelegramState& state, const std::string& scope, std::string_view holder) {
  auto lease = connector_vault_claim(state, holder, scope);
  // A failed claim marks the test failed but still returns, with an empty lease string.
  EXPECT_TRUE(lease.ok()) << (lease.ok() ? "" : lease.error());
  return lease.ok() ? lease->get<std::string>() : std::string();
}

std::uint64_t use_count(TelegramState& state, const std::string& lease) {
  VaultLock vault = lock_connector_vault(state);
  auto it = vault.state().use_counts.find(lease);
  return it == vault.state().use_counts.end() ? 0 : it->second;
}

std::vector<Json> telegram_events(headless::HeadlessApp& app, std::string_view label) {
  std::vector<Json> out;
  auto* window = app.headless_window(label);
  if (window == nullptr) return out;
  for (const auto& event : window->events())
    if (event.event == "ov://telegram") out.push_back(event.payload);
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool receive_loop_stopped(TelegramState& state, std::chrono::milliseconds timeout) {
  if (!eventually([&] { return !state.receive_loop_running.load(); }, timeout)) return false;
  // The guard is released at once; taking it only waits until the receive thread has let go.
  std::lock_guard registry(state.registry_mutex);  // the thread has let go of it
  return true;
}

int receive_threads() {
  // As the kernel keeps a thread's name: 15 bytes.
  const std::string name = std::string(kReceiveThreadName).substr(0, 15);
  int count = 0;
  // Each thread of this process has its own directory here; a thread that ends during the scan
  // leaves an empty line and is not counted.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

int current_thread_id() { return static_cast<int>(::gettid()); }

bool thread_sleeps(int thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long call = -1;
  if (!(file >> call)) return false;  // "running", or gone
  // Either call counts as a timed sleep.
  return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<ClientView> registered(TelegramState& state, const std::string& handle) {
  // The fields are copied while the mutex is held, so the receive thread cannot change the entry
  // halfway through the copy.
  std::lock_guard registry(state.registry_mutex);
  auto it = state.registry.clients.find(handle);
  if (it == state.registry.clients.end()) return std::nullopt;
  const TelegramClient& c = it->second;
  return ClientView{c.td_client_id, c.owner_label,  c.storage_scope_id, c.database_path,
                    c.files_path,   c.database_key, c.tdlib_threads};
}

}  // namespace ov::telegram::ttest
