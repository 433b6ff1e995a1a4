#include "platform/process_launcher.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/command_line.h"
#include "platform/windows/system_folder.h"
#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace windows {

std::filesystem::path system_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0) return {};
    if (length < folder.size()) {
      folder.resize(length);
      return folder;
    }
    folder.resize(length);
  }
}

}  // namespace windows

namespace {

// Characters that would make the command interpreter read the address as
// more than one word of one command: operators, variable expansion, quotes.
bool safe_for_interpreter(std::string_view address) {
  if (!address.starts_with("https://") && !address.starts_with("http://")) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F ||
           std::string_view("\"&|<>^%").find(c) != std::string_view::npos;
  });
}

}  // namespace

Status launch_detached(const std::filesystem::path& program,
                       std::span<const std::string> arguments) {
  const std::string name = windows::to_utf8_lossy(program.native());
  std::optional<std::string> line = windows::command_line(name, arguments);
  if (!line) return fail("program cannot be named on a command line: " + name);
  std::optional<std::wstring> wide = windows::to_wide(*line);
  if (!wide) return fail("arguments are not UTF-8 text");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line; `wide` is ours to lend.
  if (!::CreateProcessW(program.c_str(), wide->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return fail(windows::system_error_text(::GetLastError()));
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return ok_status();
}

Status open_in_browser(std::string_view address) {
  if (!safe_for_interpreter(address)) {
    return fail("address cannot be opened safely: " + std::string(address));
  }
  const std::filesystem::path folder = windows::system_folder();
  if (folder.empty()) return fail(windows::system_error_text(::GetLastError()));
  // "start" takes its first quoted argument as the window title: an empty
  // one, so that the address is never mistaken for it.
  const std::array<std::string, 4> arguments{"/C", "start", "", std::string(address)};
  return launch_detached(folder / L"cmd.exe", arguments);
}

}  // namespace ov::platform
