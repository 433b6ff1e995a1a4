// The system folder (GetSystemDirectoryW), where the programs the backends
// start live: they are started by their full path there, never searched for
// (a search would also look in the working folder). Internal to the Windows
// backends.
#pragma once

#include <filesystem>

namespace ov::platform::windows {

// Empty when the system does not say; GetLastError() then tells why.
std::filesystem::path system_folder();

}  // namespace ov::platform::windows
