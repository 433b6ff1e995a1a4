// The install's file list and the walks over install folders.
//
// A package unpacks into a folder of its own, and the folder carries the list
// of everything the package put there (`installed-files`, written by the
// packaging step): a first line "orvella-desktop installed files 1", then
// one path a line relative to the folder ("tdlib/libtdjson.so"), folders
// with a final "/" ("tdlib/"), the list itself and the install mark
// included. The updater installs a package only when its list names exactly
// what it holds, replaces a folder only when every entry in it is on its
// list, and removes an old install by its list, so a file that someone else
// put there is never deleted.
//
// The walks open every folder relative to its parent with O_NOFOLLOW and
// never follow a link; a link is an entry like a file.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::updater {

inline constexpr std::string_view kInstallListHeader = "orvella-desktop installed files 1";

// Lists larger than this are refused unread.
inline constexpr std::size_t kMaxInstallList = 16 * 1024 * 1024;

struct InstallList {
  std::set<std::string> files;    // files and links: "tdlib/libtdjson.so"
  std::set<std::string> folders;  // "tdlib"
};

// The list's text read: every path checked as an archive entry's path is
// (relative, no "..", normalised as written) and named once. Anything else
// fails with "the install's file list is damaged".
Result<InstallList> read_install_list(std::string_view text);

// The first entry below the open folder `folder` that `list` does not name
// (a folder named as a file or the other way round, a FIFO, socket or device
// included), as its relative path; nothing when the list names them all.
// Fails on a read error or a tree deeper than 128 folders.
Result<std::optional<std::string>> first_unlisted(int folder, const InstallList& list);

// The first entry that `list` names and the open folder `folder` does not
// hold as named (a file or link as "a/b", a folder as "a/"), found without
// following a link; nothing when it holds them all. Fails on a read error or
// a tree deeper than 128 folders.
Result<std::optional<std::string>> first_missing(int folder, const InstallList& list);

// Removes from the open folder `folder` the files and links that `list`
// names and the folders left empty, and nothing else; the list file itself
// (kInstallListFile at the top) goes last, so that a kill on the way leaves
// it naming what is still there. Whether the folder is empty then.
bool remove_listed(int folder, const InstallList& list);

// Removes the folder `name` in the open folder `parent` with what it holds,
// but only what is provably this process's own: regular files, links (never
// followed) and folders owned by the effective user. Anything else stays,
// with the folders on its way. Whether the folder is gone.
bool remove_own_tree(int parent, const std::string& name);

}  // namespace ov::updater
