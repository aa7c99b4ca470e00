#include "startup/ZMBRClientInstaller.h"

#include <ole2.h>

#include <chrono>
#include <optional>
#include <string>

#include "common/TextConversion.h"
#include "engine/EarlierInstallation.h"
#include "engine/InstallFolderRules.h"
#include "engine/InstallLog.h"
#include "engine/InstallOutcome.h"
#include "engine/InstallationWorker.h"
#include "engine/RunningClient.h"
#include "engine/SystemRegistration.h"
#include "kit/SOUIEngine.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "resources/ui/NamedIds.h"
#include "settings/CommandLine.h"
#include "settings/InstallationConfigure.h"
#include "startup/SingleInstance.h"
#include "ui/CMainDlg.h"

namespace zmbr {

namespace {

// The window road's own endings: 0 after the error box when the kit cannot
// start (the user saw why), and likewise when the window cannot be built (its
// layout is missing). Otherwise the message loop's value, 1.
constexpr int kExitKitFailed = 0;
constexpr int kExitWindowFailed = 0;
// The window kit decodes its pictures with GDI+.
constexpr wchar_t kImageDecoder[] = L"imgdecoder-gdip";
// The source of the window kit's log lines.
constexpr wchar_t kProgramName[] = L"ZMBRClientInstaller";

// What the user sees when the window kit cannot start.
void ShowKitFailure() {
  MessageBoxW(nullptr, L"无法正常初使化SOUI", L"错误", MB_OK | MB_ICONERROR);
}

// The run's events leave before its process does: the sender drops what is
// still queued when it stops at exit, and a road that ends at once (a
// refused folder) would otherwise lose the one event it reported. At most
// the half second that the end of an installation always waited.
void LetReportsLeave(CReporter& reporter) {
  constexpr std::chrono::milliseconds kLimit{500};
  (void)reporter.WaitUntilSent(kLimit);
}

// How long a running client has to close by itself on the silent road
// before it is ended.
constexpr DWORD kClientCloseGraceMs = 5000;

// What the window asks the user, the silent road decides by itself: an
// earlier installation's folder wins over the configured one unless a folder
// was given on the command line (an upgrade must not leave a second copy
// behind), and a running client is closed before anything is touched (its
// files are held while it runs).
// False when the folder is refused before anything is touched: a network
// folder that the command line did not name.
[[nodiscard]] bool PrepareSilentRoad(InstallationConfigure& configuration,
                                     bool folder_given,
                                     InstallLog& log) {
  if (!folder_given) {
    if (std::optional<std::wstring> earlier =
            FindEarlierInstallation(configuration.GetRegSubKeyUninstall())) {
      configuration.SetInstallationPath(*earlier);
      log.Write(L"earlier installation found: the upgrade goes to " + *earlier);
    }
  }
  const FolderVerdict verdict =
      JudgeSilentInstallFolder(configuration.GetInstallationPath(), folder_given);
  if (verdict == FolderVerdict::kNetworkPath) {
    log.Write(std::string("installation folder refused: ") + FolderVerdictName(verdict));
    return false;
  }
  // Only the installation folder's own client counts: any program can carry
  // the client's window mark.
  const std::wstring client = configuration.GetInstallationPath() + L"\\" + kClientExecutable;
  if (FindRunningClientWindow(client) != nullptr) {
    const bool closed = CloseRunningClients(client, kClientCloseGraceMs);
    log.Step("closing the running client", closed);
  }
  return true;
}

// No window, no OLE, no change of directory: report that the installer was
// opened, install on a worker thread and wait for it. The exit code tells a
// deployment tool how the installation ended.
int RunSilentRoad(const InstallationConfigure& configuration,
                  const InstallationServices& services,
                  bool folder_refused) {
  services.reporter->Track("install_pac_open_success",
                           make_properties([](PropertiesBase* properties) {
                             properties->SetString("x_source", kSourceSilent);
                           }));
  const int code = folder_refused
                       ? exit_code::kFolderRefused
                       : ExitCodeFor(StartInstallationThread(nullptr, /*wait=*/true,
                                                             configuration.Snapshot(), services));
  LetReportsLeave(*services.reporter);
  return code;
}

// One line to the standard error, when the run has one (a deployment tool
// that started it with redirected output).
void TellStandardError(const std::string& line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE)
    return;
  const std::string text = line + "\r\n";
  DWORD written = 0;
  WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A log that cannot be written (or is refused: a link, a file with other
// names) never stops the installation and leaves the exit code to it: the
// standard error says so.
void OpenInstallLog(InstallLog& log, const std::wstring& path, const std::wstring& version) {
  if (!log.Start(path, L"installer", version)) {
    const DWORD error = GetLastError();
    TellStandardError("install log not written: " + WideToUtf8(path) + " (error " +
                      std::to_string(error) + ")");
  }
}

// Shows the main window and runs the message loop until the window ends it;
// the loop's value is the exit code.
int RunMainWindow(SOUI::SApplication& app,
                  InstallationConfigure& configuration,
                  const InstallationServices& services) {
  CMainDlg window(app, configuration, services);
  // The layout gives the real size.
  if (!window.Create(GetActiveWindow(), 0, 0, 0, 0))
    return kExitWindowFailed;
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  window.PlaceInWorkArea();
  ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
  return app.Run();
}

}  // namespace

// The window, its kit and OLE (the folder browser needs it), torn down in the
// reverse order before the exit code goes back.
int RunInteractiveRoad(HINSTANCE instance,
                       const wchar_t* decoder_name,
                       InstallationConfigure& configuration,
                       const InstallationServices& services) {
  OleInitialize(nullptr);
  SetCurrentDirToModuleDir();

  int exit_code = kExitKitFailed;
  {
    SOUIEngine engine(kProgramName, decoder_name, ui::kNamedIds, ui::kNamedIdCount);
    if (engine.Start(instance))
      exit_code = RunMainWindow(*engine.GetApp(), configuration, services);
    else
      ShowKitFailure();
    engine.DeleteApp();
  }
  if (services.reporter)
    LetReportsLeave(*services.reporter);

  OleUninitialize();
  return exit_code;
}

void SetCurrentDirToModuleDir() {
  // The whole name, however long: a name cut to a fixed buffer would leave a
  // different folder before its last backslash. A folder too long to be the
  // current directory is refused by SetCurrentDirectoryW.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768)
      return;
    path.resize(path.size() * 2);
  }
  const size_t last_backslash = path.find_last_of(L'\\');
  if (last_backslash == std::wstring::npos)
    return;
  path.resize(last_backslash + 1);
  SetCurrentDirectoryW(path.c_str());
}

// The composition root: the one place that makes the configuration, reads
// the switches into it and makes the log and the reporter; everything below
// gets them handed down, and they end with this call.
int RunInstaller(HINSTANCE instance, std::shared_ptr<const PatchRoad> (*load_patch)()) {
  InstallationConfigure configuration;
  LoadConfigureResource(configuration);
  const CommandLineParser switches = ParseProcessCommandLine();
  switches.ApplyTo(configuration);

  InstallLog log;
  OpenInstallLog(log, switches.log_path(), configuration.GetVersion());
  // Asked for by a deployment tool that runs the installer where nobody can
  // answer a box: nothing waits for a person, not even Windows' own boxes
  // for a missing disk or a crash.
  const bool suppress_boxes = configuration.GetSilent() && switches.suppress_message_boxes();
  if (suppress_boxes) {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
    log.Write("message boxes suppressed");
  }
  if (!CheckSingleInstance(/*show_reminder=*/!suppress_boxes)) {
    log.Write("another installer is running");
    if (suppress_boxes)
      log.Write("no reminder box: message boxes are suppressed");
    return log.Finish(exit_code::kAnotherInstallerRuns);
  }

  InstallationServices services;
  services.log = &log;
  services.reporter = CReporter::Create();
  services.reporter->SetVersion(configuration.GetVersion());
  if (load_patch) {
    services.patch = load_patch();
    log.Write("patch installer");
  }
  if (configuration.GetSilent()) {
    log.Write("silent installation");
    const bool folder_refused =
        !PrepareSilentRoad(configuration, switches.WasGiven(kSwitchPath), log);
    return log.Finish(RunSilentRoad(configuration, services, folder_refused));
  }
  log.Write("installation through the window");
  return log.Finish(RunInteractiveRoad(instance, kImageDecoder, configuration, services));
}

}  // namespace zmbr
