// Which folders may receive an installation. The installer runs as
// administrator and cleans up, extracts into and, when cancelled, removes
// files from the folder it is given: a drive root, the Windows folder or the
// root of a shared system folder would lose other programs' and users' files.
// Pure rules, asked by the window before it starts and by the worker before
// it touches anything, so that both roads refuse the same folders.
#pragma once

#include <string>
#include <vector>

namespace zmbr {

enum class FolderVerdict {
  kAcceptable,
  kNotAbsolute,    // relative, drive-relative ("C:zmbr"), rooted ("\zmbr") or a device path
  kRoot,           // a drive root ("C:\", "C:") or the root of a network share
  kWindowsFolder,  // the Windows folder or a folder inside it
  kSharedRoot,     // the root of Program Files, ProgramData, Users or a user profile
};

// The one spelling of an installation folder, made once before it is judged,
// used and registered: the full path ("." and ".." resolved, doubled
// separators and trailing dots and blanks gone, no trailing backslash) with
// the long names of the folders of it that exist. A path that is not a full
// one (see JudgeInstallFolder) comes back as it was, to be refused.
std::wstring CanonicalInstallFolder(const std::wstring& path);

// The folders that must not hold an installation, as full paths without a
// trailing backslash.
struct ProtectedFolders {
  std::wstring windows;               // refused with everything below it
  std::vector<std::wstring> roots;    // refused themselves only
  std::vector<std::wstring> parents;  // their direct children are refused (user profiles)
};

// This machine's folders, from the system (never from the environment, which
// the user controls): the Windows folder; Program Files in both views,
// ProgramData, the profiles folder, the public and the current profile; each
// profile below the profiles folder.
ProtectedFolders SystemProtectedFolders();

// The verdict on `path`, an installation folder as the user or the command
// line gave it (slashes count as backslashes; "." and ".." are resolved
// before comparing; case does not matter). Only a drive letter path
// ("D:\Games\zmbr") or a network path ("\\server\share\zmbr") can pass.
FolderVerdict JudgeInstallFolder(const std::wstring& path, const ProtectedFolders& folders);
FolderVerdict JudgeInstallFolder(const std::wstring& path);

// The refusal shown by the window for a verdict other than kAcceptable.
const wchar_t* FolderRefusalText(FolderVerdict verdict);

// A short English name of the verdict for the install log.
const char* FolderVerdictName(FolderVerdict verdict);

}  // namespace zmbr
