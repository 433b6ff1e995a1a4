// Shared libraries loaded at run time (TDLib's JSON library): the system's
// loader behind one small interface, `dlopen` on Linux and `LoadLibraryExW` on
// Windows. Callers check the path themselves before they load (see
// `canonical_path` in platform/paths.h); the loader takes it as given.
//
// Threads: every call may come from any thread.
#pragma once

#include <filesystem>
#include <utility>

#include "base/common/result.h"

namespace ov::platform {

// A loaded library; the handle is given back to the loader when the object
// goes. Move-only.
class DynamicLibrary {
 public:
  // Loads the library at `path`, binding all of its own imports now (Windows:
  // with critical-error dialog boxes off for the call). Fails with the
  // loader's reason.
  static Result<DynamicLibrary> open(const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  // The exported function `name`, or nullptr when the library has none.
  void* symbol(const char* name) const;
  // Keeps the library mapped until the process ends, whatever happens to
  // this handle (for libraries that start threads of their own).
  void pin() const;

 private:
  DynamicLibrary(void* handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::filesystem::path path_;
};

// The exported function `name` of the library at `path` when that library is
// loaded in this process now; nullptr otherwise. Loads nothing.
void* loaded_library_symbol(const std::filesystem::path& path, const char* name);
// Whether the library at `path` is loaded in this process now.
bool library_is_loaded(const std::filesystem::path& path);

}  // namespace ov::platform
