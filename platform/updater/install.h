// The install step of the running system's backend (install.cpp on Linux).
#pragma once

#include "base/common/result.h"
#include "platform/updater.h"

namespace ov::updater {

// Replaces the install in `installation.folder` with the verified package.
Status install_package(const Package& package, const Installation& installation);

}  // namespace ov::updater
