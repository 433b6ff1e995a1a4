#include "src/telegram/receive_loop.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "base/common/panic.h"
#include "src/telegram/clients.h"
#include "src/telegram/tdjson_runtime.h"
#include "src/telegram/tdlib_output.h"
#include "src/telegram/vault_leases.h"

namespace ov::telegram {
namespace {

struct LoopStart {
  shell::App& app;
  TelegramState& state;  // the app's, looked up once: the app may be going
  TdJsonRef library;
};

void tdlib_receive_loop(shell::App& app, TelegramState& state, TdJsonRef library) {
  for (;;) {
    {
      RegistryLock registry = lock_client_registry(state);
      if (state.receive_loop_stopped ||
          (state.registry.clients.empty() && state.registry.opening_vault_scopes.empty())) {
        state.receive_loop_running.store(false);
        // The last touch of the state: a waiting `stop` may let it go now.
        state.receive_loop_ended.notify_all();
        break;
      }
    }
    const char* output = library->receive(kReceiveTimeoutSeconds);
    if (output == nullptr) continue;
    route_tdlib_output(app, state, std::string(output));
  }
  // Nothing of the app, its state or TDLib is touched from here on (the
  // state may be gone already); the library object goes with the last
  // reference.
  library.reset();
}

void* receive_thread_main(void* arg) {
  std::unique_ptr<LoopStart> start(static_cast<LoopStart*>(arg));
  set_current_thread_name(kReceiveThreadName);
  install_signal_stack();
  tdlib_receive_loop(start->app, start->state, std::move(start->library));
  return nullptr;
}

// A detached thread with the program's thread stack size.
bool start_detached_thread(std::unique_ptr<LoopStart> start) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  bool started = ::pthread_attr_setstacksize(&attr, kReceiveThreadStack) == 0 &&
                 ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  pthread_t thread;
  if (started) started = ::pthread_create(&thread, &attr, &receive_thread_main, start.get()) == 0;
  ::pthread_attr_destroy(&attr);
  if (started) start.release();  // the thread owns it now
  return started;
}

}  // namespace

Status start_tdlib_receive_loop(shell::App& app, TdJsonRef library) {
  TelegramState& state = app.state<TelegramState>();
  if (state.receive_loop_stopped) return fail(std::string(kReceiveLoopStartFailed));
  if (state.receive_loop_running.exchange(true)) return ok_status();
  if (!start_detached_thread(
          std::make_unique<LoopStart>(LoopStart{app, state, std::move(library)}))) {
    state.receive_loop_running.store(false);
    return fail(std::string(kReceiveLoopStartFailed));
  }
  return ok_status();
}

void route_tdlib_output(shell::App& app, TelegramState& state, std::string text) {
  // A text that is no UTF-8 is no JSON either, so the scan refuses it too.
  const auto header = scan_tdlib_output(text);
  if (!header) return;

  std::string handle;
  std::string owner;
  std::shared_ptr<TelegramCloseAck> close_ack;
  {
    RegistryLock registry = lock_client_registry(state);
    for (const auto& [client_handle, client] : state.registry.clients) {
      if (client.td_client_id != header->client_id) continue;
      handle = client_handle;
      owner = client.owner_label;
      close_ack = client.close_ack;
      break;
    }
  }
  if (!close_ack) return;

  if (header->reports_closed) {
    std::lock_guard closed(close_ack->mutex);
    close_ack->closed = true;
    close_ack->closed_changed.notify_all();
  }

  shell::Json payload = shell::Json::object();
  payload["clientId"] = handle;
  payload["responseJson"] = std::move(text);
  (void)app.emit_to(owner, kTelegramEvent, payload);

  if (!header->reports_closed) return;
  std::optional<RemovedClient> removed;
  {
    RegistryLock registry = lock_client_registry(state);
    const std::int32_t td_client_id = header->client_id;
    removed = remove_client_if(state.registry, handle, [td_client_id](const TelegramClient& c) {
      return c.td_client_id == td_client_id;
    });
  }
  if (removed) {
    release_capability_use(state, removed->vault_capability, removed->vault_scope);
    mark_use_released(*close_ack);
  }
}

}  // namespace ov::telegram
