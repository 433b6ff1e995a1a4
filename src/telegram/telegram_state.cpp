#include "src/telegram/telegram_state.h"

#include "config/build_settings.h"
#include "src/credentials/credentials.h"

namespace ov::telegram {

std::optional<TelegramAppCredentials> telegram_app_credentials() {
  if (!build::kTelegramApiId || !build::kTelegramApiHash) return std::nullopt;
  return TelegramAppCredentials{*build::kTelegramApiId, std::string(*build::kTelegramApiHash)};
}

TelegramClient::~TelegramClient() { credentials::wipe_secret(database_key); }

TelegramState::~TelegramState() { stop_tdlib_receive_loop(*this); }

void stop_tdlib_receive_loop(TelegramState& state) {
  std::unique_lock registry(state.registry_mutex);
  state.receive_loop_stopped = true;
  state.receive_loop_ended.wait(registry, [&] { return !state.receive_loop_running.load(); });
}

}  // namespace ov::telegram
