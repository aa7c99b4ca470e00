// The uninstaller's start: the switches, the hand-off to a private copy, and
// the silent or the interactive road.
#pragma once

#include <windows.h>

namespace zmbr::uninstall {

// The whole program; returns the process exit code (ExitCodes.h).
int RunUninstaller(HINSTANCE instance);

}  // namespace zmbr::uninstall
