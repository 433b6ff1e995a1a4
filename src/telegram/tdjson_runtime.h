// The TDLib JSON runtime: TDLib's JSON library (`libtdjson.so` on Linux,
// `tdjson.dll` on Windows), loaded at run time from the folder `tdlib` of the
// resource directory (the executable's folder), the two text-in calls
// wrapped, and `telegram_info`.
//
// The library is loaded the first time a Telegram command needs it and then
// kept in the runtime slot of `TelegramState` for the life of the process;
// only a successful load is kept, so a failed one is tried again from the
// start by the next command. The path is checked strictly before anything is
// loaded: it must canonicalise to a regular file named exactly
// kTdJsonFileName inside the canonical resource directory.
//
// Threads: `td_execute_json` and `td_send_json` run on the thread of the page
// commands, `td_receive` only on the receive thread; no lock of this
// subsystem is held while TDLib is called.
//
// TDLib's own log stream is kept empty (clients.cpp), which would leave its
// fatal errors silent: the process would just abort. When the library has
// `td_set_log_message_callback`, the load registers `on_tdlib_log_message`
// for fatal messages (verbosity 0), which turns each into a panic: the crash
// journal records it and the standard error stream shows TDLib's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/common/result.h"
#include "platform/dynamic_library.h"
#include "platform/shell.h"
#include "src/telegram/telegram_state.h"

namespace ov::telegram {

inline constexpr std::string_view kTdJsonFolder = "tdlib";
#if defined(_WIN32)
inline constexpr std::string_view kTdJsonFileName = "tdjson.dll";
#else
inline constexpr std::string_view kTdJsonFileName = "libtdjson.so";
#endif
inline constexpr std::string_view kRuntimeNotInstalled = "official tdjson runtime is not installed";
inline constexpr std::string_view kRequestContainsNul = "TDLib request contains NUL";
inline constexpr std::string_view kInvalidUtf8FromTdlib = "TDLib returned invalid UTF-8";

// A loaded TDLib JSON library with its four entry points. Shared by reference
// count (`TdJsonRef`): the runtime slot holds one reference, and each command
// and the receive thread hold their own while they use it. The module handle
// is closed when the last reference goes.
class TdJsonLibrary {
 public:
  using CreateClientIdFn = int (*)();
  using SendFn = void (*)(int, const char*);
  using ReceiveFn = const char* (*)(double);
  using ExecuteFn = const char* (*)(const char*);

  TdJsonLibrary(platform::DynamicLibrary module, CreateClientIdFn create_client_id, SendFn send,
                ReceiveFn receive, ExecuteFn execute)
      : module_(std::move(module)),
        create_client_id_(create_client_id),
        send_(send),
        receive_(receive),
        execute_(execute) {}
  TdJsonLibrary(const TdJsonLibrary&) = delete;
  TdJsonLibrary& operator=(const TdJsonLibrary&) = delete;
  ~TdJsonLibrary() = default;  // drop_td_json_library: the module handle goes

  // TDLib's identifier for a new client.
  std::int32_t create_client_id() const { return create_client_id_(); }
  // The raw calls; `td_execute_json` and `td_send_json` below are the checked
  // forms. `receive` returns TDLib's own buffer (valid until the next call) or
  // null when nothing arrived within `timeout_seconds`.
  const char* receive(double timeout_seconds) const { return receive_(timeout_seconds); }
  void send(std::int32_t client_id, const char* request) const { send_(client_id, request); }
  const char* execute(const char* request) const { return execute_(request); }

 private:
  platform::DynamicLibrary module_;
  CreateClientIdFn create_client_id_;
  SendFn send_;
  ReceiveFn receive_;
  ExecuteFn execute_;
};

inline constexpr int kTdlibFatalVerbosity = 0;

// TDLib's log message callback: a message of verbosity 0 is a fatal error of
// TDLib, after which TDLib aborts; it panics with "TDLib fatal error: " and
// TDLib's text. Other verbosities are ignored (only 0 is asked for).
void on_tdlib_log_message(int verbosity_level, const char* message);

// The canonical path of the library to load from `resource_dir`, or
// kRuntimeNotInstalled when a path check fails: the candidate
// `<resource_dir>/tdlib/<kTdJsonFileName>` must be absolute, canonicalise to
// a regular file whose last component is exactly kTdJsonFileName (as stored
// on disk), and lie inside the canonical resource directory (compared
// component by component).
Result<std::filesystem::path> tdjson_candidate_path(const std::filesystem::path& resource_dir);

// The library from the runtime slot, loading it first when the slot is empty.
// The runtime lock is held for the whole load, so two callers load it once.
// Every failure (unknown resource directory, a failed path check, a module
// that does not load or lacks one of `td_create_client_id`, `td_send`,
// `td_receive`, `td_execute`) is kRuntimeNotInstalled and leaves the slot
// empty; a module that loaded but lacked an entry point is closed again.
Result<TdJsonRef> load_tdjson_runtime(TelegramState& state,
                                      const std::filesystem::path& resource_dir);
// The same with the shell's resource directory.
Result<TdJsonRef> load_tdjson_runtime(shell::App& app);

// A synchronous TDLib request. None when TDLib answered null; the answer is
// copied out of TDLib's buffer. Fails with kRequestContainsNul before TDLib is
// called, or kInvalidUtf8FromTdlib for an answer that is not UTF-8.
Result<std::optional<std::string>> td_execute_json(const TdJsonLibrary& library,
                                                   std::string_view request);

// Hands a request to TDLib for `client_id`; the answer comes out of
// `td_receive`. Fails with kRequestContainsNul before TDLib is called.
Status td_send_json(const TdJsonLibrary& library, std::int32_t client_id, std::string_view request);

// `telegram_info`: {"available", "configured", "version", "reason"} in this
// order; never fails. Loads and keeps the library when it is present.
shell::Json telegram_info(TelegramState& state, const std::filesystem::path& resource_dir);
shell::Json telegram_info(shell::App& app);

}  // namespace ov::telegram
