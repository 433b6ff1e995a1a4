// TDLib request checks (src/telegram/request_checks.h): intake, the walk,
// parameter injection and writing out, as telegram_send runs them.
// Re-parses its output: the compact text written for TDLib must parse again
// to the same tree, pass the checks again and be written out the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/telegram/request_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::telegram;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_tdlib_request(text);
  if (!parsed) return 0;
  RequestJson value = std::move(parsed).value();
  if (!validate_tdlib_request(value)) return 0;
  static const std::optional<TelegramAppCredentials> credentials =
      TelegramAppCredentials{94575, "0123456789abcdef0123456789abcdef"};
  static const std::string key(43, 'A');
  if (!inject_tdlib_parameters(value, credentials, key + "=", "/db", "/files")) return 0;
  auto written = write_tdlib_request(value);
  if (!written) return 0;
  auto again = parse_tdlib_request(*written);
  if (!again || *again != value) std::abort();
  if (!validate_tdlib_request(*again)) std::abort();
  auto rewritten = write_tdlib_request(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
