// Connector vault rules (src/telegram/vault_entries.h): the stored index and
// the page's value and token rules. The index re-parses its output (a parsed
// index written compactly parses to the same names); the value rule is
// compared with a second implementation written from its definition.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/telegram/vault_entries.h"

namespace {

bool standard_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// At most 98,304 characters, a multiple of 4, at most two "=" and those at
// the end, every other character from the standard alphabet.
bool value_rule(std::string_view text) {
  if (text.size() > 98'304 || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return false;
  for (std::size_t i = 0; i + padding < text.size(); ++i)
    if (!standard_alphabet(text[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::telegram;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto names = parse_vault_index(text)) {
    if (auto written = serialize_vault_index(*names)) {
      auto again = parse_vault_index(*written);
      if (!again || *again != *names) std::abort();
    }
  }
  if (is_valid_vault_value(text) != value_rule(text)) std::abort();
  if (is_vault_token(text)) {
    if (text.empty() || text.size() > kMaxVaultTokenLength) std::abort();
    const std::string account = vault_account(text, text);
    if (account.size() != std::to_string(text.size()).size() + 2 * text.size() + 2) std::abort();
  }
  (void)reject_native_only_name(text);
  return 0;
}
