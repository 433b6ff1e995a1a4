// The Windows run-time loader: LoadLibraryExW with no file handle and flags 0
// (a library that cannot be bound fails at once), with critical-error dialog
// boxes off for the duration of the call.
#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace {

HMODULE as_module(void* handle) { return static_cast<HMODULE>(handle); }

void* as_pointer(FARPROC proc) { return reinterpret_cast<void*>(proc); }

}  // namespace

Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  DWORD previous = 0;
  // SetThreadErrorMode returns 0 on failure, and `previous` is then unknown, so nothing is
  // restored afterwards.
  const bool set = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous) != 0;
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, 0);
  // Taken before the error mode is restored, since that call may overwrite the last-error code.
  const DWORD error = module == nullptr ? ::GetLastError() : 0;
  // Restored only when this call changed the mode. If the previous mode already equals the one
  // set, there is nothing to undo.
  if (set && previous != SEM_FAILCRITICALERRORS) ::SetThreadErrorMode(previous, nullptr);
  if (module == nullptr) return fail(windows::system_error_text(error));
  return DynamicLibrary(module, path);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // Releases this object's own module before taking over `other`'s. `other` is left with a null
    // handle, so its destructor frees nothing.
    if (handle_ != nullptr) ::FreeLibrary(as_module(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::FreeLibrary(as_module(handle_));
}

void* DynamicLibrary::symbol(const char* name) const {
  // Null when the module exports no symbol by that name.
  return as_pointer(::GetProcAddress(as_module(handle_), name));
}

// Pins the module, found again by `path_`, for the rest of the process, so the FreeLibrary in the
// destructor no longer unloads it. The result is ignored.
void DynamicLibrary::pin() const {
  HMODULE pinned = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, path_.c_str(), &pinned);
}

void* loaded_library_symbol(const std::filesystem::path& path, const char* name) {
  HMODULE module = nullptr;
  // No reference is added, so there is no FreeLibrary to pair with it. Null comes back when the
  // library is not loaded or lacks the symbol.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module)) {
    return nullptr;
  }
  return as_pointer(::GetProcAddress(module, name));
}

bool library_is_loaded(const std::filesystem::path& path) {
  HMODULE module = nullptr;
  return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(),
                              &module) != 0;
}

}  // namespace ov::platform
