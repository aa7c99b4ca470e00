#include "engine/InstallFolderRules.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

#include "common/RegistryValue.h"
#include "common/ScopedRegistryKey.h"

namespace zmbr {

namespace {

constexpr wchar_t kNotAbsoluteText[] =
    L"安装路径不完整，请选择一个具体的安装文件夹（例如 D:\\Games\\zmbr）！";
constexpr wchar_t kSystemPlaceText[] =
    L"请选择一个具体的安装文件夹，不能直接安装到磁盘根目录或系统目录！";

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'\\')
    path.pop_back();
  return path;
}

// `path` is `folder` or lies inside it.
bool IsAtOrBelow(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size())
    return false;
  if (!SameText(path.substr(0, folder.size()), folder))
    return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

// The parent of a path without a trailing backslash, or empty.
std::wstring Parent(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    result = WithoutTrailingBackslash(path);
  CoTaskMemFree(path);
  return result;
}

// The shell's folders on disk. Those below the installing user's profile are
// every user's (see SystemProtectedFolders); virtual folders and libraries
// have no path and drop out. The 64-bit Program Files folders come from the
// registry (ProgramFilesFolders): the shell names them to 64-bit programs
// only, and Wine writes a value into the machine's registry when asked.
const KNOWNFOLDERID* const kKnownFolders[] = {
    // A user's own.
    &FOLDERID_Profile,
    &FOLDERID_Desktop,
    &FOLDERID_Documents,
    &FOLDERID_Downloads,
    &FOLDERID_Music,
    &FOLDERID_Pictures,
    &FOLDERID_Videos,
    &FOLDERID_Favorites,
    &FOLDERID_Links,
    &FOLDERID_Contacts,
    &FOLDERID_SavedGames,
    &FOLDERID_SavedSearches,
    &FOLDERID_Objects3D,
    &FOLDERID_Screenshots,
    &FOLDERID_CameraRoll,
    &FOLDERID_SavedPictures,
    &FOLDERID_Playlists,
    &FOLDERID_OneDrive,
    &FOLDERID_RoamingAppData,
    &FOLDERID_LocalAppData,
    &FOLDERID_LocalAppDataLow,
    &FOLDERID_UserProgramFiles,
    &FOLDERID_UserProgramFilesCommon,
    &FOLDERID_StartMenu,
    &FOLDERID_Programs,
    &FOLDERID_Startup,
    &FOLDERID_AdminTools,
    &FOLDERID_Templates,
    &FOLDERID_SendTo,
    &FOLDERID_Recent,
    &FOLDERID_NetHood,
    &FOLDERID_PrintHood,
    &FOLDERID_Cookies,
    &FOLDERID_History,
    &FOLDERID_InternetCache,
    &FOLDERID_CDBurning,
    &FOLDERID_GameTasks,
    &FOLDERID_QuickLaunch,
    &FOLDERID_UserPinned,
    &FOLDERID_ImplicitAppShortcuts,
    &FOLDERID_ApplicationShortcuts,
    &FOLDERID_Libraries,
    &FOLDERID_Ringtones,
    &FOLDERID_RoamingTiles,
    &FOLDERID_RoamedTileImages,
    &FOLDERID_AccountPictures,
    &FOLDERID_SearchHistory,
    &FOLDERID_SearchTemplates,
    &FOLDERID_AppDataDesktop,
    &FOLDERID_AppDataDocuments,
    &FOLDERID_AppDataFavorites,
    &FOLDERID_AppDataProgramData,
    &FOLDERID_SidebarParts,
    &FOLDERID_OriginalImages,
    &FOLDERID_PhotoAlbums,
    // Everyone's.
    &FOLDERID_UserProfiles,
    &FOLDERID_Public,
    &FOLDERID_PublicDesktop,
    &FOLDERID_PublicDocuments,
    &FOLDERID_PublicDownloads,
    &FOLDERID_PublicMusic,
    &FOLDERID_PublicPictures,
    &FOLDERID_PublicVideos,
    &FOLDERID_PublicLibraries,
    &FOLDERID_PublicGameTasks,
    &FOLDERID_PublicRingtones,
    &FOLDERID_PublicUserTiles,
    &FOLDERID_ProgramData,
    &FOLDERID_CommonStartMenu,
    &FOLDERID_CommonPrograms,
    &FOLDERID_CommonStartup,
    &FOLDERID_CommonAdminTools,
    &FOLDERID_CommonTemplates,
    &FOLDERID_CommonOEMLinks,
    &FOLDERID_DeviceMetadataStore,
    &FOLDERID_SampleMusic,
    &FOLDERID_SamplePictures,
    &FOLDERID_SamplePlaylists,
    &FOLDERID_SampleVideos,
    &FOLDERID_SidebarDefaultParts,
    &FOLDERID_ProgramFiles,
    &FOLDERID_ProgramFilesX86,
    &FOLDERID_ProgramFilesCommon,
    &FOLDERID_ProgramFilesCommonX86,
    &FOLDERID_Windows,
    &FOLDERID_System,
    &FOLDERID_SystemX86,
    &FOLDERID_Fonts,
    &FOLDERID_ResourceDir,
    &FOLDERID_LocalizedResourcesDir,
};

// The Program Files and Common Files folders of every view. A 32-bit program
// is told the 32-bit ones only; the 64-bit ones are in the registry's 64-bit
// view (on 32-bit Windows the only one), and have their fixed names on the
// system drive.
std::vector<std::wstring> ProgramFilesFolders(const std::wstring& windows, bool common) {
  std::vector<std::wstring> folders;
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive()) == ERROR_SUCCESS) {
    const wchar_t* const program_files[] = {L"ProgramFilesDir", L"ProgramFilesDir (x86)",
                                            L"ProgramW6432Dir"};
    const wchar_t* const common_files[] = {L"CommonFilesDir", L"CommonFilesDir (x86)",
                                           L"CommonW6432Dir"};
    for (const wchar_t* name : common ? common_files : program_files) {
      std::wstring folder = WithoutTrailingBackslash(ReadRegistryString(key.Get(), name));
      if (!folder.empty())
        folders.push_back(std::move(folder));
    }
  }
  if (windows.size() >= 2 && windows[1] == L':') {
    for (const wchar_t* name : {L"\\Program Files", L"\\Program Files (x86)"})
      folders.push_back(windows.substr(0, 2) + name + (common ? L"\\Common Files" : L""));
  }
  return folders;
}

// `path` relative to `folder` when it lies below it, else empty.
std::wstring RelativeBelow(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path[folder.size()] != L'\\' ||
      !SameText(path.substr(0, folder.size()), folder))
    return {};
  return path.substr(folder.size() + 1);
}

// The trees the system manages, refused with everything below them.
void AddManagedTrees(ProtectedFolders& folders) {
  const std::wstring program_data = KnownFolder(FOLDERID_ProgramData);
  if (!program_data.empty())
    folders.managed.push_back(program_data + L"\\Microsoft");
  for (std::wstring& common : ProgramFilesFolders(folders.windows, /*common=*/true))
    folders.managed.push_back(std::move(common));
  for (const std::wstring& program_files : ProgramFilesFolders(folders.windows, false))
    folders.managed.push_back(program_files + L"\\WindowsApps");
}

// Every known shell folder; those inside the installing user's profile also
// relative to it, for every other profile.
void AddKnownFolders(ProtectedFolders& folders) {
  const std::wstring profile = KnownFolder(FOLDERID_Profile);
  for (const KNOWNFOLDERID* id : kKnownFolders) {
    std::wstring folder = KnownFolder(*id);
    if (folder.empty())
      continue;
    std::wstring relative = RelativeBelow(folder, profile);
    if (!relative.empty())
      folders.in_every_profile.push_back(std::move(relative));
    folders.known.push_back(std::move(folder));
  }
  // The folder that holds a profile's Roaming, Local and LocalLow has no
  // known folder of its own.
  const std::wstring app_data = Parent(KnownFolder(FOLDERID_RoamingAppData));
  std::wstring relative = RelativeBelow(app_data, profile);
  if (!relative.empty()) {
    folders.in_every_profile.push_back(std::move(relative));
    folders.known.push_back(app_data);
  }
}

// "." and ".." resolved, trailing dots and blanks of components dropped, as
// Windows itself reads the path. Only called on fully qualified paths, for
// which the current directory plays no part.
std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0)
    return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed)
    return {};
  full.resize(length);
  return WithoutTrailingBackslash(full);
}

// Slashes as backslashes.
std::wstring WithBackslashes(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';
  return path;
}

bool IsDrivePath(const std::wstring& path) {
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

bool IsNetworkPath(const std::wstring& path) {
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' &&
         path[2] != L'.' && path[2] != L'\\';
}

// The long name of an existing path, or empty.
std::wstring LongName(const std::wstring& path) {
  const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0)
    return {};
  std::wstring result(needed, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), result.data(), needed);
  if (length == 0 || length >= needed)
    return {};
  result.resize(length);
  return result;
}

// A full path with the long names of the folders of it that exist (a short
// "PROGRA~1" is the folder "Program Files").
std::wstring WithLongNames(const std::wstring& full) {
  std::wstring existing = full;
  std::wstring rest;
  while (!existing.empty()) {
    std::wstring long_name = LongName(existing);
    if (!long_name.empty())
      return WithoutTrailingBackslash(std::move(long_name)) + rest;
    const size_t slash = existing.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3)
      break;
    rest = existing.substr(slash) + rest;
    existing.resize(slash);
  }
  return full;
}

// A known folder itself, the installing user's or, by its place in a
// profile, any other user's.
bool IsKnownFolder(const std::wstring& full, const ProtectedFolders& folders) {
  for (const std::wstring& known : folders.known) {
    if (!known.empty() && SameText(full, known))
      return true;
  }
  for (const std::wstring& parent : folders.parents) {
    const std::wstring in_profile = RelativeBelow(full, parent);
    const size_t slash = in_profile.find(L'\\');
    if (slash == std::wstring::npos)
      continue;
    const std::wstring relative = in_profile.substr(slash + 1);
    for (const std::wstring& known : folders.in_every_profile) {
      if (SameText(relative, known))
        return true;
    }
  }
  return false;
}

}  // namespace

std::wstring CanonicalInstallFolder(const std::wstring& given) {
  const std::wstring path = WithBackslashes(given);
  if (!IsDrivePath(path) && !IsNetworkPath(path))
    return given;
  const std::wstring full = FullPath(path);
  if (full.empty())
    return given;
  // A drive root keeps its backslash: "C:" alone is a current folder.
  if (full.size() == 2 && full[1] == L':')
    return full + L'\\';
  return WithLongNames(full);
}

ProtectedFolders SystemProtectedFolders() {
  ProtectedFolders folders;
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (length > 0 && length < MAX_PATH)
    folders.windows = WithoutTrailingBackslash(windows);
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_ProgramData,
                              FOLDERID_UserProfiles, FOLDERID_Public, FOLDERID_Profile}) {
    std::wstring folder = KnownFolder(id);
    if (!folder.empty())
      folders.roots.push_back(std::move(folder));
  }
  // A 32-bit program is told the 32-bit Program Files only; the other one
  // has its fixed name on the system drive.
  if (folders.windows.size() >= 2 && folders.windows[1] == L':') {
    const std::wstring drive = folders.windows.substr(0, 2);
    folders.roots.push_back(drive + L"\\Program Files");
    folders.roots.push_back(drive + L"\\Program Files (x86)");
  }
  // The profiles, and what lies directly in the public profile (its
  // desktop, documents, downloads ... are everyone's).
  for (REFKNOWNFOLDERID id : {FOLDERID_UserProfiles, FOLDERID_Public}) {
    std::wstring parent = KnownFolder(id);
    if (!parent.empty())
      folders.parents.push_back(std::move(parent));
  }
  AddManagedTrees(folders);
  AddKnownFolders(folders);
  return folders;
}

FolderVerdict JudgeInstallFolder(const std::wstring& given, const ProtectedFolders& folders) {
  const std::wstring path = WithBackslashes(given);
  const bool drive_path = IsDrivePath(path);
  const bool network_path = IsNetworkPath(path);
  // "C:" alone is the current folder of drive C: for Windows; as a typed
  // folder it means the drive.
  if (path.size() == 2 && IsDriveLetter(path[0]) && path[1] == L':')
    return FolderVerdict::kRoot;
  if (!drive_path && !network_path)
    return FolderVerdict::kNotAbsolute;

  // Judged as the one path the folder has: a short name or a doubled
  // separator names the same folder as its canonical spelling.
  if (FullPath(path).empty())
    return FolderVerdict::kNotAbsolute;
  const std::wstring full = CanonicalInstallFolder(path);
  if (drive_path) {
    if (full.size() <= 3)  // "C:" or "C:\"
      return FolderVerdict::kRoot;
  } else {
    // \\server\share is the share's root; a folder needs one more component.
    size_t components = 0;
    for (size_t at = 2; at < full.size();) {
      const size_t end = std::min(full.find(L'\\', at), full.size());
      if (end > at)
        ++components;
      at = end + 1;
    }
    if (components < 3)
      return FolderVerdict::kRoot;
  }

  if (IsAtOrBelow(full, folders.windows))
    return FolderVerdict::kWindowsFolder;
  for (const std::wstring& tree : folders.managed) {
    if (IsAtOrBelow(full, tree))
      return FolderVerdict::kSystemTree;
  }
  for (const std::wstring& root : folders.roots) {
    if (!root.empty() && SameText(full, root))
      return FolderVerdict::kSharedRoot;
  }
  for (const std::wstring& parent : folders.parents) {
    if (!parent.empty() && SameText(Parent(full), parent))
      return FolderVerdict::kSharedRoot;
  }
  return IsKnownFolder(full, folders) ? FolderVerdict::kKnownFolder : FolderVerdict::kAcceptable;
}

FolderVerdict JudgeInstallFolder(const std::wstring& path) {
  // Asking the shell for every known folder takes tens of milliseconds, and
  // a run judges its folder several times: asked once per process (the
  // folders of one user's session do not move while it runs), and never
  // changed after.
  static const ProtectedFolders folders = SystemProtectedFolders();
  return JudgeInstallFolder(path, folders);
}

FolderVerdict JudgeSilentInstallFolder(const std::wstring& path, bool given_on_command_line) {
  if (!given_on_command_line && IsNetworkPath(WithBackslashes(path)))
    return FolderVerdict::kNetworkPath;
  return JudgeInstallFolder(path);
}

const wchar_t* FolderRefusalText(FolderVerdict verdict) {
  return verdict == FolderVerdict::kNotAbsolute ? kNotAbsoluteText : kSystemPlaceText;
}

const char* FolderVerdictName(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::kAcceptable:
      return "acceptable";
    case FolderVerdict::kNotAbsolute:
      return "not a full path";
    case FolderVerdict::kRoot:
      return "a drive or share root";
    case FolderVerdict::kWindowsFolder:
      return "the Windows folder or inside it";
    case FolderVerdict::kSharedRoot:
      return "the root of a shared system folder or a user profile";
    case FolderVerdict::kSystemTree:
      return "inside a folder that the system manages";
    case FolderVerdict::kKnownFolder:
      return "a known folder of the shell (documents, desktop, application data ...)";
    case FolderVerdict::kNetworkPath:
      return "a network path that the command line did not give";
    case FolderVerdict::kNotOurs:
      return "an existing folder with entries that is no installation of this program";
  }
  return "unknown";
}

}  // namespace zmbr
