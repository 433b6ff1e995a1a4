// Where a download a page starts is saved, and under which name: the
// user's XDG download folder, the page's suggested name made a single safe
// file name, and a name no file in the folder has.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::xdg {

// The user's download folder: `xdg_download` (the XDG user folder, null when
// unset) unless it is unset, relative or the home folder itself (the XDG way
// to say there is none); then "Downloads" in `home`.
std::filesystem::path download_folder(const char* xdg_download, const std::filesystem::path& home);

// The name a download is saved under: the last path component of
// `suggested` (WebKit's suggestion, from the page's download attribute, the
// server or the address), without control characters, cut to 255 bytes at a
// character boundary with its extension kept; "download" for a name that is
// empty, "." or "..".
std::string download_file_name(std::string_view suggested);

// `name` in `folder`, or else "<stem> (<n>)<extension>" with the lowest n
// from 1 for which `taken` is false (at most 9999, each within 255 bytes);
// nothing when all are taken.
std::optional<std::filesystem::path> free_download_path(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace ov::platform::xdg
