// The installer's start-up: configuration, switches, the single-instance
// guard, then the silent or the interactive road.
#pragma once

#include <windows.h>

#include <memory>

#include "engine/InstallationWorker.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {

// Makes the folder of the running executable the current directory, so that
// relative paths resolve against the installer's own folder.
void SetCurrentDirToModuleDir();

// The whole program; returns the process exit code (engine/InstallOutcome.h):
// -1 when another installer runs, after a silent run 0 when it completed and
// a code of its own for each failure, otherwise 1 (the window road).
// `load_patch` is the patch installer's (startup/patch_main.cpp): it reads
// the program's patch from its resources, and the run updates the registered
// installation with it instead of installing a payload.
int RunInstaller(HINSTANCE instance, std::shared_ptr<const PatchRoad> (*load_patch)() = nullptr);

// The interactive road: OLE, the window kit set up with the image decoder
// `decoder_name`, then the main window over `configuration`, its worker
// given `services`, until it ends. 0 after the error box when the kit cannot
// start, otherwise the message loop's value.
int RunInteractiveRoad(HINSTANCE instance,
                       const wchar_t* decoder_name,
                       InstallationConfigure& configuration,
                       const InstallationServices& services);

}  // namespace zmbr
