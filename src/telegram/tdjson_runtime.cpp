#include "src/telegram/tdjson_runtime.h"

#include <cstring>
#include <mutex>
#include <system_error>

#include "base/common/panic.h"
#include "platform/paths.h"
#include "src/telegram/utf8.h"

namespace ov::telegram {
namespace {

namespace fs = std::filesystem;
using shell::Json;

Err<std::string> not_installed() { return fail(std::string(kRuntimeNotInstalled)); }

// `inner` lies inside `outer` (both canonical): every component of `outer`
// equals the component of `inner` at the same place, and `inner` is longer.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator of `outer`
    if (i == inner.end() || *i != *o) return false;
  }
  return i != inner.end();
}

template <class Fn>
Fn symbol(const platform::DynamicLibrary& module, const char* name) {
  return reinterpret_cast<Fn>(module.symbol(name));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// TDLib's log message callback, optional: older libraries lack it.
using LogMessageCallback = void (*)(int verbosity_level, const char* message);
using SetLogMessageCallbackFn = void (*)(int max_verbosity_level, LogMessageCallback callback);

}  // namespace

void on_tdlib_log_message(int verbosity_level, const char* message) {
  if (verbosity_level != kTdlibFatalVerbosity) return;
  // TDLib ends the process as soon as this returns: make it one of our
  // panics, so the crash journal records it and the standard error stream
  // carries TDLib's text (its log stream is empty, see clients.cpp).
  std::string text = "TDLib fatal error: ";
  text += message != nullptr ? message : "(no message)";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  panic(text);
}

Result<fs::path> tdjson_candidate_path(const fs::path& resource_dir) {
  if (resource_dir.empty()) return not_installed();
  const fs::path candidate = resource_dir / kTdJsonFolder / kTdJsonFileName;
  if (!candidate.is_absolute()) return not_installed();
  auto canonical = platform::canonical_path(candidate);
  if (!canonical) return not_installed();
  std::error_code ec;
  if (!fs::is_regular_file(*canonical, ec) || ec) return not_installed();
  // Byte for byte (UTF-16 unit for unit on Windows) as stored on disk; a name
  // equal to ours is valid Unicode.
  if (canonical->filename().native() != fs::path(kTdJsonFileName).native()) {
    return not_installed();
  }
  auto canonical_resources = platform::canonical_path(resource_dir);
  if (!canonical_resources) return not_installed();
  if (!lies_inside(*canonical, *canonical_resources)) return not_installed();
  return std::move(canonical).value();
}

Result<TdJsonRef> load_tdjson_runtime(TelegramState& state, const fs::path& resource_dir) {
  std::lock_guard lock(state.runtime_mutex);
  if (state.runtime) return state.runtime;

  OV_TRY(const fs::path path, tdjson_candidate_path(resource_dir));
  auto module = platform::DynamicLibrary::open(path);
  if (!module) return not_installed();
  auto create_client_id = symbol<TdJsonLibrary::CreateClientIdFn>(*module, "td_create_client_id");
  auto send = create_client_id ? symbol<TdJsonLibrary::SendFn>(*module, "td_send") : nullptr;
  auto receive = send ? symbol<TdJsonLibrary::ReceiveFn>(*module, "td_receive") : nullptr;
  auto execute = receive ? symbol<TdJsonLibrary::ExecuteFn>(*module, "td_execute") : nullptr;
  // A module without all four is released again when `module` goes.
  if (execute == nullptr) return not_installed();
  // TDLib starts threads of its own that outlive its clients; unmapping the
  // library under them would crash the process. An accepted module therefore
  // stays mapped until the process ends, whatever happens to its handle
  // (drop_td_json_library only gives the handle back).
  module->pin();
  if (auto set_callback =
          symbol<SetLogMessageCallbackFn>(*module, "td_set_log_message_callback")) {
    set_callback(kTdlibFatalVerbosity, &on_tdlib_log_message);
  }
  state.runtime = std::make_shared<TdJsonLibrary>(std::move(module).value(), create_client_id, send,
                                                  receive, execute);
  return state.runtime;
}

Result<TdJsonRef> load_tdjson_runtime(shell::App& app) {
  return load_tdjson_runtime(app.state<TelegramState>(), app.resource_dir());
}

Result<std::optional<std::string>> td_execute_json(const TdJsonLibrary& library,
                                                   std::string_view request) {
  if (has_nul(request)) return fail(std::string(kRequestContainsNul));
  const std::string text(request);
  const char* answer = library.execute(text.c_str());
  if (answer == nullptr) return std::optional<std::string>();
  std::string_view view(answer, std::strlen(answer));
  if (!is_valid_utf8(view)) return fail(std::string(kInvalidUtf8FromTdlib));
  return std::optional<std::string>(std::string(view));
}

Status td_send_json(const TdJsonLibrary& library, std::int32_t client_id,
                    std::string_view request) {
  if (has_nul(request)) return fail(std::string(kRequestContainsNul));
  const std::string text(request);
  library.send(client_id, text.c_str());
  return ok_status();
}

Json telegram_info(TelegramState& state, const fs::path& resource_dir) {
  Json info = Json::object();
  info["available"] = false;
  info["configured"] = state.app_credentials.has_value();
  info["version"] = nullptr;
  info["reason"] = nullptr;
  auto library = load_tdjson_runtime(state, resource_dir);
  if (!library) {
    info["reason"] = library.error();
    return info;
  }
  info["available"] = true;
  auto answer = td_execute_json(**library, R"({"@type":"getOption","name":"version"})");
  if (answer && answer->has_value()) {
    Json parsed = Json::parse(**answer, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      auto value = parsed.find("value");
      if (value != parsed.end() && value->is_string()) info["version"] = *value;
    }
  }
  return info;
}

Json telegram_info(shell::App& app) {
  return telegram_info(app.state<TelegramState>(), app.resource_dir());
}

}  // namespace ov::telegram
