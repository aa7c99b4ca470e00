// The uninstaller's one source for what to remove: the folder it lies in.
// Nothing on the command line names a folder.
#pragma once

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"

namespace zmbr::uninstall {

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();

// Opens `folder` for listing, without following a reparse point at its place;
// the handle keeps it from being renamed or replaced while it is open.
ScopedHandle OpenFolder(const std::wstring& folder, bool inheritable = false);

// The path a folder handle really has (links resolved), in the "C:\..." form,
// without a trailing backslash; empty when it cannot be told.
std::wstring FinalFolderPath(HANDLE folder);

// True for folders that must never be taken for an installation folder: a
// drive root, a share root, the Windows folder and everything in it, and the
// shell's common folders themselves (Program Files, ProgramData, the users'
// and the public profile, desktops, start menus, documents, temp).
bool IsForbiddenFolder(const std::wstring& folder);

// Whether `folder` (held open as `handle`, its path as FinalFolderPath tells
// it) is a registered installation: the uninstall key `uninstall_key` names
// it as its InstallLocation (compared as the folders themselves, by volume and
// file id, not as spellings), and it holds "uninstall.dat" and the
// installation manifest, each a file of its own. Only such a folder is ever
// cleaned: a copy of the uninstaller in another folder would otherwise delete
// the user's files there by the names it knows, and a file anyone may create
// there ("uninstall.dat") proves nothing by itself.
bool IsRegisteredInstallation(HANDLE handle,
                              const std::wstring& folder,
                              const std::wstring& uninstall_key);

// Case-insensitive comparisons of paths.
bool SamePath(const std::wstring& a, const std::wstring& b);
// True when `path` lies below `folder` (not the folder itself).
bool IsInside(const std::wstring& path, const std::wstring& folder);

}  // namespace zmbr::uninstall
