// Installing on Linux. Only a folder that a package made is replaced: it
// carries the install mark and the list of what the package put there, and
// holds nothing else; anything else is refused before a byte is written
// beside it. The package's folder is unpacked into a staging folder beside
// the running install (".<folder>.update-XXXXXX", locked while in use), the
// new install's own list is checked against what landed, then the two
// folders change places in one atomic rename (renameat2 with
// RENAME_EXCHANGE) and the old install is removed by its list. A file system
// without the exchange is refused: two plain renames would leave no install
// at all to a kill between them. Until the exchange the running install is
// untouched; a failure before it removes the staging folder, and a kill
// leaves it to the next start's clean-up (remove_leftovers).
//
// Unpacking never follows a link: every folder on an entry's way is opened
// relative to its parent with O_NOFOLLOW, and files are created with
// O_EXCL, so no entry is written through a link or over another entry.
#include "platform/updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/fs/data_file.h"
#include "platform/updater.h"
#include "platform/updater/install_files.h"
#include "platform/updater/posix_file.h"
#include "platform/updater/tar.h"

namespace ov::updater {

using fs::UniqueFd;
namespace {

Err<std::string> invalid_package() { return fail(std::string(kInvalidPackage)); }

// Errors of an entry that collides with another one or leads through a link
// are the package's fault; others (a full disk) are the system's.
Err<std::string> entry_error(std::string_view what, int error) {
  if (error == EEXIST || error == ELOOP || error == ENOTDIR || error == EISDIR)
    return invalid_package();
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

// The package's own folder in the archive: its entries land in the staging
// folder (`root`), with their paths and links checked again from there.
Status extract(int package, int root) {
  auto source = tar::gzip_file_source(package);
  tar::Reader reader(*source);
  auto extractor = std::make_unique<Extractor>(root);
  const std::string folder(kPackageFolder);
  for (;;) {
    OV_TRY(std::optional<tar::Entry> entry, reader.next());
    if (!entry) return ok_status();
    std::string path = std::move(entry->path);
    if (path.empty() || path == folder) {
      // The archive's top ("./") or the package's folder itself.
      if (entry->kind != tar::Kind::directory) return invalid_package();
      continue;
    }
    if (path.compare(0, folder.size() + 1, folder + "/") != 0) return invalid_package();
    path.erase(0, folder.size() + 1);
    switch (entry->kind) {
      case tar::Kind::directory:
        OV_TRY_STATUS(extractor->directory(path));
        break;
      case tar::Kind::symlink:
        OV_TRY_STATUS(tar::checked_link(path, entry->link));
        OV_TRY_STATUS(extractor->symlink(path, entry->link));
        break;
      case tar::Kind::file:
        OV_TRY_STATUS(extractor->file(path, entry->mode, reader));
        break;
    }
  }
}

std::string cannot_update(const std::string& why) {
  return std::string(kCannotUpdateHere) + why + "; download the new version";
}

// The list of files of the install in `folder`; nothing when it is missing,
// a link or not a regular file.
Result<std::optional<InstallList>> read_list(const std::filesystem::path& folder) {
  auto fd = fs::open_data_file(folder / kInstallListFile, O_RDONLY);
  if (!fd) {
    const int code = fd.error().code;
    if (code == ENOENT || code == ELOOP || code == 0) return std::optional<InstallList>();
    return fail(fd.error().text);
  }
  auto text = fs::read_capped(fd->get(), kMaxInstallList, "the install's file list is too large");
  if (!text) return fail(text.error().text);
  OV_TRY(InstallList list, read_install_list(*text));
  return std::optional<InstallList>(std::move(list));
}

// The running install, checked to be one the updater may replace.
struct RunningInstall {
  std::filesystem::path folder;
  std::filesystem::path parent_path;
  std::string name;
  UniqueFd parent;
  UniqueFd self;  // the install folder
  struct stat st {};
  InstallList list;
};

// Fails with the reason when the folder holds an entry its list does not
// name, or is no longer the folder that was opened.
Status check_contents(const RunningInstall& running) {
  struct stat now {};
  if (::fstatat(running.parent.get(), running.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_ino != running.st.st_ino || now.st_dev != running.st.st_dev) {
    return fail("the install folder " + running.folder.string() + " changed during the update");
  }
  OV_TRY(std::optional<std::string> foreign, first_unlisted(running.self.get(), running.list));
  if (foreign) {
    return fail(cannot_update(running.folder.string() + " holds " + *foreign +
                              ", which its package did not install"));
  }
  return ok_status();
}

Result<RunningInstall> open_running(const Installation& installation) {
  RunningInstall running;
  running.folder = installation.folder.lexically_normal();
  if (!running.folder.has_filename()) running.folder = running.folder.parent_path();
  running.parent_path = running.folder.parent_path();
  running.name = running.folder.filename().string();
  if (!running.folder.is_absolute() || running.name.empty() || installation.program.empty()) {
    return fail("the install folder is unknown");
  }
  const std::string folder = running.folder.string();
  running.parent.reset(::open(running.parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!running.parent.valid()) {
    return fail(os_error("cannot open " + running.parent_path.string(), errno));
  }
  if (::fstatat(running.parent.get(), running.name.c_str(), &running.st, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return fail(os_error("cannot read the install folder " + folder, errno));
  }
  if (!S_ISDIR(running.st.st_mode)) return fail("the install folder is not a folder");
  running.self.reset(::openat(running.parent.get(), running.name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!running.self.valid()) {
    return fail(os_error("cannot read the install folder " + folder, errno));
  }
  auto list = read_list(running.folder);
  if (!list) {
    return fail(
        cannot_update("the list of files in " + folder + " cannot be used (" + list.error() + ")"));
  }
  if (!*list || bundle_type(running.folder) == kUnknownBundleType) {
    return fail(cannot_update(folder +
                              " was not made by an update package (its install mark or its list "
                              "of files is missing)"));
  }
  running.list = std::move(**list);
  OV_TRY_STATUS(check_contents(running));
  return running;
}

std::string no_exchange(const RunningInstall& running) {
  return cannot_update("the file system of " + running.parent_path.string() +
                       " cannot swap two folders in one step");
}

bool exchange_missing(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// A staging folder beside the install, locked for as long as it is used.
struct Staging {
  TempFolder folder;
  std::string name;
  UniqueFd fd;
};

Result<Staging> make_staging(const RunningInstall& running) {
  std::string pattern = (running.parent_path / ("." + running.name + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail(
        os_error("cannot write beside the install folder " + running.folder.string(), errno));
  }
  Staging staging{TempFolder(pattern), std::filesystem::path(pattern).filename().string(), {}};
  staging.fd.reset(::openat(running.parent.get(), staging.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.fd.valid()) return fail(os_error("cannot unpack the update", errno));
  // Where the file system has no locks, the clean-up leaves the folder alone.
  (void)::flock(staging.fd.get(), LOCK_EX | LOCK_NB);
  return staging;
}

// Whether the name is one mkdtemp made from `prefix` + "XXXXXX".
bool made_from(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Removes, in the folder `path`, the folders named by mkdtemp from `prefix`
// that no running update holds locked.
void remove_unlocked(const std::filesystem::path& path, std::string_view prefix) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!made_from(name, prefix)) continue;
    UniqueFd candidate(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!candidate.valid() || ::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0) continue;
    (void)remove_own_tree(folder.get(), name);
  }
}

std::string staging_prefix(const std::filesystem::path& folder) {
  return "." + folder.filename().string() + ".update-";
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

void remove_leftovers(const std::filesystem::path& install_folder) {
  std::filesystem::path folder = install_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  if (folder.is_absolute() && !folder.filename().empty()) {
    remove_unlocked(folder.parent_path(), staging_prefix(folder));
  }
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (!ec) remove_unlocked(temp, kDownloadPrefix);
}

Status check_installable(const Installation& installation) {
  OV_TRY(RunningInstall running, open_running(installation));
  OV_TRY(Staging probe, make_staging(running));
  if (::mkdirat(probe.fd.get(), "a", 0700) != 0 || ::mkdirat(probe.fd.get(), "b", 0700) != 0) {
    return fail(
        os_error("cannot write beside the install folder " + running.folder.string(), errno));
  }
  if (::renameat2(probe.fd.get(), "a", probe.fd.get(), "b", RENAME_EXCHANGE) != 0) {
    if (exchange_missing(errno)) return fail(no_exchange(running));
    return fail(os_error("cannot replace the install", errno));
  }
  return ok_status();
}

Status install_package(const Package& package, const Installation& installation) {
  OV_TRY(RunningInstall running, open_running(installation));
  remove_unlocked(running.parent_path, staging_prefix(running.folder));
  OV_TRY(Staging staging, make_staging(running));
  const std::filesystem::path staging_path = staging.folder.path();

  UniqueFd source(::open(package.file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return fail(os_error("cannot unpack the update", errno));
  OV_TRY_STATUS(extract(source.get(), staging.fd.get()));

  // The new install carries its mark and a list naming everything in it (so
  // the next update can tell it from what others put there), and its
  // program can start: a regular, executable file.
  auto list = read_list(staging_path);
  if (!list || !*list || bundle_type(staging_path) == kUnknownBundleType) return invalid_package();
  auto unlisted = first_unlisted(staging.fd.get(), **list);
  if (!unlisted || unlisted->has_value()) return invalid_package();
  struct stat program {};
  if (::fstatat(staging.fd.get(), installation.program.c_str(), &program, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0) {
    return invalid_package();
  }
  if (::fchmod(staging.fd.get(), running.st.st_mode & 07777) != 0 ||
      ::syncfs(staging.fd.get()) != 0) {
    return fail(os_error("cannot unpack the update", errno));
  }

  // Looked at again just before the swap: the install may have changed
  // while the package was unpacked.
  OV_TRY_STATUS(check_contents(running));
  if (::renameat2(running.parent.get(), staging.name.c_str(), running.parent.get(),
                  running.name.c_str(), RENAME_EXCHANGE) != 0) {
    if (exchange_missing(errno)) return fail(no_exchange(running));
    return fail(os_error("cannot replace the install", errno));
  }
  ::fsync(running.parent.get());

  // The staging name now holds the old install (still open as
  // `running.self`): what its list names goes; anything else someone put
  // there in the meantime is kept, under a name the clean-up leaves alone.
  staging.folder.release();
  if (remove_listed(running.self.get(), running.list) &&
      ::unlinkat(running.parent.get(), staging.name.c_str(), AT_REMOVEDIR) == 0) {
    return ok_status();
  }
  std::string kept = running.name + ".kept-" + staging.name.substr(staging.name.size() - 6);
  if (::renameat(running.parent.get(), staging.name.c_str(), running.parent.get(), kept.c_str()) ==
      0) {
    std::fprintf(stderr, "update: files that the old install did not list are kept in %s\n",
                 (running.parent_path / kept).c_str());
  }
  return ok_status();
}

}  // namespace ov::updater
