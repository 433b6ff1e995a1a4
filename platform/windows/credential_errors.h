// Windows credential-store error codes (CredReadW, CredWriteW, CredDeleteW,
// GetLastError) and what the credential layer makes of them, kept as plain data
// for the Windows backend. Compiled on every platform; no Windows header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace ov::platform::windows {

struct CredentialErrorCode {
  std::uint32_t code;
  std::string_view name;  // the Windows constant's name
  StoreErrorKind kind;
};

// Every code the layer names. Codes not listed are `failure`.
std::span<const CredentialErrorCode> credential_error_codes();

// The code's text: "Windows " and the constant's name for a listed code,
// otherwise "Windows error code " and the code in decimal.
std::string credential_error_code_text(std::uint32_t code);

// The store error for a failed credential call: `missing_entry` (no text),
// `unreachable` or `failure`, the latter two with the code's text.
StoreError credential_store_error(std::uint32_t code);

}  // namespace ov::platform::windows
