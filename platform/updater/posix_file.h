// Small helpers for POSIX file resources shared by the updater's steps.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace ov::updater {

// A folder removed with everything in it, links not followed, unless it is
// released first.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder() { reset({}); }
  TempFolder(TempFolder&& other) noexcept : path_(other.release()) {}
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path release() { return std::exchange(path_, {}); }
  // Removes the folder held so far and holds `path` instead.
  void reset(std::filesystem::path path) {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    path_ = std::move(path);
  }

 private:
  std::filesystem::path path_;
};

// "<what>: <the system's text for error>".
inline std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace ov::updater
