#include "src/telegram/telegram_state.h"

#include "config/build_settings.h"
#include "src/credentials/credentials.h"

namespace ov::telegram {

std::optional<TelegramAppCredentials> telegram_app_credentials() {
  if (!build::kTelegramApiId || !build::kTelegramApiHash) return std::nullopt;
  return TelegramAppCredentials{*build::kTelegramApiId, std::string(*build::kTelegramApiHash)};
}

TelegramClient::~TelegramClient() { credentials::wipe_secret(database_key); }

}  // namespace ov::telegram
