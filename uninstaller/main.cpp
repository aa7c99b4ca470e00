#include <windows.h>

#include "uninstaller/Uninstaller.h"

namespace {

// The uninstaller runs elevated from a folder it is about to empty, and its
// copy from a temporary folder: a library loaded by name must come from the
// system folder, never from beside the program or the current directory.
void RestrictLibrarySearchToSystemFolder() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set_default_dll_directories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")));
  if (set_default_dll_directories != nullptr)
    set_default_dll_directories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  else
    SetDllDirectoryW(L"");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  RestrictLibrarySearchToSystemFolder();
  return zmbr::uninstall::RunUninstaller(instance);
}
