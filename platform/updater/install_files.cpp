#include "platform/updater/install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "base/fs/data_file.h"
#include "platform/updater.h"
#include "platform/updater/posix_file.h"
#include "platform/updater/tar.h"

namespace ov::updater {

using fs::UniqueFd;
namespace {

constexpr int kMaxDepth = 128;

Err<std::string> damaged() { return fail(std::string("the install's file list is damaged")); }

// The names in the open folder `folder` (without "." and ".."), sorted.
Result<std::vector<std::string>> entry_names(int folder) {
  int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fail(os_error("cannot read the install folder", errno));
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    int error = errno;
    ::close(copy);
    return fail(os_error("cannot read the install folder", error));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(os_error("cannot read the install folder", error));
  std::sort(names.begin(), names.end());
  return names;
}

UniqueFd open_folder(int parent, const std::string& name) {
  return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string joined(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// Visits every entry below the open folder `folder`, depth first and in name
// order, never following a link; `visit(path, st)` answers whether to go on
// (into a folder too). `stopped` tells whether it did not.
using Visit = std::function<bool(const std::string& path, const struct stat& st)>;
Status walk(int folder, const std::string& prefix, int depth, const Visit& visit, bool& stopped) {
  if (depth > kMaxDepth) return fail(std::string("the install folder is nested too deeply"));
  OV_TRY(std::vector<std::string> names, entry_names(folder));
  for (const auto& name : names) {
    const std::string path = joined(prefix, name);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return fail(os_error("cannot read the install folder", errno));
    }
    if (!visit(path, st)) {
      stopped = true;
      return ok_status();
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub = open_folder(folder, name);
      if (!sub.valid()) return fail(os_error("cannot read the install folder", errno));
      OV_TRY_STATUS(walk(sub.get(), path, depth + 1, visit, stopped));
      if (stopped) return ok_status();
    }
  }
  return ok_status();
}

Status walk(int folder, const Visit& visit) {
  bool stopped = false;
  return walk(folder, "", 0, visit, stopped);
}

// `skip` (at the top only): a name left for the caller.
bool remove_listed_in(int folder, const std::string& prefix, int depth, const InstallList& list,
                      std::string_view skip = {}) {
  auto names = entry_names(folder);
  if (!names) return false;
  bool empty = true;
  for (const auto& name : *names) {
    if (name == skip) continue;
    const std::string path = joined(prefix, name);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      empty = empty && errno == ENOENT;
      continue;
    }
    bool removed = false;
    if (S_ISDIR(st.st_mode)) {
      if (depth < kMaxDepth) {
        UniqueFd sub = open_folder(folder, name);
        removed = sub.valid() && remove_listed_in(sub.get(), path, depth + 1, list) &&
                  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
      }
    } else if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && list.files.contains(path)) {
      removed = ::unlinkat(folder, name.c_str(), 0) == 0;
    }
    empty = empty && removed;
  }
  return empty;
}

bool remove_own(int parent, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (st.st_uid != ::geteuid()) return false;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
  }
  if (!S_ISDIR(st.st_mode) || depth > kMaxDepth) return false;
  UniqueFd folder = open_folder(parent, name);
  struct stat opened {};
  // The folder opened is the one looked at, and ours.
  if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev || opened.st_uid != ::geteuid()) {
    return false;
  }
  auto names = entry_names(folder.get());
  if (!names) return false;
  bool all = true;
  for (const auto& entry : *names) all = remove_own(folder.get(), entry, depth + 1) && all;
  return all && (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

Result<InstallList> read_install_list(std::string_view text) {
  if (text.size() > kMaxInstallList) return damaged();
  InstallList list;
  bool header = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (header) {
      if (line != kInstallListHeader) return damaged();
      header = false;
      continue;
    }
    const bool folder = !line.empty() && line.back() == '/';
    if (folder) line.remove_suffix(1);
    auto path = tar::checked_path(line);
    if (!path || path->empty() || *path != line) return damaged();
    if (list.files.contains(*path) || list.folders.contains(*path)) return damaged();
    (folder ? list.folders : list.files).insert(std::move(path).value());
  }
  if (header) return damaged();
  return list;
}

Result<std::optional<std::string>> first_unlisted(int folder, const InstallList& list) {
  std::optional<std::string> found;
  OV_TRY_STATUS(walk(folder, [&](const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      if (!list.folders.contains(path)) found = path + "/";
    } else if (!(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || !list.files.contains(path)) {
      found = path;
    }
    return !found;
  }));
  return found;
}

Result<std::optional<std::string>> first_missing(int folder, const InstallList& list) {
  InstallList held;
  OV_TRY_STATUS(walk(folder, [&](const std::string& path, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) held.folders.insert(path);
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) held.files.insert(path);
    return true;
  }));
  for (const auto& path : list.folders) {
    if (!held.folders.contains(path)) return std::optional<std::string>(path + "/");
  }
  for (const auto& path : list.files) {
    if (!held.files.contains(path)) return std::optional<std::string>(path);
  }
  return std::optional<std::string>();
}

bool remove_listed(int folder, const InstallList& list) {
  const std::string list_file(kInstallListFile);
  bool empty = remove_listed_in(folder, "", 0, list, list_file);
  struct stat st {};
  if (::fstatat(folder, list_file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return empty && errno == ENOENT;
  }
  const bool removed = (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
                       list.files.contains(list_file) &&
                       ::unlinkat(folder, list_file.c_str(), 0) == 0;
  return empty && removed;
}

bool remove_own_tree(int parent, const std::string& name) { return remove_own(parent, name, 0); }

}  // namespace ov::updater
