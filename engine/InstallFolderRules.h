// Which folders may receive an installation. The installer runs as
// administrator and cleans up, extracts into, re-permissions and, when
// cancelled, removes files from the folder it is given: a drive root, a
// folder that the system manages or a folder that the shell gives users and
// programs to share (Documents, a desktop, ProgramData, Common Files ...)
// would lose other programs' and users' files, or their write access.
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
  kSystemTree,     // inside a tree the system manages: ProgramData\Microsoft, Common Files,
                   // WindowsApps
  kKnownFolder,    // a known shell folder (Documents, a desktop, AppData, Users\Public\*, ...),
                   // anyone's
  kNetworkPath,    // a network path that the command line did not name (silent road only)
  // An existing folder with entries that is no installation of this program:
  // the installer would take its tree from whoever made it (asked by the
  // worker, which holds the folder; FolderOwnership.h).
  kNotOurs,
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
  std::vector<std::wstring> managed;  // refused with everything below them
  std::vector<std::wstring> known;    // known shell folders, refused themselves only
  // Known folders of a user's own, relative to the profile ("Documents",
  // "AppData\Roaming"): refused in every profile below each of `parents`.
  std::vector<std::wstring> in_every_profile;
};

// This machine's folders, from the system (never from the environment, which
// the user controls): the Windows folder; Program Files in both views,
// ProgramData, the profiles folder, the public and the current profile; each
// profile below the profiles folder and each folder below the public one; the
// trees the system manages (ProgramData\Microsoft, Common Files in every
// view, WindowsApps); and every known shell folder as SHGetKnownFolderPath
// tells it, those of the installing user's profile in every profile.
ProtectedFolders SystemProtectedFolders();

// The verdict on `path`, an installation folder as the user or the command
// line gave it (slashes count as backslashes; "." and ".." are resolved
// before comparing; case does not matter). Only a drive letter path
// ("D:\Games\zmbr") or a network path ("\\server\share\zmbr") can pass.
FolderVerdict JudgeInstallFolder(const std::wstring& path, const ProtectedFolders& folders);
// The same against SystemProtectedFolders(), read once per process.
FolderVerdict JudgeInstallFolder(const std::wstring& path);

// The verdict on the silent road, where nobody sees the folder before it is
// used: a network folder only when the command line names it (-path=, /path),
// never from the configured default or an earlier installation's entry.
FolderVerdict JudgeSilentInstallFolder(const std::wstring& path, bool given_on_command_line);

// The refusal shown by the window for a verdict other than kAcceptable.
const wchar_t* FolderRefusalText(FolderVerdict verdict);

// A short English name of the verdict for the install log.
const char* FolderVerdictName(FolderVerdict verdict);

}  // namespace zmbr
