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

}  // namespace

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
  std::wstring path = given;
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';

  const bool drive_path =
      path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
  const bool network_path = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' &&
                            path[2] != L'?' && path[2] != L'.' && path[2] != L'\\';
  // "C:" alone is the current folder of drive C: for Windows; as a typed
  // folder it means the drive.
  if (path.size() == 2 && IsDriveLetter(path[0]) && path[1] == L':')
    return FolderVerdict::kRoot;
  if (!drive_path && !network_path)
    return FolderVerdict::kNotAbsolute;

  const std::wstring full = FullPath(path);
  if (full.empty())
    return FolderVerdict::kNotAbsolute;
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
