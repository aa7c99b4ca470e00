// What an uninstallation removes, and only that: the installation's listed
// files and the folders they leave empty, the registration (uninstall key,
// executable-path key, Run value) and the shortcuts, each only while it still
// belongs to this installation folder. Nothing is followed through a link.
#pragma once

#include <functional>
#include <string>

#include "engine/InstallLog.h"
#include "uninstaller/InstalledFiles.h"
#include "uninstaller/UninstallData.h"

namespace zmbr::uninstall {

// The folder the client writes its settings into; kept unless purged.
inline constexpr wchar_t kUserConfigFolder[] = L"config";

struct RemovalPlan {
  std::wstring folder;  // the installation folder, final path, no trailing backslash
  UninstallNames names;
  InstalledFiles installed;
  std::wstring exe_path_key;  // configured RegSubKeyExePath, below "SOFTWARE\"
  bool purge_user_config = false;
};

// Percent done, 0 to 100, called on the removing thread.
using ProgressCallback = std::function<void(int percent)>;

// Runs every step; a step that fails does not stop the next. Each step goes
// to `log` as it happens, with its Windows error code, and so does what is
// kept and why. True when every listed file that was there is gone (folders
// holding other files stay and do not count). The uninstaller's own file and
// the folder itself are left to the caller.
[[nodiscard]] bool RemoveInstallation(const RemovalPlan& plan,
                                      const ProgressCallback& progress,
                                      InstallLog& log);

// Deletes `path`, which must lie below `folder`: every folder on the way must
// be a real folder (no junction, no link), held open while the file goes, so
// that it cannot be swapped for one. A missing file counts as deleted.
[[nodiscard]] bool DeleteFileBelow(const std::wstring& folder, const std::wstring& relative_path);

// Removes `relative_path` below `folder` with everything in it; links inside
// are removed as links, never entered. False when something stayed.
[[nodiscard]] bool DeleteTreeBelow(const std::wstring& folder, const std::wstring& relative_path);

// The target of a shell link (as stored), or empty when it cannot be read.
std::wstring ReadLinkTarget(const std::wstring& link);

}  // namespace zmbr::uninstall
