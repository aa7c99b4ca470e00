/*
 * Makes RunUninstaller's result the process exit code; switches come from __wargv, not wWinMain's
 * parameters.
 */
#include <windows.h>

#include "common/ProgramStart.h"
#include "uninstaller/Uninstaller.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return zmbr::uninstall::RunUninstaller(instance);
}
