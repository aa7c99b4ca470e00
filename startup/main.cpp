#include <windows.h>

#include "common/ProgramStart.h"
#include "startup/ZMBRClientInstaller.h"

// The command line and show state are not used: switches come from the C
// runtime's parsed argument vector and the window is always shown normally.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return zmbr::RunInstaller(instance);
}
