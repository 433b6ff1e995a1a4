// A stress program, not a test: real TDLib alone, through the runtime (so its
// fatal errors become panics that name TDLib's check), without any of the
// bridge's threads or locks. One thread creates a client, gives it its
// parameters, waits for the phone-number step, closes it, waits for
// authorizationStateClosed and starts the next, `count` times.
//
// TDLib 1.8.67 stops the process here within a few dozen clients with
// "ObjectPool.h:191 [&storage_count_.load() == 0] 18": as td_receive retires
// a closed client's scheduler group, actors of it are still alive. It is the
// abort the real-TDLib tests meet now and then; this program shows that it
// needs nothing of ours, and tells whether a newer TDLib still has it.
//   ov_tdlib_close_stress <resource dir> <count> [same|fresh]
// "same" (the default) reopens one database folder each time, as a client
// that is closed and created again for the same scope does; "fresh" gives
// every client its own. Run it inside `unshare -n` (it refuses elsewhere).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/telegram/tdjson_runtime.h"
#include "tests/telegram/runtime_test_support.h"

namespace {

using namespace ov::telegram;

// Reads outputs until one contains both texts.
void receive_until(const TdJsonLibrary& td, std::string_view a, std::string_view b) {
  for (;;) {
    const char* output = td.receive(1.0);
    if (output == nullptr) continue;
    const std::string_view text(output);
    if (text.find(a) != std::string_view::npos && text.find(b) != std::string_view::npos) return;
  }
}

std::string parameters(const ttest::fs::path& folder) {
  return R"({"@type":"setTdlibParameters","use_test_dc":true,"database_directory":")" +
         (folder / "db").string() + R"(","files_directory":")" + (folder / "files").string() +
         R"(","database_encryption_key":"c3RyZXNz","api_id":1,"api_hash":"stress",)"
         R"("use_file_database":false,"use_chat_info_database":false,)"
         R"("use_message_database":false,"use_secret_chats":false,"system_language_code":"en",)"
         R"("device_model":"ov-stress","system_version":"stress","application_version":"1.0"})";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s <resource dir> <count> [same|fresh]\n", argv[0]);
    return 2;
  }
  if (!ttest::isolated_from_the_network()) {
    std::fprintf(stderr, "real TDLib would reach the network: run inside `unshare -n`\n");
    return 2;
  }
  const int count = std::atoi(argv[2]);
  const bool fresh = argc == 4 && std::string_view(argv[3]) == "fresh";

  TelegramState state;
  auto library = load_tdjson_runtime(state, argv[1]);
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
  std::fprintf(stderr, "\n%d clients opened and closed\n", count);
  return 0;
}
