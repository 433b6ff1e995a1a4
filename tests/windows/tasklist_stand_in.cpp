// Stands in for the system's task-list program in the game-detection tests:
// installed as tasklist.exe in the private Wine prefix's system folder
// (Wine's own program lists processes in a form of its own), it does what
// the test's environment says:
//   OV_STAND_IN_OUT     a file whose bytes it writes to standard output,
//                       OV_STAND_IN_REPEAT times (once without it);
//   OV_STAND_IN_ERR     that many bytes written to standard error before each
//                       copy: lines that list cs2.exe, which must not count;
//   OV_STAND_IN_LAST    a file written to standard output after the copies;
//   OV_STAND_IN_EXIT    its exit code (decimal, or hexadecimal after "0x");
//   OV_STAND_IN_RECORD  a file to which it writes the number of bytes its
//                       standard input held, in decimal, a line feed, and
//                       its command line (UTF-16).
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : std::wstring();
}

std::string file_bytes(const std::wstring& path) {
  if (path.empty()) return {};
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_all(HANDLE to, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

int wmain() {
  std::size_t input = 0;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
         n > 0) {
    input += n;
  }
  const std::wstring record = variable(L"OV_STAND_IN_RECORD");
  if (!record.empty()) {
    const std::wstring line = ::GetCommandLineW();
    std::ofstream out(std::filesystem::path(record), std::ios::binary);
    out << input << '\n';
    out.write(reinterpret_cast<const char*>(line.data()),
              static_cast<std::streamsize>(line.size() * sizeof(wchar_t)));
  }

  const std::string out = file_bytes(variable(L"OV_STAND_IN_OUT"));
  const std::wstring repeat = variable(L"OV_STAND_IN_REPEAT");
  const std::wstring err = variable(L"OV_STAND_IN_ERR");
  std::string filler;
  const std::size_t filler_bytes = err.empty() ? 0 : std::wcstoul(err.c_str(), nullptr, 10);
  while (filler.size() < filler_bytes) filler += "\"cs2.exe\",\"1\",\"Console\",\"1\",\"1 K\"\r\n";
  filler.resize(filler_bytes);
  const unsigned long copies = repeat.empty() ? 1 : std::wcstoul(repeat.c_str(), nullptr, 10);
  for (unsigned long i = 0; i < copies; ++i) {
    if (!write_all(::GetStdHandle(STD_ERROR_HANDLE), filler)) return 90;
    if (!write_all(::GetStdHandle(STD_OUTPUT_HANDLE), out)) return 91;
  }
  if (!write_all(::GetStdHandle(STD_OUTPUT_HANDLE), file_bytes(variable(L"OV_STAND_IN_LAST")))) {
    return 92;
  }
  const std::wstring code = variable(L"OV_STAND_IN_EXIT");
  ::ExitProcess(code.empty() ? 0 : static_cast<UINT>(std::wcstoul(code.c_str(), nullptr, 0)));
}
