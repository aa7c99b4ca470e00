#include "uninstaller/OwnFolder.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <vector>

#include "common/RegistryValue.h"
#include "common/ScopedRegistryKey.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"

namespace zmbr::uninstall {

namespace {

// Stops at three characters so that a drive root keeps its backslash: "C:\Games\" becomes
// "C:\Games", but "C:\" stays, since "C:" alone would mean the drive's current folder.
std::wstring WithoutTrailingBackslash(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\')
    path.pop_back();
  return path;
}

// The shell tells a 32-bit program on 64-bit Windows of the 32-bit Program
// Files folders only ("C:\Program Files (x86)"); the 64-bit ones are named in
// the registry's 64-bit view, which on 32-bit Windows is the only one.
std::vector<std::wstring> NativeProgramFilesFolders() {
  std::vector<std::wstring> folders;
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Receive()) != ERROR_SUCCESS)
    return folders;
  for (const wchar_t* name :
       {L"ProgramFilesDir", L"CommonFilesDir", L"ProgramW6432Dir", L"CommonW6432Dir"}) {
    std::wstring folder = ReadRegistryString(key.Get(), name);
    if (!folder.empty())
      folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

std::wstring ProgramFolder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A failed call gives length 0, so no backslash is found and the result is empty. A program
  // directly in a root, "C:\x.exe", gives "C:", which IsForbiddenFolder refuses as too short.
  path.resize(length);
  const size_t last = path.find_last_of(L'\\');
  return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

std::wstring FinalFolderPath(HANDLE folder) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(
      folder, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // On success the length leaves out the terminator; for a buffer that is too small it is the size
  // needed, so the second test catches that case.
  if (length == 0 || length >= path.size())
    return {};
  path.resize(length);
  // "\\?\C:\x" -> "C:\x"; "\\?\UNC\server\share" -> "\\server\share".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path = path.substr(4);
  return WithoutTrailingBackslash(path);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool IsInside(const std::wstring& path, const std::wstring& folder) {
  // The added backslash keeps "C:\Games2\x" from counting as inside "C:\Games". An empty folder
  // gives the prefix "\", which the size test refuses. The path must be longer than the prefix, so
  // the comparison never reads past its end.
  const std::wstring prefix = WithoutTrailingBackslash(folder) + L"\\";
  return path.size() > prefix.size() && prefix.size() > 1 &&
         CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

bool IsForbiddenFolder(const std::wstring& folder_in) {
  const std::wstring folder = WithoutTrailingBackslash(folder_in);
  if (folder.size() < 3 || PathIsRootW(folder.c_str()) || PathIsUNCServerShareW(folder.c_str()) ||
      PathIsRelativeW(folder.c_str()))
    return true;
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  // Without the Windows folder the next test cannot be made, so the folder is refused.
  if (length == 0 || length >= MAX_PATH)
    return true;
  if (SamePath(folder, windows) || IsInside(folder, windows))
    return true;
  // Only the special folders themselves are refused here, not what lies below them: "C:\Program
  // Files" is, "C:\Program Files\x" is not.
  for (int id :
       {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,
        CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA,
        CSIDL_PROFILE, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PROGRAMS,
        CSIDL_COMMON_PROGRAMS, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_PERSONAL,
        CSIDL_COMMON_DOCUMENTS, CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86}) {
    const std::wstring special = GetSpecialFolderPath(id);
    if (!special.empty() && SamePath(folder, WithoutTrailingBackslash(special)))
      return true;
  }
  // The 64-bit Program Files folders, the folder that holds all profiles,
  // and the temporary folders.
  std::vector<std::wstring> others = NativeProgramFilesFolders();
  const std::wstring profile = GetSpecialFolderPath(CSIDL_PROFILE);
  const size_t last = profile.find_last_of(L'\\');
  // For "C:\Users\x" the last backslash is at index 8 and "C:\Users" is added. At index 2, as in
  // "D:\x", the parent would be a drive root, which is refused above.
  if (last != std::wstring::npos && last > 2)
    others.push_back(profile.substr(0, last));
  wchar_t buffer[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH, buffer))
    others.push_back(buffer);
  for (const std::wstring& other : others) {
    if (SamePath(folder, WithoutTrailingBackslash(other)))
      return true;
  }
  return false;
}

}  // namespace zmbr::uninstall
