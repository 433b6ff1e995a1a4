// A stress program: real TDLib clients opened and closed one after another,
// `count` times, each closed as soon as it was given its parameters, as a
// page closes a client soon after creating it.
//   ov_tdlib_close_stress <resource dir> <count> [same|fresh] [raw|bridge]
// "same" (the default) reopens one database folder each time, as a client
// that is closed and created again for the same scope does; "fresh" gives
// every client its own.
//
// "raw" (the default): TDLib alone, through the runtime (so its fatal errors
// become panics that name TDLib's check), without any of the bridge's
// threads or locks; the close goes out the moment the client reaches the
// phone-number step (or, just as deadly, right after its parameters went
// out). TDLib 1.8.67 stops the process here within a few dozen to a few
// hundred clients with "ObjectPool.h:191 [&storage_count_.load() == 0] 18":
// as td_receive retires a closed client's scheduler group, one of the
// group's threads had not yet started, and the actors handed to it are
// still alive. This form shows that the abort needs nothing of ours, and
// tells whether a newer TDLib still has it.
//
// "bridge": the client's own commands over a headless shell (telegram_create
// with a connector vault lease, telegram_send with the parameters, then at
// once telegram_close; the receive thread routes TDLib's output), whose
// close holds until TDLib's threads for the client have started
// (src/telegram/tdlib_threads.h). Every close must answer null, or on a slow
// machine "TDLib did not confirm authorizationStateClosed" followed by
// TDLib's late report, which removes the client; either way the client must
// go and give its lease use back before the next one. "fresh" wipes each
// scope's storage after its client. It needs the private Secret
// Service of scripts/test-env.sh and ends with 77 (skipped) without one,
// unless OV_REQUIRE_KEYRING is set. The suite runs this form
// (tests/telegram/CMakeLists.txt).
//
// Run it inside `unshare -n` (it refuses elsewhere): real TDLib dials
// Telegram's servers once it has its parameters.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/telegram/clients.h"
#include "src/telegram/connector_vault.h"
#include "src/telegram/tdjson_runtime.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/runtime_test_support.h"
#include "tests/telegram/telegram_test_support.h"

namespace {

using namespace ov::telegram;
using namespace std::chrono_literals;
constexpr int kSkipped = 77;

// Reads outputs until one contains both texts.
void receive_until(const TdJsonLibrary& td, std::string_view a, std::string_view b) {
  for (;;) {
    const char* output = td.receive(1.0);
    if (output == nullptr) continue;
    const std::string_view text(output);
    if (text.find(a) != std::string_view::npos && text.find(b) != std::string_view::npos) return;
  }
}

// The page's parameters; the bridge puts the scope's own folders and key in.
std::string parameters(const ttest::fs::path& folder) {
  return R"({"@type":"setTdlibParameters","use_test_dc":true,"database_directory":")" +
         (folder / "db").string() + R"(","files_directory":")" + (folder / "files").string() +
         R"(","database_encryption_key":"c3RyZXNz","api_id":1,"api_hash":"stress",)"
         R"("use_file_database":false,"use_chat_info_database":false,)"
         R"("use_message_database":false,"use_secret_chats":false,"system_language_code":"en",)"
         R"("device_model":"ov-stress","system_version":"stress","application_version":"1.0"})";
}

int run_raw(const char* resource_dir, int count, bool fresh) {
  TelegramState state;
  auto library = load_tdjson_runtime(state, resource_dir);
  if (!library) {
    std::fprintf(stderr, "load: %s\n", library.error().c_str());
    return 3;
  }
  const TdJsonLibrary& td = **library;
  (void)td_execute_json(td, R"({"@type":"setLogStream","log_stream":{"@type":"logStreamEmpty"}})");
  (void)td_execute_json(td, R"({"@type":"setLogVerbosityLevel","new_verbosity_level":0})");

  ttest::ScratchDir scratch("ov-tdlib-stress");
  for (int i = 0; i < count; ++i) {
    const std::int32_t id = td.create_client_id();
    const std::string tag = R"("@client_id":)" + std::to_string(id);
    const auto folder = scratch.path() / (fresh ? std::to_string(i) : "same");
    (void)td_send_json(td, id, parameters(folder));
    receive_until(td, "authorizationStateWaitPhoneNumber", tag);
    (void)td_send_json(td, id, R"({"@type":"close"})");
    receive_until(td, "authorizationStateClosed", tag);
    std::fprintf(stderr, "%d ", i + 1);
  }
  return 0;
}

int run_bridge(const char* resource_dir, int count, bool fresh) {
  if (auto why = ov::testing::secret_service_unavailable()) {
    std::fprintf(stderr, "no Secret Service to test against: %s\n", why->c_str());
    return ov::testing::keyring_required() ? 1 : kSkipped;
  }
  ttest::ScratchDir scratch("ov-tdlib-stress");
  auto app = ttest::make_app(scratch.path() / "data", resource_dir);
  if (app == nullptr) return 3;
  TelegramState& state = app->state<TelegramState>();
  const auto fail = [&](const std::string& what) {
    std::fprintf(stderr, "\n%s\n", what.c_str());
    return 1;
  };
  // Gives the scope's storage and lease back.
  const auto wipe = [&](const std::string& lease) {
    auto wiped = telegram_wipe(*app, lease, "main");
    (void)connector_vault_release(state, "main", lease);
    return wiped ? std::string() : "telegram_wipe: " + wiped.error();
  };

  // The client is gone and its lease use given back.
  const auto removed = [&](const std::string& handle, const std::string& lease) {
    return ttest::eventually(
        [&] { return !ttest::registered(state, handle) && ttest::use_count(state, lease) == 0; },
        ttest::kLongWait);
  };

  int late = 0;
  std::string lease = ttest::claim(state, ttest::unique_scope("tg-stress"));
  for (int i = 0; i < count; ++i) {
    if (fresh && i > 0) lease = ttest::claim(state, ttest::unique_scope("tg-stress"));
    if (lease.empty()) return fail("no lease");
    auto created = telegram_create(*app, TelegramCreateOptions{0, lease}, "main");
    if (!created) return fail("telegram_create: " + created.error());
    const std::string handle = (*created)["clientId"].get<std::string>();
    auto sent = telegram_send(*app, handle, parameters("/page/own"), "main");
    if (!sent) return fail("telegram_send: " + sent.error());
    auto closed = telegram_close(*app, handle, "main");
    if (closed && !closed->is_null()) return fail("telegram_close answered " + closed->dump());
    // On a slow machine TDLib may confirm only after the close's wait: the
    // client stays until its late report removes it.
    if (!closed && closed.error() != kCloseNotConfirmed)
      return fail("telegram_close: " + closed.error());
    if (!closed) ++late;
    if (!removed(handle, lease))
      return fail(closed ? "the closed client stayed registered or kept its lease use"
                         : "telegram_close: " + closed.error() + ", and TDLib never reported it");
    if (fresh) {
      if (auto wiped = wipe(lease); !wiped.empty()) return fail(wiped);
    }
    std::fprintf(stderr, "%d ", i + 1);
  }
  if (!fresh) {
    if (auto wiped = wipe(lease); !wiped.empty()) return fail(wiped);
  }
  if (!ttest::receive_loop_stopped(state, 10s)) return fail("the receive thread did not end");
  if (late > 0) std::fprintf(stderr, "\n%d closes confirmed only after the close's wait", late);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view folders = argc > 3 ? argv[3] : "same";
  const std::string_view mode = argc > 4 ? argv[4] : "raw";
  if (argc < 3 || argc > 5 || (folders != "same" && folders != "fresh") ||
      (mode != "raw" && mode != "bridge")) {
    std::fprintf(stderr, "usage: %s <resource dir> <count> [same|fresh] [raw|bridge]\n", argv[0]);
    return 2;
  }
  if (!ttest::isolated_from_the_network()) {
    std::fprintf(stderr, "real TDLib would reach the network: run inside `unshare -n`\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const bool fresh = folders == "fresh";
  const int status =
      mode == "raw" ? run_raw(argv[1], count, fresh) : run_bridge(argv[1], count, fresh);
  if (status == 0) std::fprintf(stderr, "\n%d clients opened and closed\n", count);
  return status;
}
