// The install step of the running system's backend (install.cpp on Linux).
#pragma once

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

}  // namespace ov::updater
