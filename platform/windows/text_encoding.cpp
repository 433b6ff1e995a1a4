// The Windows port's strict UTF-8 / UTF-16 conversions: the system's
// MultiByteToWideChar with MB_ERR_INVALID_CHARS and WideCharToMultiByte with
// WC_ERR_INVALID_CHARS, which refuse every ill-formed sequence instead of
// replacing it.
#include "platform/text_encoding.h"

#include <windows.h>

#include <climits>

#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace {

// Every reinterpret_cast between wchar_t and char16_t buffers below relies on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");

// The system conversion functions take int lengths. Sizes above INT_MAX are refused rather than
// truncated.
bool fits(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

std::optional<std::size_t> utf16_length(std::string_view utf8) {
  // Handled first because the system call fails on a zero length, which would otherwise read as
  // invalid input.
  if (utf8.empty()) return 0;
  if (!fits(utf8.size())) return std::nullopt;
  // A null buffer and a size of 0 ask only for the unit count. With MB_ERR_INVALID_CHARS,
  // ill-formed input yields 0.
  const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                          static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) return std::nullopt;
  return static_cast<std::size_t>(units);
}

bool utf8_to_utf16(std::string_view utf8, std::span<char16_t> out) {
  // Empty input converts only into an empty span.
  if (utf8.empty()) return out.empty();
  if (!fits(utf8.size()) || !fits(out.size())) return false;
  const int units = ::MultiByteToWideChar(
      CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
      reinterpret_cast<wchar_t*>(out.data()), static_cast<int>(out.size()));
  // Succeeds only when `out` is exactly the converted length. For example, "é" is 2 bytes and 1
  // unit, so a span of 2 returns false.
  return units > 0 && static_cast<std::size_t>(units) == out.size();
}

std::optional<std::size_t> utf8_length(std::u16string_view utf16) {
  if (utf16.empty()) return 0;
  if (!fits(utf16.size())) return std::nullopt;
  const int bytes = ::WideCharToMultiByte(
      CP_UTF8, WC_ERR_INVALID_CHARS, reinterpret_cast<const wchar_t*>(utf16.data()),
      static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

bool utf16_to_utf8(std::u16string_view utf16, std::span<char> out) {
  if (utf16.empty()) return out.empty();
  // Empty input converts only into an empty span.
  if (!fits(utf16.size()) || !fits(out.size())) return false;
  const int bytes = ::WideCharToMultiByte(
      CP_UTF8, WC_ERR_INVALID_CHARS, reinterpret_cast<const wchar_t*>(utf16.data()),
      static_cast<int>(utf16.size()), out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  // Succeeds only when `out` is exactly the converted length, as `utf8_length` gives it.
  return bytes > 0 && static_cast<std::size_t>(bytes) == out.size();
}

namespace windows {

// Measures and then fills in two passes. Returns nullopt on ill-formed UTF-8, and an empty string
// for empty input.
std::optional<std::wstring> to_wide(std::string_view utf8) {
  const auto units = utf16_length(utf8);
  if (!units) return std::nullopt;
  std::wstring wide(*units, L'\0');
  if (!utf8_to_utf16(utf8, {reinterpret_cast<char16_t*>(wide.data()), wide.size()})) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::string> to_utf8(std::wstring_view wide) {
  // Relies on the size check above. The conversion is strict, so a lone surrogate gives nullopt.
  const std::u16string_view units(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
  const auto bytes = utf8_length(units);
  if (!bytes) return std::nullopt;
  std::string text(*bytes, '\0');
  if (!utf16_to_utf8(units, text)) return std::nullopt;
  return text;
}

// Uses flags 0, so ill-formed UTF-16 is replaced rather than refused. Returns empty on empty or
// oversized input or on failure.
std::string to_utf8_lossy(std::wstring_view wide) {
  if (wide.empty() || !fits(wide.size())) return {};
  const int size = static_cast<int>(wide.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), bytes, nullptr, nullptr);
  return text;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate `buffer`, which is freed with
  // LocalFree below. Language 0 lets the system choose its default.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If FormatMessageW fails, the length is 0, so the view is empty.
  std::wstring_view message(buffer != nullptr ? buffer : L"", length);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  std::string text = to_utf8_lossy(message);
  if (buffer != nullptr) ::LocalFree(buffer);
  // Used when the system has no message for the code, or when its text converts to nothing.
  if (text.empty()) text = "Windows error code " + std::to_string(code);
  return text;
}

}  // namespace windows
}  // namespace ov::platform
