// A stand-in for the programs the Windows backends start (and, installed as
// cmd.exe in the private Wine prefix, for the command interpreter): it writes
// its raw command line and then each argument the C runtime parsed from it,
// as UTF-8, each followed by a NUL, to the file named by OV_RECORDER_OUT. The
// file appears whole (written beside it, then renamed), so a test can wait
// for it.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t target[32768];
  const DWORD length = ::GetEnvironmentVariableW(L"OV_RECORDER_OUT", target, 32768);
  if (length == 0 || length >= 32768) return 3;
  std::string record = utf8(::GetCommandLineW());
  record += '\0';
  for (int i = 1; i < argc; ++i) {
    record += utf8(argv[i]);
    record += '\0';
  }
  const std::wstring part = std::wstring(target) + L".part";
  HANDLE file = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || written != record.size()) return 5;
  return ::MoveFileExW(part.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
