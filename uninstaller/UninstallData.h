// "uninstall.dat", the installer's note for the uninstaller: the file name of
// the desktop shortcut (64 bytes) and the name of the uninstall key (128
// bytes), both text of the machine's ANSI code page, zero-padded.
#pragma once

#include <string>
#include <string_view>

#include "settings/InstallationConfigure.h"

namespace zmbr::uninstall {

struct UninstallNames {
  std::wstring desktop_link;   // "Zembra加速器.lnk": a file name, never a path
  std::wstring uninstall_key;  // "Zembra加速器": one key name below the uninstall root
};

// The names of the file's bytes, or nothing when the file is not what the
// installer writes: another size, a field that is empty or not text of the
// ANSI code page, a link name that does not end in ".lnk", or a name that could leave
// its place ("..\..\x.lnk", "a/b", "C:x", wildcards, control characters).
bool ParseUninstallData(std::string_view bytes, UninstallNames& names);

// The names the configuration gives (ShortcutName + ".lnk", RegSubKeyUninstall).
UninstallNames ConfiguredNames(const InstallationSettings& settings);

// The names of `folder`\uninstall.dat, or `configured` (with a debug line
// saying why) when the file is missing or damaged. Never a guess.
UninstallNames ReadUninstallNames(const std::wstring& folder, const UninstallNames& configured);

// True when `name` can only name an entry of the folder it is used in.
bool IsPlainName(std::wstring_view name);

}  // namespace zmbr::uninstall
