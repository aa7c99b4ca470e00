// What an earlier installation left that an upgrade must respect: where it
// is, so that a silent upgrade lands there instead of leaving a second copy
// in the default folder.
#pragma once

#include <optional>
#include <string>

namespace zmbr {

// The folder that the uninstall key `uninstall_sub_key` (32-bit view) names
// as "InstallLocation", when that folder still holds the client
// ("talvin.exe") and the folder rules accept it; nothing otherwise (no key,
// a folder that is gone or emptied, a refused folder).
std::optional<std::wstring> FindEarlierInstallation(const std::wstring& uninstall_sub_key);

}  // namespace zmbr
