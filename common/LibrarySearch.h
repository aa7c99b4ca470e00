// Where an elevated program looks for the libraries it loads by name.
#pragma once

#include <windows.h>

#include <string>

namespace zmbr {

// The full path of `name` in the system folder; empty when the folder
// cannot be told.
inline std::wstring SystemLibraryPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return std::wstring();
  return std::wstring(folder, length) + L'\\' + name;
}

// Loads the system library `name` by its full path in the system folder,
// never by the bare name: whatever the search order of this system, nothing
// beside the program or in the current directory can stand in for it. Its
// own dependencies are looked for beside it (in the system folder) first.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  const std::wstring path = SystemLibraryPath(name);
  if (path.empty())
    return nullptr;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The programs are started elevated from folders that anybody may write to
// (the user's downloads, an installation folder, a temporary copy): a library
// loaded by name must come from the system folder, never from beside the
// program or from the current directory. Found through kernel32, which every
// process has mapped, because Windows 7 has the function only with update
// KB2533623; without it, the current directory at least leaves the search,
// and the programs load their libraries by full path (LoadSystemLibrary).
// Returns whether the search is restricted to the system folder.
inline bool RestrictLibrarySearchToSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default_dll_directories != nullptr &&
      set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32))
    return true;
  SetDllDirectoryW(L"");
  return false;
}

}  // namespace zmbr
