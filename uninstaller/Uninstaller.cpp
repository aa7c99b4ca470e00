#include "uninstaller/Uninstaller.h"

#include <ole2.h>
#include <stdlib.h>

#include <cwchar>
#include <chrono>
#include <memory>

#include "common/DirectoryWalk.h"
#include "common/ScopedHandle.h"
#include "engine/InstallLog.h"
#include "engine/InstallManifest.h"
#include "engine/InstallRollback.h"
#include "engine/RunningClient.h"
#include "engine/SystemRegistration.h"
#include "kit/SOUIEngine.h"
#include "reporting/ChannelIdentifiers.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "resources/ui/NamedIds.h"
#include "settings/CommandLine.h"
#include "settings/InstallationConfigure.h"
#include "ui/TalvinMessageBoxDialog.h"
#include "uninstaller/ExitCodes.h"
#include "uninstaller/HandOff.h"
#include "uninstaller/OwnFolder.h"
#include "uninstaller/Removal.h"
#include "uninstaller/UninstallWindow.h"

namespace zmbr::uninstall {

namespace {

constexpr wchar_t kSwitchPurge[] = L"-purge=";
constexpr wchar_t kMutexName[] = L"ZMBRAccOnlyOneZMBRAccUninstall.exe";
constexpr wchar_t kQuestion[] = L"确定要卸载Zembra加速器吗？";
constexpr wchar_t kRefusedFolderText[] = L"卸载程序不在Zembra加速器的安装目录中，无法卸载。";
constexpr DWORD kClientEndTimeoutMs = 10 * 1000;
// The source of the window kit's log lines.
constexpr wchar_t kProgramName[] = L"Uninstall";
// The window kit decodes its pictures with GDI+.
constexpr wchar_t kImageDecoder[] = L"imgdecoder-gdip";

// The report front's longest wait for the last event to leave, as the
// installer waits after "install_success".
constexpr std::chrono::milliseconds kReportWait{500};

struct Switches {
  bool silent = false;
  bool purge = false;
  bool suppress_boxes = false;
  std::wstring log_path;
};

// What the entry point made for the work below it.
struct Context {
  InstallationSettings settings;
  std::shared_ptr<CReporter> reporter;
  InstallLog* log = nullptr;
};

// "/s", "/verysilent" and "-silent=" as the installer reads them (they land in
// `configuration`); "-purge=" with the installer's boolean rules. Folders on
// the command line ("-path=", "/path") are read by the shared parser and
// never used.
Switches ReadSwitches(int argc, const wchar_t* const* argv, InstallationConfigure& configuration) {
  const CommandLineParser parser = ParseProcessCommandLine();
  parser.ApplyTo(configuration);
  Switches switches;
  switches.silent = configuration.GetSilent();
  switches.suppress_boxes = switches.silent && parser.suppress_message_boxes();
  switches.log_path = parser.log_path();
  const size_t prefix = std::size(kSwitchPurge) - 1;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && wcsncmp(argv[i], kSwitchPurge, prefix) == 0) {
      if (auto value = ReadBoolean(argv[i] + prefix))
        switches.purge = *value;
    }
  }
  return switches;
}

// Ends every running client of `folder` (recognised as the installer
// recognises it) and waits until each is gone, so that its files can be
// deleted. A process of another image that carries the client's mark is left
// alone.
void EndRunningClients(const std::wstring& folder, InstallLog& log) {
  const std::wstring image = folder + L"\\" + kClientExecutable;
  for (int round = 0; round < 8; ++round) {
    HWND client = FindRunningClientWindow(image);
    if (!client)
      return;
    DWORD process_id = 0;
    GetWindowThreadProcessId(client, &process_id);
    if (process_id == 0 || process_id == GetCurrentProcessId())
      return;
    ScopedHandle process(OpenProcess(
        PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
    // The handle that ends it is the one whose image is checked.
    if (!process || !ProcessRunsImage(process.Get(), image))
      return;
    const bool ended = TerminateProcess(process.Get(), 0) != FALSE;
    log.Step("end the running client", ended, ended ? ERROR_SUCCESS : GetLastError());
    WaitForSingleObject(process.Get(), kClientEndTimeoutMs);
  }
}

// The installation's own account of its files when it is whole, else the
// list built into this program (an installation made before manifests, or a
// manifest that was damaged).
InstalledFiles ListInstalledFiles(const std::wstring& folder, InstallLog& log) {
  InstallManifest manifest;
  switch (ReadInstallManifest(folder, manifest)) {
    case ManifestState::kRead:
      log.Write("file list: the installation manifest");
      return InstalledFilesFromManifest(manifest);
    case ManifestState::kMissing:
      log.Write("file list: the uninstaller's own, there is no installation manifest");
      break;
    case ManifestState::kDamaged:
      log.Write("file list: the uninstaller's own, the installation manifest is damaged");
      break;
  }
  return EmbeddedInstalledFiles();
}

RemovalPlan MakePlan(const Context& context, const std::wstring& folder, bool purge) {
  // An installation that was killed halfway is taken back first: what is
  // removed below is then the version that was there before it.
  (void)RecoverInterruptedRun(folder, *context.log);
  RemoveOrphanedBackups(folder, *context.log);
  RemovalPlan plan;
  plan.folder = folder;
  plan.names = ReadUninstallNames(folder, ConfiguredNames(context.settings));
  plan.installed = ListInstalledFiles(folder, *context.log);
  plan.exe_path_key = context.settings.reg_sub_key_exe_path;
  plan.purge_user_config = purge;
  InstallLog& log = *context.log;
  log.Write(L"desktop link: " + plan.names.desktop_link);
  log.Write(L"uninstall key: " + plan.names.uninstall_key);
  log.Write(std::string("delete the client's settings: ") + (purge ? "yes" : "no"));
  return plan;
}

// The removal with its usage event: the channel identifiers are read while
// the client's files are still there.
bool Uninstall(const Context& context,
               const RemovalPlan& plan,
               const ProgressCallback& progress,
               const char* source) {
  const std::string spid = ReadSpid(plan.folder);
  const std::string sale_id = ReadSaleId(plan.folder);
  const bool complete = RemoveInstallation(plan, progress, *context.log);
  if (!complete) {
    context.log->Write("some of the installation's files stayed");
    return false;
  }
  CReporter& reporter = *context.reporter;
  reporter.SetCommonProperties(make_properties([&](PropertiesBase* properties) {
    properties->SetString("spid", spid);
    properties->SetString("x_feature", spid);
    properties->SetString("sale_id", sale_id);
    properties->SetString("x_page", sale_id);
  }));
  reporter.Track("uninstall_success", make_properties([source](PropertiesBase* properties) {
                   properties->SetString("x_source", source);
                 }));
  // The sender's queue is dropped at exit: wait until the event has left, as
  // the installer does after "install_success", never longer than its limit.
  (void)reporter.WaitUntilSent(kReportWait);
  return true;
}

// Once the removal has ended: the folder holds more than the uninstaller
// itself (a user's files, the client's kept settings), so it stays, as
// FinishAfterOriginal removes only an empty folder.
bool FolderKeepsOtherFiles(const std::wstring& folder) {
  bool other = false;
  (void)ForEachDirectoryEntry(folder, [&other](const WIN32_FIND_DATAW& entry) {
    other = _wcsicmp(entry.cFileName, kUninstallerExecutable) != 0;
    return !other;
  });
  return other;
}

int RunSilentRoad(const Context& context, const std::wstring& folder, bool purge) {
  context.log->Write("silent uninstallation");
  EndRunningClients(folder, *context.log);
  const RemovalPlan plan = MakePlan(context, folder, purge);
  return Uninstall(context, plan, nullptr, kSourceSilent) ? kExitDone : kExitIncomplete;
}

int RunInteractiveRoad(const Context& context, HINSTANCE instance, const std::wstring& folder) {
  context.log->Write("uninstallation through the window");
  OleInitialize(nullptr);
  int exit_code = kExitCancelled;
  {
    SOUIEngine engine(kProgramName, kImageDecoder, ui::kNamedIds, ui::kNamedIdCount);
    if (engine.Start(instance)) {
      using SOUI::TalvinMessageBoxDialog;
      TalvinMessageBoxDialog box(*engine.GetApp());
      const int answer =
          box.ShowMessage(nullptr, kQuestion, nullptr,
                          MB_OKCANCEL | MB_ICONWARNING | TalvinMessageBoxDialog::kCheckBoxFlag);
      if ((answer & ~TalvinMessageBoxDialog::kCheckBoxMask) == IDOK) {
        const bool purge = (static_cast<UINT>(answer) & TalvinMessageBoxDialog::kCheckBoxMask) ==
                           TalvinMessageBoxDialog::kCheckBoxFlag;
        EndRunningClients(folder, *context.log);
        const RemovalPlan plan = MakePlan(context, folder, purge);
        CUninstallDlg window(
            *engine.GetApp(),
            [&context, &plan](const ProgressCallback& progress) {
              return Uninstall(context, plan, progress, kSourceNormal);
            },
            [&plan] { return FolderKeepsOtherFiles(plan.folder); });
        if (window.Create(nullptr, 0, 0, 0, 0)) {
          SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
          window.PlaceInWorkArea();
          ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
          engine.GetApp()->Run();
          exit_code = window.complete() ? kExitDone : kExitIncomplete;
        } else {
          // Without its window the removal still runs, as on the silent road.
          exit_code =
              Uninstall(context, plan, nullptr, kSourceNormal) ? kExitDone : kExitIncomplete;
        }
      } else {
        context.log->Write("cancelled by the user");
      }
    } else {
      // The installer's box: the uninstaller is its part.
      MessageBoxW(nullptr, L"无法正常初使化SOUI", L"错误", MB_OK | MB_ICONERROR);
      context.log->Write("the window kit could not start");
    }
    engine.DeleteApp();
  }
  OleUninitialize();
  return exit_code;
}

// The log of a run that asked for one. One that cannot be written never
// stops the uninstallation: nobody reads a GUI program's standard error.
void OpenUninstallLog(InstallLog& log, const std::wstring& path, const std::wstring& version) {
  if (!log.Start(path, L"uninstaller", version))
    OutputDebugStringW((L"uninstall log not written: " + path).c_str());
}

// The copy's work, in the folder the original handed over.
int RunAsCopy(const Context& context,
              HINSTANCE instance,
              HandOff& hand_off,
              const Switches& switches) {
  InstallLog& log = *context.log;
  const std::wstring folder = FinalFolderPath(hand_off.folder.Get());
  log.Write(L"installation folder: " + folder);
  if (folder.empty() || IsForbiddenFolder(folder) ||
      !IsRegisteredInstallation(hand_off.folder.Get(), folder,
                                context.settings.reg_sub_key_uninstall)) {
    log.Write(
        "installation folder refused: a drive root, a system folder, unknown or not a "
        "registered installation");
    SendResult(hand_off, log.Finish(kExitRefusedFolder));
    return kExitRefusedFolder;
  }
  ScopedHandle mutex(CreateMutexW(nullptr, TRUE, kMutexName));
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
    log.Write("another uninstaller is running");
    SendResult(hand_off, log.Finish(kExitAlreadyRunning));
    return kExitAlreadyRunning;
  }
  const int exit_code = switches.silent ? RunSilentRoad(context, folder, switches.purge)
                                        : RunInteractiveRoad(context, instance, folder);
  // The exit code is logged before the original hears it and ends: a
  // deployment tool that reads the log then finds it. The last steps follow.
  log.Write("exit code: " + std::to_string(exit_code));
  SendResult(hand_off, exit_code);
  FinishAfterOriginal(hand_off, folder, exit_code == kExitDone || exit_code == kExitIncomplete,
                      log);
  log.Close();
  return exit_code;
}

}  // namespace

// The uninstaller's composition root: the configuration is made and the
// switches are read into it here, the reporter is made here, and both are
// handed down.
int RunUninstaller(HINSTANCE instance) {
  InstallationConfigure configuration;
  LoadConfigureResource(configuration);
  const int argc = __argc;
  const wchar_t* const* argv = __wargv;
  const Switches switches = ReadSwitches(argc, argv, configuration);

  // A deployment tool's run where nobody can answer: not even Windows' own
  // boxes for a missing disk or a crash wait for a person.
  if (switches.suppress_boxes)
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);

  // The log: the copy writes it, as it does the work; the original only
  // when it ends without a copy.
  InstallLog log;
  HandOff hand_off;
  if (ReceiveHandOff(argc, argv, hand_off)) {
    Context context;
    context.settings = configuration.Snapshot();
    context.reporter = CReporter::Create();
    context.reporter->SetVersion(context.settings.version);
    OpenUninstallLog(log, switches.log_path, context.settings.version);
    context.log = &log;
    const int exit_code = RunAsCopy(context, instance, hand_off, switches);
    ScheduleOwnDeletion();
    return exit_code;
  }
  // A hand-off switch whose handles are not the original's: not started by
  // an original, so nothing to do.
  if (HasHandOffSwitch(argc, argv))
    return kExitHandOffFailed;

  // The original: its own folder, opened and checked, goes to the copy.
  ScopedHandle folder = OpenFolder(ProgramFolder(), /*inheritable=*/true);
  const std::wstring folder_path = folder ? FinalFolderPath(folder.Get()) : std::wstring();
  // The copy works in another folder: a log named relative to this one's
  // current folder is passed on as the full path it means here.
  std::wstring log_path;
  if (!switches.log_path.empty()) {
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(switches.log_path.c_str(),
                                          static_cast<DWORD>(full.size()), full.data(), nullptr);
    log_path = length > 0 && length < full.size() ? full.substr(0, length) : switches.log_path;
  }
  if (folder_path.empty() || IsForbiddenFolder(folder_path) ||
      !IsRegisteredInstallation(folder.Get(), folder_path, configuration.GetRegSubKeyUninstall())) {
    OpenUninstallLog(log, log_path, configuration.GetVersion());
    log.Write(L"installation folder refused: " + ProgramFolder() +
              L" (a drive root, a system folder, unknown or not a registered installation)");
    if (!switches.silent)
      MessageBoxW(nullptr, kRefusedFolderText, L"卸载Zembra加速器", MB_OK | MB_ICONERROR);
    return log.Finish(kExitRefusedFolder);
  }
  bool copy_started = false;
  DWORD error = ERROR_SUCCESS;
  const int exit_code =
      RunFromPrivateCopy(std::move(folder), argc, argv, log_path, copy_started, error);
  if (!copy_started) {
    OpenUninstallLog(log, log_path, configuration.GetVersion());
    log.Step("copy into a private folder and start it", false, error);
    return log.Finish(exit_code);
  }
  return exit_code;
}

}  // namespace zmbr::uninstall
