#include "src/telegram/telegram_state.h"

#include "config/build_settings.h"
#include "src/credentials/credentials.h"

namespace ov::telegram {

std::optional<TelegramAppCredentials> telegram_app_credentials() {
  if (!build::kTelegramApiId || !build::kTelegramApiHash) return std::nullopt;
  return TelegramAppCredentials{*build::kTelegramApiId, std::string(*build::kTelegramApiHash)};
}

TelegramClient::~TelegramClient() { credentials::wipe_secret(database_key); }

TelegramState::~TelegramState() { stop(); }

void TelegramState::stop() {
  std::unique_lock registry(registry_mutex);
  receive_loop_stopped = true;
  receive_loop_ended.wait(registry, [this] { return !receive_loop_running.load(); });
}

}  // namespace ov::telegram
