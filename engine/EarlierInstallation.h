// What an earlier installation left that an upgrade must respect: where it
// is, so that a silent upgrade lands there instead of leaving a second copy
// in the default folder.
#pragma once

#include <optional>
#include <string>

#include "engine/InstallFolderRules.h"

namespace zmbr {

struct EarlierInstallation {
  std::wstring folder;
  // The folder rules' verdict on it: an upgrade into a refused folder is
  // refused, never sent into another folder instead.
  FolderVerdict verdict = FolderVerdict::kAcceptable;
};

// The folder that the uninstall key `uninstall_sub_key` (32-bit view) names
// as "InstallLocation", when that folder still holds the client
// ("talvin.exe"), with the folder rules' verdict on it; nothing otherwise (no
// key, a folder that is gone or emptied).
std::optional<EarlierInstallation> FindEarlierInstallation(const std::wstring& uninstall_sub_key);

}  // namespace zmbr
