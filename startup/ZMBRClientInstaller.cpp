#include "startup/ZMBRClientInstaller.h"

#include <ole2.h>

#include "engine/InstallationWorker.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "startup/CommandLine.h"
#include "startup/InstallationConfigure.h"
#include "startup/SingleInstance.h"

namespace zmbr {

namespace {

constexpr int kExitAnotherInstallerRuns = -1;
constexpr int kExitSilentDone = 0;
constexpr int kExitKitFailed = 0;

// No window, no OLE, no change of directory: report that the installer was
// opened, install on a worker thread and wait for it. The outcome shows in the
// installed files and the reported events, not in the exit code.
int RunSilentRoad() {
  CReporter::Instance()->Track("install_pac_open_success",
                               make_properties([](PropertiesBase* properties) {
                                 properties->SetString("x_source", "slience");
                               }));
  StartInstallationThread(nullptr, /*wait=*/true);
  return kExitSilentDone;
}

int RunInteractiveRoad(HINSTANCE /*instance*/) {
  OleInitialize(nullptr);
  SetCurrentDirToModuleDir();

  // The window kit is not part of this build yet: start-up takes the road of
  // a kit that cannot start.
  MessageBoxW(nullptr, L"无法正常初使化SOUI", L"错误", MB_OK | MB_ICONERROR);
  const int exit_code = kExitKitFailed;

  OleUninitialize();
  return exit_code;
}

}  // namespace

void SetCurrentDirToModuleDir() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (wchar_t* last_backslash = wcsrchr(path, L'\\'))
    last_backslash[1] = L'\0';
  SetCurrentDirectoryW(path);
}

int RunInstaller(HINSTANCE instance) {
  LoadConfigureResource();
  ApplyCommandLine();
  if (!CheckSingleInstance())
    return kExitAnotherInstallerRuns;

  if (InstallationConfigure::GetInstance()->GetSilent())
    return RunSilentRoad();
  return RunInteractiveRoad(instance);
}

}  // namespace zmbr
