#include "startup/ZMBRClientInstaller.h"

#include <ole2.h>

#include "engine/InstallationWorker.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "startup/CommandLine.h"
#include "startup/InstallationConfigure.h"
#include "startup/SOUIEngine.h"
#include "startup/SingleInstance.h"
#include "ui/CMainDlg.h"

namespace zmbr {

namespace {

constexpr int kExitAnotherInstallerRuns = -1;
constexpr int kExitSilentDone = 0;
constexpr int kExitKitFailed = 0;
// The window could not be built (its layout is missing): ended like a window
// that could not start its kit.
constexpr int kExitWindowFailed = 0;
// The window kit decodes its pictures with GDI+.
constexpr wchar_t kImageDecoder[] = L"imgdecoder-gdip";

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

// Shows the main window and runs the message loop until the window ends it;
// the loop's value is the exit code.
int RunMainWindow(SOUI::SApplication& app) {
  CMainDlg window;
  // The layout gives the real size.
  if (!window.Create(GetActiveWindow(), 0, 0, 0, 0))
    return kExitWindowFailed;
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  window.CenterWindow();
  ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
  return app.Run(window.m_hWnd);
}

}  // namespace

// The window, its kit and OLE (the folder browser needs it), torn down in the
// reverse order before the exit code goes back.
int RunInteractiveRoad(HINSTANCE instance, const wchar_t* decoder_name) {
  OleInitialize(nullptr);
  SetCurrentDirToModuleDir();

  int exit_code = kExitKitFailed;
  {
    SOUIEngine engine(decoder_name);
    if (!engine.Init(instance)) {
      MessageBoxW(nullptr, L"无法正常初使化SOUI", L"错误", MB_OK | MB_ICONERROR);
    } else {
      // Each of these only narrows what the window can show; none stops it.
      engine.LoadSystemResource();
      engine.RegisterControls();
      engine.LoadAppResource();
      engine.LoadMessageBoxTemplate();
      engine.LoadMultiLangsModule();
      exit_code = RunMainWindow(*engine.GetApp());
    }
    engine.DeleteApp();
  }

  OleUninitialize();
  return exit_code;
}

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
  return RunInteractiveRoad(instance, kImageDecoder);
}

}  // namespace zmbr
