// Installing on Linux. Only a folder that a package made is replaced: it
// carries the install mark and the list of what the package put there, and
// holds nothing else; anything else is refused before a byte is written
// beside it. The package's folder is unpacked into a staging folder beside
// the running install (".<folder>.update-XXXXXX", locked while in use), the
// new install's own list is checked to name exactly what landed, then the
// two folders change places in one atomic rename (renameat2 with
// RENAME_EXCHANGE) and the old install is removed by its list. A file system
// without the exchange is refused: two plain renames would leave no install
// at all to a kill between them. Until the exchange the running install is
// untouched; a failure before it removes the staging folder, and a kill
// leaves it to the next start's clean-up (remove_leftovers).
//
// A staging folder always carries a list of what it holds, so that the
// clean-up removes only that: while a package unpacks, its "installed-files"
// is a journal naming each entry before it is made (the package's own list
// is held in memory and takes the journal's place once it is checked); after
// the exchange it holds the old install with that install's list. What a
// staging folder holds beyond its list (files someone put into the install
// after its last check, or a folder of someone's renamed to such a name) is
// never deleted: it is moved to "<folder>.kept-XXXXXX", a name drawn at
// random and taken only where nothing has it already (RENAME_NOREPLACE), and
// a line on standard error says where.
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
#include <functional>
#include <set>
#include <system_error>

#include "base/fs/data_file.h"
#include "platform/random.h"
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

// Writes the entries under the folder `root`, each named in the folder's
// journal before it is made.
class Extractor {
 public:
  explicit Extractor(int root) : root_(root) {}

  // Starts the journal: the list file, naming itself.
  Status begin() {
    journal_.reset(::openat(root_, std::string(kInstallListFile).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!journal_.valid()) return fail(os_error("cannot unpack the update", errno));
    recorded_.insert(std::string(kInstallListFile));
    return append(std::string(kInstallListHeader) + "\n" + std::string(kInstallListFile) + "\n");
  }

  Status directory(const std::string& path) {
    if (path.empty()) return ok_status();  // the folder itself
    std::string leaf;
    OV_TRY(int parent, parent_of(path, leaf));
    OV_TRY_STATUS(record(path, true));
    return make_directory(parent, leaf);
  }

  Status symlink(const std::string& path, const std::string& target) {
    std::string leaf;
    OV_TRY(int parent, parent_of(path, leaf));
    OV_TRY_STATUS(record(path, false));
    if (::symlinkat(target.c_str(), parent, leaf.c_str()) != 0) {
      return entry_error("cannot unpack the update", errno);
    }
    return ok_status();
  }

  Status file(const std::string& path, std::uint32_t mode, tar::Reader& reader) {
    if (path == kInstallListFile) return take_list(mode, reader);
    std::string leaf;
    OV_TRY(int parent, parent_of(path, leaf));
    OV_TRY_STATUS(record(path, false));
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

  // The package's own list, none when it holds none.
  const std::optional<std::string>& list() const { return list_; }

  // Puts the package's list in the journal's place, through a file of a
  // name nothing in the folder has, itself named in the journal first.
  Status install_list() {
    std::string temporary = std::string(kInstallListFile) + ".new";
    while (recorded_.contains(temporary)) temporary += "~";
    OV_TRY_STATUS(record(temporary, false));
    UniqueFd out(::openat(root_, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return fail(os_error("cannot unpack the update", errno));
    auto written = fs::write_all(out.get(), *list_);
    if (!written) return fail(os_error("cannot unpack the update", written.error().code));
    if (::fchmod(out.get(), list_mode_) != 0 ||
        ::renameat(root_, temporary.c_str(), root_, std::string(kInstallListFile).c_str()) != 0) {
      return fail(os_error("cannot unpack the update", errno));
    }
    journal_.reset();
    return ok_status();
  }

 private:
  Status append(std::string_view line) {
    auto written = fs::write_all(journal_.get(), line);
    if (!written) return fail(os_error("cannot unpack the update", written.error().code));
    return ok_status();
  }

  // Names `path` in the journal unless it is there already. A name the list
  // cannot hold (a line break in it) is no package's.
  Status record(const std::string& path, bool folder) {
    if (path.find('\n') != std::string::npos) return invalid_package();
    if (!recorded_.insert(path).second) return ok_status();
    return append(folder ? path + "/\n" : path + "\n");
  }

  Status take_list(std::uint32_t mode, tar::Reader& reader) {
    if (list_) return invalid_package();  // twice
    std::string text;
    for (;;) {
      OV_TRY(std::size_t got, reader.read(buffer_));
      if (got == 0) break;
      if (text.size() + got > kMaxInstallList) return invalid_package();
      text.append(reinterpret_cast<const char*>(buffer_.data()), got);
    }
    list_ = std::move(text);
    list_mode_ = mode;
    return ok_status();
  }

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
      OV_TRY_STATUS(record(folder.substr(0, end), true));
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
  UniqueFd journal_;
  std::set<std::string> recorded_;  // the paths the journal names
  std::optional<std::string> list_;
  std::uint32_t list_mode_ = 0644;
  UniqueFd cached_;
  std::string cached_path_;
  std::array<std::uint8_t, 256 * 1024> buffer_{};
};

// The package's own folder in the archive: its entries land in the staging
// folder (`root`), with their paths and links checked again from there.
Status extract(int package, Extractor& extractor) {
  auto source = tar::gzip_file_source(package);
  tar::Reader reader(*source);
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
        OV_TRY_STATUS(extractor.directory(path));
        break;
      case tar::Kind::symlink:
        OV_TRY_STATUS(tar::checked_link(path, entry->link));
        OV_TRY_STATUS(extractor.symlink(path, entry->link));
        break;
      case tar::Kind::file:
        OV_TRY_STATUS(extractor.file(path, entry->mode, reader));
        break;
    }
  }
}

std::string cannot_update(const std::string& why) {
  return std::string(kCannotUpdateHere) + why + "; download the new version";
}

// The list of files of the install in the open folder `folder`; nothing
// when it is missing, a link or not a regular file.
Result<std::optional<InstallList>> read_list(int folder) {
  UniqueFd fd(::openat(folder, std::string(kInstallListFile).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    if (errno == ENOENT || errno == ELOOP) return std::optional<InstallList>();
    return fail(fs::errno_text());
  }
  if (!S_ISREG(st.st_mode)) return std::optional<InstallList>();
  auto text = fs::read_capped(fd.get(), kMaxInstallList, "the install's file list is too large");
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
  auto list = read_list(running.self.get());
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

// The name of the staging folders of the install folder `name`, without
// mkdtemp's six characters.
std::string staging_prefix(const std::string& name) { return "." + name + ".update-"; }

Result<Staging> make_staging(const RunningInstall& running) {
  std::string pattern = (running.parent_path / (staging_prefix(running.name) + "XXXXXX")).string();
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

InstallObserver& observer() {
  static InstallObserver installed;
  return installed;
}

void notify(InstallStep step, const std::filesystem::path& path) {
  if (observer()) observer()(step, path);
}

// Six random letters and digits.
Result<std::string> random_suffix() {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> bytes{};
  auto drawn = platform::fill_random(bytes);
  if (!drawn) return fail(drawn.error().text);
  std::string suffix;
  for (std::uint8_t b : bytes) suffix += kLetters[b % kLetters.size()];
  return suffix;
}

// Moves the folder `name` in `parent` (at `parent_path`) to a name of its
// own beside the install `folder`, "<folder>.kept-XXXXXX", one that nothing
// had, and says where; where it cannot, says where it stays.
void keep(int parent, const std::filesystem::path& parent_path, const std::string& name,
          const std::string& folder) {
  std::string why = "no free name";
  for (int attempt = 0; attempt < 64; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) {
      why = suffix.error();
      break;
    }
    const std::string kept = folder + ".kept-" + *suffix;
    notify(InstallStep::keeping, parent_path / kept);
    if (::renameat2(parent, name.c_str(), parent, kept.c_str(), RENAME_NOREPLACE) == 0) {
      std::fprintf(stderr, "update: files that the old install did not list are kept in %s\n",
                   (parent_path / kept).c_str());
      return;
    }
    if (errno != EEXIST) {
      why = std::strerror(errno);
      break;
    }
  }
  std::fprintf(stderr,
               "update: files that the old install did not list stay in %s (cannot move them: "
               "%s)\n",
               (parent_path / name).c_str(), why.c_str());
}

// Settles an update's folder `name` in `parent`, open as `tree`: what `list`
// names goes, and the folder with it once empty; a folder that still holds
// something is kept (keep).
void settle(int parent, const std::filesystem::path& parent_path, const std::string& name, int tree,
            const InstallList& list, const std::string& folder) {
  if (remove_listed(tree, list) &&
      (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) {
    return;
  }
  keep(parent, parent_path, name, folder);
}

// Calls `act(parent, name, folder)` for each folder in the folder `path`
// named by mkdtemp from `prefix` that no running update holds locked, with
// the folder open and locked.
void for_each_unlocked(const std::filesystem::path& path, std::string_view prefix,
                       const std::function<void(int, const std::string&, int)>& act) {
  UniqueFd parent(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!made_from(name, prefix)) continue;
    UniqueFd folder(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    act(parent.get(), name, folder.get());
  }
}

// Settles, in the folder `path`, the staging folders of the install
// `folder` that are ours and that no running update holds, each by the list
// it holds (none when it holds none that can be read).
void settle_stagings(const std::filesystem::path& path, const std::string& folder) {
  for_each_unlocked(
      path, staging_prefix(folder), [&](int parent, const std::string& name, int tree) {
        struct stat st {};
        if (::fstat(tree, &st) != 0 || st.st_uid != ::geteuid()) return;
        auto list = read_list(tree);
        settle(parent, path, name, tree, list && *list ? **list : InstallList{}, folder);
      });
}

// Removes, in the folder `path`, the downloads' folders that no running
// update holds, with what in them is provably ours.
void remove_downloads(const std::filesystem::path& path) {
  for_each_unlocked(path, kDownloadPrefix, [](int parent, const std::string& name, int) {
    (void)remove_own_tree(parent, name);
  });
}

}  // namespace

void set_install_observer_for_testing(InstallObserver observer_) {
  observer() = std::move(observer_);
}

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
    settle_stagings(folder.parent_path(), folder.filename().string());
  }
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (!ec) remove_downloads(temp);
}

Status check_installable(const Installation& installation) {
  OV_TRY(RunningInstall running, open_running(installation));
  OV_TRY(Staging probe, make_staging(running));
  // Empty folders, which a clean-up after a kill removes.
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
  settle_stagings(running.parent_path, running.name);
  OV_TRY(Staging staging, make_staging(running));
  const std::filesystem::path staging_path = staging.folder.path();

  UniqueFd source(::open(package.file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return fail(os_error("cannot unpack the update", errno));
  auto extractor = std::make_unique<Extractor>(staging.fd.get());
  OV_TRY_STATUS(extractor->begin());
  OV_TRY_STATUS(extract(source.get(), *extractor));

  // The new install carries its mark and a list naming exactly what is in
  // it (so the next update can tell it from what others put there), and
  // its program can start: a regular, executable file.
  if (!extractor->list() || bundle_type(staging_path) == kUnknownBundleType) {
    return invalid_package();
  }
  auto list = read_install_list(*extractor->list());
  if (!list) return invalid_package();
  auto unlisted = first_unlisted(staging.fd.get(), *list);
  if (!unlisted || unlisted->has_value()) return invalid_package();
  auto missing = first_missing(staging.fd.get(), *list);
  if (!missing) return invalid_package();
  if (*missing) {
    return fail(std::string(kInvalidPackage) + ": its list of files names " + **missing +
                ", which the package does not hold");
  }
  struct stat program {};
  if (::fstatat(staging.fd.get(), installation.program.c_str(), &program, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(program.st_mode) || (program.st_mode & S_IXUSR) == 0) {
    return invalid_package();
  }
  OV_TRY_STATUS(extractor->install_list());
  if (::fchmod(staging.fd.get(), running.st.st_mode & 07777) != 0 ||
      ::syncfs(staging.fd.get()) != 0) {
    return fail(os_error("cannot unpack the update", errno));
  }

  // Looked at again just before the swap: the install may have changed
  // while the package was unpacked. From the swap on, the old install sits
  // under the staging name, locked, so that no other start's clean-up
  // settles it meanwhile.
  OV_TRY_STATUS(check_contents(running));
  notify(InstallStep::checked, staging_path);
  (void)::flock(running.self.get(), LOCK_EX | LOCK_NB);
  if (::renameat2(running.parent.get(), staging.name.c_str(), running.parent.get(),
                  running.name.c_str(), RENAME_EXCHANGE) != 0) {
    if (exchange_missing(errno)) return fail(no_exchange(running));
    return fail(os_error("cannot replace the install", errno));
  }
  ::fsync(running.parent.get());
  notify(InstallStep::exchanged, staging_path);

  // What the old install's list named goes (by the list read when it was
  // checked); anything someone put there in the meantime is kept.
  staging.folder.release();
  settle(running.parent.get(), running.parent_path, staging.name, running.self.get(), running.list,
         running.name);
  return ok_status();
}

}  // namespace ov::updater
