// The uninstaller's one source for what to remove: the folder it lies in.
// Nothing on the command line names a folder.
#pragma once

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"
#include "engine/FolderOwnership.h"

namespace zmbr::uninstall {

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();

// Opening a folder without following a link, and the test of a registered
// installation, are the installer's too (engine/FolderOwnership.h).
using zmbr::IsRegisteredInstallation;
using zmbr::OpenFolder;

// The path a folder handle really has (links resolved), in the "C:\..." form,
// without a trailing backslash; empty when it cannot be told.
std::wstring FinalFolderPath(HANDLE folder);

// True for folders that must never be taken for an installation folder: a
// drive root, a share root, the Windows folder and everything in it, and the
// shell's common folders themselves (Program Files, ProgramData, the users'
// and the public profile, desktops, start menus, documents, temp).
bool IsForbiddenFolder(const std::wstring& folder);

// Case-insensitive comparisons of paths.
bool SamePath(const std::wstring& a, const std::wstring& b);
// True when `path` lies below `folder` (not the folder itself).
bool IsInside(const std::wstring& path, const std::wstring& folder);

}  // namespace zmbr::uninstall
