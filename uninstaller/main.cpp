#include <windows.h>

#include "common/LibrarySearch.h"
#include "uninstaller/Uninstaller.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  zmbr::RestrictLibrarySearchToSystemFolder();
  return zmbr::uninstall::RunUninstaller(instance);
}
