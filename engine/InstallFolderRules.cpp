#include "engine/InstallFolderRules.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>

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
  std::wstring profiles = KnownFolder(FOLDERID_UserProfiles);
  if (!profiles.empty())
    folders.parents.push_back(std::move(profiles));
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
  for (const std::wstring& root : folders.roots) {
    if (!root.empty() && SameText(full, root))
      return FolderVerdict::kSharedRoot;
  }
  for (const std::wstring& parent : folders.parents) {
    if (!parent.empty() && SameText(Parent(full), parent))
      return FolderVerdict::kSharedRoot;
  }
  return FolderVerdict::kAcceptable;
}

FolderVerdict JudgeInstallFolder(const std::wstring& path) {
  return JudgeInstallFolder(path, SystemProtectedFolders());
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
  }
  return "unknown";
}

}  // namespace zmbr
