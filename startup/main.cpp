#include <windows.h>

#include "startup/ZMBRClientInstaller.h"

namespace {

// The installer is downloaded into a folder that anybody may write to (the
// user's downloads) and runs elevated: a library that is loaded by name must
// come from the system folder, never from beside the installer or from the
// current directory. Found through kernel32, which every process has mapped,
// because Windows 7 has the function only with update KB2533623.
void RestrictLibrarySearchToSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default_dll_directories != nullptr)
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Without it, at least take the current directory out of the search.
  else
    SetDllDirectoryW(L"");
}

}  // namespace

// The command line and show state are not used: switches come from the C
// runtime's parsed argument vector and the window is always shown normally.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  RestrictLibrarySearchToSystemFolder();
  return zmbr::RunInstaller(instance);
}
