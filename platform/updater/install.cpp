// Installing on Linux: the package is unpacked into a new folder beside the
// running install, then the two folders change places in one atomic rename
// (renameat2 with RENAME_EXCHANGE) and the old one is removed. Until that
// rename the running install is untouched; a failure before it removes the
// new folder, and the next attempt first removes what earlier ones left.
//
// Unpacking never follows a link: every folder on an entry's way is opened
// relative to its parent with O_NOFOLLOW, and files are created with
// O_EXCL, so no entry is written through a link or over another entry.
#include "platform/updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/fs/data_file.h"
#include "platform/updater.h"
#include "platform/updater/posix_file.h"
#include "platform/updater/tar.h"

namespace ov::updater {

using fs::UniqueFd;
namespace {

Err<std::string> invalid() { return fail(std::string(kInvalidPackage)); }

// Errors of an entry that collides with another one or leads through a link
// are the package's fault; others (a full disk) are the system's.
Err<std::string> entry_error(std::string_view what, int error) {
  if (error == EEXIST || error == ELOOP || error == ENOTDIR || error == EISDIR) return invalid();
  return fail(os_error(what, error));
}

// Writes the entries under the folder `root`.
class Extractor {
 public:
  explicit Extractor(int root) : root_(root) {}

  Status directory(const std::string& path) {
    if (path.empty()) return ok_status();  // the folder itself
    std::string leaf;
    OV_TRY(int parent, parent_of(path, leaf));
    return make_directory(parent, leaf);
  }

  Status symlink(const std::string& path, const std::string& target) {
    std::string leaf;
    OV_TRY(int parent, parent_of(path, leaf));
    if (::symlinkat(target.c_str(), parent, leaf.c_str()) != 0) {
      return entry_error("cannot unpack the update", errno);
    }
    return ok_status();
  }

  Status file(const std::string& path, std::uint32_t mode, tar::Reader& reader) {
    std::string leaf;
    OV_TRY(int parent, parent_of(path, leaf));
    UniqueFd out(
        ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return entry_error("cannot unpack the update", errno);
    for (;;) {
      OV_TRY(std::size_t got, reader.read(buffer_));
      if (got == 0) break;
      for (std::size_t done = 0; done < got;) {
        ssize_t n = ::write(out.get(), buffer_.data() + done, got - done);
        if (n < 0) {
          if (errno == EINTR) continue;
          return fail(os_error("cannot unpack the update", errno));
        }
        done += static_cast<std::size_t>(n);
      }
    }
    if (::fchmod(out.get(), mode) != 0) return fail(os_error("cannot unpack the update", errno));
    return ok_status();
  }

 private:
  Status make_directory(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0755) == 0) return ok_status();
    int error = errno;
    struct stat st {};
    if (error == EEXIST && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
      return ok_status();
    }
    return entry_error("cannot unpack the update", error);
  }

  // The open folder that holds `path`, made on the way where missing; the
  // last one is kept, as entries come folder by folder.
  Result<int> parent_of(const std::string& path, std::string& leaf) {
    std::size_t slash = path.rfind('/');
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (folder.empty()) return root_;
    if (cached_.valid() && folder == cached_path_) return cached_.get();
    UniqueFd current;
    int at = root_;
    std::size_t start = 0;
    while (start <= folder.size()) {
      std::size_t end = folder.find('/', start);
      if (end == std::string::npos) end = folder.size();
      std::string part = folder.substr(start, end - start);
      OV_TRY_STATUS(make_directory(at, part));
      UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) return entry_error("cannot unpack the update", errno);
      current = std::move(next);
      at = current.get();
      start = end + 1;
    }
    cached_ = std::move(current);
    cached_path_ = folder;
    return cached_.get();
  }

  int root_;
  UniqueFd cached_;
  std::string cached_path_;
  std::array<std::uint8_t, 256 * 1024> buffer_{};
};

Status extract(int package, int root) {
  auto source = tar::gzip_file_source(package);
  tar::Reader reader(*source);
  auto extractor = std::make_unique<Extractor>(root);
  for (;;) {
    OV_TRY(std::optional<tar::Entry> entry, reader.next());
    if (!entry) return ok_status();
    switch (entry->kind) {
      case tar::Kind::directory:
        OV_TRY_STATUS(extractor->directory(entry->path));
        break;
      case tar::Kind::symlink:
        OV_TRY_STATUS(extractor->symlink(entry->path, entry->link));
        break;
      case tar::Kind::file:
        OV_TRY_STATUS(extractor->file(entry->path, entry->mode, reader));
        break;
    }
  }
}

// Folders that earlier attempts left beside the install.
void remove_stale(const std::filesystem::path& parent, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

// The new folder takes the install's name, the old one the new folder's.
Status swap(int parent, const std::string& install, const std::string& staging,
            TempFolder& leftover, const std::filesystem::path& parent_path) {
  if (::renameat2(parent, staging.c_str(), parent, install.c_str(), RENAME_EXCHANGE) == 0) {
    return ok_status();
  }
  if (errno != EINVAL && errno != ENOSYS)
    return fail(os_error("cannot replace the install", errno));
  // A file system without the exchange: two renames, the first undone when
  // the second fails.
  std::string old = staging + "-old";
  if (::renameat(parent, install.c_str(), parent, old.c_str()) != 0) {
    return fail(os_error("cannot replace the install", errno));
  }
  if (::renameat(parent, staging.c_str(), parent, install.c_str()) != 0) {
    int error = errno;
    ::renameat(parent, old.c_str(), parent, install.c_str());
    return fail(os_error("cannot replace the install", error));
  }
  leftover.reset(parent_path / old);
  return ok_status();
}

}  // namespace

std::string bundle_type(const std::filesystem::path& folder) {
  std::string unknown(kUnknownBundleType);
  UniqueFd fd(
      ::open((folder / kBundleTypeFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64) {
    return unknown;
  }
  std::array<char, 65> text{};
  ssize_t n = ::read(fd.get(), text.data(), 64);
  if (n <= 0) return unknown;
  std::string word(text.data(), static_cast<std::size_t>(n));
  while (!word.empty() && (word.back() == '\n' || word.back() == ' ' || word.back() == '\r')) {
    word.pop_back();
  }
  if (word.empty() || word.size() > 32) return unknown;
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return unknown;
  }
  return word;
}

Status install_package(const Package& package, const Installation& installation) {
  std::filesystem::path folder = installation.folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::filesystem::path parent_path = folder.parent_path();
  const std::string name = folder.filename().string();
  if (!folder.is_absolute() || name.empty() || installation.program.empty()) {
    return fail("the install folder is unknown");
  }

  UniqueFd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return fail(os_error("cannot open " + parent_path.string(), errno));
  struct stat current {};
  if (::fstatat(parent.get(), name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(os_error("cannot read the install folder " + folder.string(), errno));
  }
  if (!S_ISDIR(current.st_mode)) return fail("the install folder is not a folder");

  const std::string prefix = "." + name + ".update-";
  remove_stale(parent_path, prefix);
  std::string pattern = (parent_path / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(os_error("cannot write beside the install folder " + folder.string(), errno));
  }
  TempFolder staging{std::filesystem::path(pattern)};
  const std::string staging_name = staging.path().filename().string();

  UniqueFd root(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd source(::open(package.file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid() || !source.valid()) return fail(os_error("cannot unpack the update", errno));
  OV_TRY_STATUS(extract(source.get(), root.get()));

  // The new install must be able to start: its program a regular,
  // executable file.
  struct stat program {};
  if (::fstatat(root.get(), installation.program.c_str(), &program, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0) {
    return invalid();
  }
  if (::fchmod(root.get(), current.st_mode & 07777) != 0 || ::syncfs(root.get()) != 0) {
    return fail(os_error("cannot unpack the update", errno));
  }

  OV_TRY_STATUS(swap(parent.get(), name, staging_name, staging, parent_path));
  ::fsync(parent.get());
  // `staging` now names the old install, removed as it goes.
  return ok_status();
}

}  // namespace ov::updater
