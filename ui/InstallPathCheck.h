// The window's check of the installation folder the user chose, asking the
// user where the folder is already there.
#pragma once

#include <windows.h>

#include <string>

#include "kit/SApplication.h"

namespace zmbr {

// Checks, in order, that the path is not empty, not too long, a folder that
// may hold an installation (engine/InstallFolderRules.h), on a drive that
// exists, no existing file (nor below one), not in use (or that the user
// agrees to install over it) and free of illegal characters; every refusal
// is a message box of `app` with `owner` as its owner. True when the
// installation may go on.
[[nodiscard]] bool CheckInstallPath(SOUI::SApplication& app, HWND owner, const std::wstring& path);

}  // namespace zmbr
