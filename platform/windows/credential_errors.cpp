#include "platform/windows/credential_errors.h"

#include <array>

namespace ov::platform::windows {
namespace {

constexpr std::array<CredentialErrorCode, 5> kCodes{{
    {87, "ERROR_INVALID_PARAMETER", StoreErrorKind::failure},
    {1004, "ERROR_INVALID_FLAGS", StoreErrorKind::failure},
    {1168, "ERROR_NOT_FOUND", StoreErrorKind::missing_entry},
    {1312, "ERROR_NO_SUCH_LOGON_SESSION", StoreErrorKind::unreachable},
    {2202, "ERROR_BAD_USERNAME", StoreErrorKind::failure},
}};

const CredentialErrorCode* find(std::uint32_t code) {
  for (const auto& row : kCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const CredentialErrorCode> credential_error_codes() { return kCodes; }

std::string credential_error_code_text(std::uint32_t code) {
  if (const auto* row = find(code)) return "Windows " + std::string(row->name);
  return "Windows error code " + std::to_string(code);
}

StoreError credential_store_error(std::uint32_t code) {
  const auto* row = find(code);
  StoreErrorKind kind = row != nullptr ? row->kind : StoreErrorKind::failure;
  if (kind == StoreErrorKind::missing_entry) return {kind, ""};
  return {kind, credential_error_code_text(code)};
}

}  // namespace ov::platform::windows
