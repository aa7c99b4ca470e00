// The patch installer's entry point: the installer's program, with the
// patch's steps and the description from its own resources.
#include <windows.h>

#include "common/ProgramStart.h"
#include "engine/PatchRoad.h"
#include "startup/ZMBRClientInstaller.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return zmbr::RunInstaller(instance, zmbr::LoadPatchRoad);
}
