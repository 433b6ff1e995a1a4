// Canonical paths on Windows: the file opened (links followed) and its final
// path asked of the system, which spells every component as stored on disk.
#include "platform/paths.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace {

// "\\?\C:\dir" → "C:\dir", "\\?\UNC\server\share" → "\\server\share": the
// forms every file function (and std::filesystem) takes.
std::wstring without_long_prefix(std::wstring path) {
  constexpr std::wstring_view kUnc = LR"(\\?\UNC\)";
  constexpr std::wstring_view kLong = LR"(\\?\)";
  if (path.starts_with(kUnc)) return LR"(\\)" + path.substr(kUnc.size());
  if (path.starts_with(kLong) && path.size() >= kLong.size() + 2 &&
      path[kLong.size() + 1] == L':') {
    return path.substr(kLong.size());
  }
  return path;
}

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // No access asked: attributes and the name only. Backup semantics let a
  // folder be opened too.
  HANDLE file =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(windows::system_error_text(::GetLastError()));
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length =
        ::GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length < final_path.size()) break;
    final_path.resize(length);  // the size needed, terminating NUL included
  }
  const DWORD error = length == 0 ? ::GetLastError() : 0;
  ::CloseHandle(file);
  if (length == 0) return fail(windows::system_error_text(error));
  final_path.resize(length);
  return std::filesystem::path(without_long_prefix(std::move(final_path)));
}

}  // namespace ov::platform
