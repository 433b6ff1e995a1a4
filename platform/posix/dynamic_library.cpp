#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace ov::platform {

Result<DynamicLibrary> DynamicLibrary::open(const std::filesystem::path& path) {
  // RTLD_NOW: a library that cannot be bound fails here, not inside a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : "the library could not be loaded");
  }
  return DynamicLibrary(handle, path);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

void DynamicLibrary::pin() const {
  // Reopening the loaded library with RTLD_NODELETE marks it for good.
  if (void* pinned = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
    ::dlclose(pinned);
  }
}

void* loaded_library_symbol(const std::filesystem::path& path, const char* name) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  void* found = ::dlsym(handle, name);
  ::dlclose(handle);
  return found;
}

bool library_is_loaded(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace ov::platform
