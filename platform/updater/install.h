// The install step of the running system's backend (install.cpp on Linux).
#pragma once

#include <filesystem>
#include <functional>

#include "base/common/result.h"
#include "platform/updater.h"

namespace ov::updater {

// The temporary folder of a download: mkdtemp's "<prefix>XXXXXX" in the
// system's temporary folder.
inline constexpr std::string_view kDownloadPrefix = "ov-update-";

// Whether the install in `installation.folder` may be replaced (see
// Updater::installable).
Status check_installable(const Installation& installation);

// Replaces the install in `installation.folder` with the verified package.
Status install_package(const Package& package, const Installation& installation);

// The moments of an install a test can act at, as another process would:
// `checked`, the install looked at for the last time before the swap (the
// path: the staging folder); `exchanged`, right after the swap (the path: the
// staging folder, now holding the old install); `keeping`, just before what
// the old install held beyond its list is moved to a kept name (the path:
// that name).
enum class InstallStep { checked, exchanged, keeping };
using InstallObserver = std::function<void(InstallStep, const std::filesystem::path&)>;
// Tests only: called at each step from now on; an empty function ends it.
void set_install_observer_for_testing(InstallObserver observer);

}  // namespace ov::updater
