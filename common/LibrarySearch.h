// Where an elevated program looks for the libraries it loads by name.
#pragma once

#include <windows.h>

namespace zmbr {

// The programs are started elevated from folders that anybody may write to
// (the user's downloads, an installation folder, a temporary copy): a library
// loaded by name must come from the system folder, never from beside the
// program or from the current directory. Found through kernel32, which every
// process has mapped, because Windows 7 has the function only with update
// KB2533623; without it, at least the current directory leaves the search.
inline void RestrictLibrarySearchToSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default_dll_directories != nullptr)
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  else
    SetDllDirectoryW(L"");
}

}  // namespace zmbr
