// The process list on Windows: the system's task-list program, started from
// the system folder by its full path with "/FO" "CSV" "/NH", without a
// console window and with empty standard input. Its standard output is read
// on the calling thread and its standard error drained (and dropped) on a
// thread of its own, so that neither pipe can fill up and stall the program
// while the other is read. The output goes through the parser of tasklist.h.
#include "platform/processes.h"

#include <windows.h>

#include <array>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/common/panic.h"
#include "platform/windows/command_line.h"
#include "platform/windows/system_folder.h"
#include "platform/windows/tasklist.h"
#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace {

static_assert(windows::kCreateNoWindow == CREATE_NO_WINDOW);

// Thousands of processes make a few hundred kilobytes; past this the output
// is no task list.
constexpr std::size_t kOutputCap = 64 * 1024 * 1024;

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

Err<std::string> cannot_inspect(DWORD code) {
  return fail(std::string(kCannotInspectProcesses) + windows::system_error_text(code));
}

// A pipe between us and the child: the child's end inheritable, ours not.
bool make_pipe(UniqueHandle& ours, UniqueHandle& childs, bool child_reads) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inheritable, 0)) return false;
  ours.reset(child_reads ? write : read);
  childs.reset(child_reads ? read : write);
  return ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

struct Drained {
  DWORD error = ERROR_SUCCESS;
  bool over_cap = false;
};

// Reads `pipe` until every writer has closed it, keeping what it reads in
// `kept` (up to kOutputCap; nothing when null).
Drained read_to_end(HANDLE pipe, std::string* kept) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD error = ::GetLastError();
      return {error == ERROR_BROKEN_PIPE ? ERROR_SUCCESS : error, false};
    }
    if (kept == nullptr) continue;
    if (kept->size() + n > kOutputCap) return {ERROR_SUCCESS, true};
    kept->append(buffer.data(), n);
  }
}

// The child's three standard handles, and only those, are inherited.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::array<HANDLE, 3> handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (size == 0 || !::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The task-list program's standard output, once it has exited with 0.
Result<std::string> task_list() {
  const std::filesystem::path folder = windows::system_folder();
  if (folder.empty()) return cannot_inspect(::GetLastError());
  const std::filesystem::path program =
      folder / std::wstring(windows::kTasklistProgram.begin(), windows::kTasklistProgram.end());
  const std::vector<std::string> arguments(windows::kTasklistArguments.begin(),
                                           windows::kTasklistArguments.end());
  const std::optional<std::string> line =
      windows::command_line(windows::to_utf8_lossy(program.native()), arguments);
  std::optional<std::wstring> wide_line = line ? windows::to_wide(*line) : std::nullopt;
  if (!wide_line) return cannot_inspect(ERROR_BAD_PATHNAME);

  UniqueHandle input, child_input, output, child_output, errors, child_errors;
  if (!make_pipe(input, child_input, true) || !make_pipe(output, child_output, false) ||
      !make_pipe(errors, child_errors, false)) {
    return cannot_inspect(::GetLastError());
  }
  // Nothing is ever written: the program reads the end of its input at once.
  input.reset();

  InheritedHandles inherited({child_input.get(), child_output.get(), child_errors.get()});
  if (inherited.list() == nullptr) return cannot_inspect(::GetLastError());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_input.get();
  startup.StartupInfo.hStdOutput = child_output.get();
  startup.StartupInfo.hStdError = child_errors.get();
  startup.lpAttributeList = inherited.list();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), wide_line->data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
    return cannot_inspect(::GetLastError());
  }
  UniqueHandle process(started.hProcess);
  ::CloseHandle(started.hThread);
  // Ours closed, the child's copies are the pipes' only writers: each read
  // ends when the child (and whatever it passed them to) is gone.
  child_input.reset();
  child_output.reset();
  child_errors.reset();

  std::thread drain;
  try {
    drain = std::thread([&errors] {
      install_signal_stack();
      set_current_thread_name("ov-tasklist-err");
      (void)read_to_end(errors.get(), nullptr);
    });
  } catch (const std::system_error& e) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return fail(std::string(kCannotInspectProcesses) + e.what());
  }
  std::string text;
  const Drained read = read_to_end(output.get(), &text);
  // A list that cannot be read whole is of no use: the program goes, and
  // with it the writer the error drain waits for.
  if (read.error != ERROR_SUCCESS || read.over_cap) ::TerminateProcess(process.get(), 1);
  output.reset();
  const DWORD waited = ::WaitForSingleObject(process.get(), INFINITE);
  const DWORD wait_error = ::GetLastError();
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(process.get(), 1);
  drain.join();

  if (read.error != ERROR_SUCCESS) return cannot_inspect(read.error);
  if (read.over_cap) {
    return fail(std::string(kCannotInspectProcesses) + "the task list is larger than 64 MiB");
  }
  if (waited != WAIT_OBJECT_0) return cannot_inspect(wait_error);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return cannot_inspect(::GetLastError());
  if (code != 0) return fail(windows::tasklist_exit_text(code));
  return text;
}

}  // namespace

Status visit_running_image_names(const std::function<void(std::string_view name)>& visit) {
  OV_TRY(auto output, task_list());
  for (const std::string& name : windows::tasklist_image_names(output)) visit(name);
  return ok_status();
}

}  // namespace ov::platform
