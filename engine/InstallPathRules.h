// Rules for the installation folder the user proposes in the window: how a
// typed path is cleaned up, whether it is acceptable (asking the user where
// a folder already exists), how much room its drive has, and how sizes are
// written for the user. The silent road applies none of them.
#pragma once

#include <windows.h>

#include <string>

namespace zmbr {

// The room an installation needs: 210 MiB.
constexpr ULONGLONG kRequiredInstallSize = 220200960;
// The longest installation path accepted, in wide characters.
constexpr size_t kMaxInstallPathLength = 200;

// Slashes become backslashes, every run of backslashes becomes one, and one
// trailing backslash goes unless the path is a root such as "C:\".
void NormaliseInstallPath(std::wstring& path);

// True when a character from the fourth on (the first three are left for a
// drive prefix such as "C:\") is one of : * ? " < > |.
bool ContainsIllegalPathChar(const std::wstring& path);

// Checks, in order, that the path is not empty, not too long, a folder that
// may hold an installation (InstallFolderRules.h), not in use (or that the
// user agrees to install over it) and free of illegal characters; every refusal is a message box
// with `owner` as its owner. True when the installation may go on.
bool CheckInstallPath(HWND owner, const std::wstring& path);

// The free bytes available to the user on the volume of `path`, which need
// not exist yet. False, leaving `bytes` alone, for a path without a drive
// letter or when the volume cannot be read.
bool GetFreeDiskSpace(const std::wstring& path, ULONGLONG& bytes);

// "1023B", "1.00KB", "210.00MB", ... in powers of 1024 with two decimals;
// counts from 1024^5 on are written in bytes.
std::wstring FormatByteSize(ULONGLONG bytes);

}  // namespace zmbr
