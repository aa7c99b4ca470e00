#include "engine/InstallationWorker.h"

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/LibrarySearch.h"
#include "common/NoFollowFiles.h"
#include "common/ShellUserStart.h"
#include "common/TextConversion.h"
#include "engine/InstallCancellation.h"
#include "engine/InstallFolderRules.h"
#include "engine/InstallLog.h"
#include "engine/InstallManifest.h"
#include "engine/InstallRollback.h"
#include "engine/PayloadExtraction.h"
#include "engine/PreInstallCleanup.h"
#include "engine/ProtectedFolder.h"
#include "engine/Shortcuts.h"
#include "engine/StaleFiles.h"
#include "engine/SystemRegistration.h"
#include "reporting/ChannelIdentifiers.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"

namespace zmbr {
namespace {

constexpr wchar_t kFailureLibrary[] = L"获取安装文件失败（-1）！";
constexpr wchar_t kFailurePayload[] = L"获取安装文件失败（-2）！";
constexpr wchar_t kFailureExtraction[] = L"解压安装文件失败（-3）！";
constexpr wchar_t kFolderNotCreated[] = L"安装路径创建失败！";
constexpr wchar_t kFailureDiskFull[] = L"磁盘空间不足，安装失败！";

constexpr int kProgressCleaned = 3;
constexpr int kExtractionBase = 3;
constexpr int kExtractionSpan = 90;
constexpr int kProgressUninstallData = 95;
constexpr int kProgressRegistered = 98;
constexpr int kProgressStartMenu = 99;
constexpr int kProgressDesktop = 100;

constexpr std::chrono::milliseconds kReportWait{500};

void PostProgress(HWND window, int percent) {
  if (window)
    PostMessageW(window, WM_INSTALL_PROGRESS, static_cast<WPARAM>(percent), 0);
}

// Ownership of the text passes to the window once the post succeeds.
void PostFailure(HWND window, const wchar_t* text) {
  if (window == nullptr)
    return;
  auto message = std::make_unique<std::wstring>(text);
  if (PostMessageW(window, WM_INSTALL_FAILED, reinterpret_cast<WPARAM>(message.get()), 0))
    message.release();
}

// A folder made here gets administrators-only write access from the start;
// an existing one gets it once it is held (ProtectInstallationFolder).
bool EnsureFolder(const std::wstring& folder, DWORD& error) {
  error = ERROR_SUCCESS;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      return true;
    error = ERROR_DIRECTORY;
    return false;
  }
  if (CreateProtectedFolderTree(folder))
    return true;
  error = GetLastError();
  return false;
}

// A write or extraction step failed with `error`: a full disk is its own
// ending, whichever step met it.
InstallOutcome WriteFailure(InstallOutcome outcome, DWORD error) {
  return IsDiskFullError(error) ? InstallOutcome::kDiskFull : outcome;
}

const wchar_t* FailureText(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::kLibraryNotWritten:
      return kFailureLibrary;
    case InstallOutcome::kPayloadNotWritten:
      return kFailurePayload;
    case InstallOutcome::kDiskFull:
      return kFailureDiskFull;
    default:
      return kFailureExtraction;
  }
}

void LogSettings(InstallLog& log, const InstallationSettings& settings) {
  if (!log.IsOpen())
    return;
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  log.Write(L"installation folder: " + settings.installation_path);
  log.Write(std::string("silent: ") + flag(settings.silent) +
            ", autoboot: " + flag(settings.auto_boot) +
            ", start after silent: " + flag(settings.start_after_silent_installation));
  log.Write(L"shortcut name: " + settings.shortcut_name);
}

// The folders of `folder` that are not there yet, innermost first: what a
// fresh installation makes, and what its failure takes away again.
std::vector<std::wstring> MissingFolders(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring path = folder;
  while (!path.empty() && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    missing.push_back(path);
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3)
      break;
    path.resize(slash);
  }
  return missing;
}

void ReportSuccess(CReporter& reporter, const std::wstring& folder, bool silent) {
  const std::string spid = ReadSpid(folder);
  const std::string sale_id = ReadSaleId(folder);
  reporter.SetCommonProperties(make_properties([&](PropertiesBase* properties) {
    properties->SetString("spid", spid);
    properties->SetString("x_feature", spid);
    properties->SetString("sale_id", sale_id);
    properties->SetString("x_page", sale_id);
  }));
  reporter.Track("install_success", make_properties([&](PropertiesBase* properties) {
                   properties->SetString("x_source", silent ? kSourceSilent : kSourceNormal);
                 }));
}

}  // namespace

bool StartInstalledClient(const std::wstring& installation_folder, InstallLog* log) {
  const std::wstring interpreter = SystemLibraryPath(L"cmd.exe");
  if (interpreter.empty())
    return false;
  // /d: the interpreter's AutoRun commands (which the registry holds, also
  // the user's own) are not run along.
  const std::wstring parameters = std::wstring(L"/d /c Start \"\" \"") + kClientExecutable + L"\"";
  DWORD shell_error = ERROR_SUCCESS;
  if (StartWithShellToken(interpreter, L"cmd.exe " + parameters, installation_folder, SW_HIDE,
                          shell_error)) {
    if (log)
      log->Write("the client starts as the desktop shell's user");
    return true;
  }
  if (log) {
    log->Write("the client starts as the installer's user: no desktop shell's token (error " +
               std::to_string(shell_error) + ")");
  }
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", interpreter.c_str(), parameters.c_str(),
                                         installation_folder.c_str(), SW_HIDE);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

InstallOutcome RunInstallation(HWND target_window,
                               const InstallationSettings& settings,
                               const InstallationServices& services) {
  // A run without a log, reporter or cancel works with ones that do nothing.
  InstallLog no_log;
  InstallLog& log = services.log ? *services.log : no_log;
  const auto cancelled = [&services] {
    return services.cancellation != nullptr && services.cancellation->Requested();
  };
  // One spelling of the folder, made before anything is judged: the one that
  // is judged, used, registered and written into uninstall.dat, as the
  // uninstaller compares it.
  std::wstring folder = CanonicalInstallFolder(settings.installation_path);
  LogSettings(log, settings);
  if (folder != settings.installation_path)
    log.Write(L"installation folder, canonical: " + folder);

  // Before anything is deleted or written: the cleanup below works relative
  // to the folder, and a failed run takes back what it changed there.
  const FolderVerdict verdict = JudgeInstallFolder(folder);
  if (verdict != FolderVerdict::kAcceptable) {
    log.Write(std::string("installation folder refused: ") + FolderVerdictName(verdict));
    PostFailure(target_window, FolderRefusalText(verdict));
    return InstallOutcome::kFolderRefused;
  }
  // Progress 3 belongs to the cleanup; a step before it that fails still
  // shows it first, as the window has always seen it.
  bool cleaned_posted = false;
  const auto post_cleaned = [&] {
    if (!cleaned_posted)
      PostProgress(target_window, kProgressCleaned);
    cleaned_posted = true;
  };
  // What a fresh installation makes, innermost first; a failed or cancelled
  // one removes it again when it is empty.
  const std::vector<std::wstring> made_folders = MissingFolders(folder);
  // "tmp" too, when the folder had none: a failure's temporary files keep it.
  const bool had_temp_folder =
      GetFileAttributesW((folder + L"\\" + kTempFolder).c_str()) != INVALID_FILE_ATTRIBUTES;
  const auto remove_made_folders = [&] {
    if (!had_temp_folder)
      RemoveDirectoryW((folder + L"\\" + kTempFolder).c_str());
    for (const std::wstring& made : made_folders)
      RemoveDirectoryW(made.c_str());
  };

  DWORD error = ERROR_SUCCESS;
  const bool folder_ready = EnsureFolder(folder, error);
  if (!folder_ready) {
    log.Step("creation of the installation folder", false, error);
    post_cleaned();
    // Debug lines are in the ANSI code page, like the extraction's.
    OutputDebugStringA(WideToAnsi(kFolderNotCreated).c_str());
    log.Write(kFolderNotCreated);
    // A window is waiting on its progress page: give it a way out.
    PostFailure(target_window, kFolderNotCreated);
    return InstallOutcome::kFolderNotCreated;
  }
  log.Step("creation of the installation folder", true);

  // The folder may be writable by other users. Until the run ends, it and
  // "tmp" are held open, so that neither can be renamed or replaced by a
  // link, neither may be a link, and "tmp", when made here, is writable only
  // by administrators.
  ProtectedFolderSecurity security;
  HeldFolders held;
  InstallRollback rollback;
  // Taking back happens with the folder still held; the folders this run
  // made go once nothing holds them any more.
  const auto take_back = [&] {
    (void)rollback.Rollback(log);
    held.Release();
    remove_made_folders();
  };
  // The window hears of a failure once everything is taken back: it may end
  // the process as soon as it knows.
  const auto fail = [&](InstallOutcome outcome, DWORD step_error) {
    outcome = WriteFailure(outcome, step_error);
    take_back();
    post_cleaned();
    log.Write(FailureText(outcome));
    PostFailure(target_window, FailureText(outcome));
    return outcome;
  };
  const auto cancel = [&] {
    take_back();
    log.Write("cancelled: every change of this run is taken back");
    return InstallOutcome::kCancelled;
  };
  if (!held.HoldRoot(folder)) {
    error = GetLastError();
    log.Step("holding the installation folder", false, error);
    return fail(InstallOutcome::kLibraryNotWritten, error);
  }
  // The held folder's own path (a folder above it may be a link that the
  // administrator chose): judged once more, and registered.
  const std::wstring held_path = FinalPathOf(held.root_handle());
  if (!held_path.empty() && held_path != folder) {
    const FolderVerdict held_verdict = JudgeInstallFolder(held_path);
    log.Write(L"installation folder, as held: " + held_path);
    if (held_verdict != FolderVerdict::kAcceptable) {
      log.Write(std::string("installation folder refused: ") + FolderVerdictName(held_verdict));
      take_back();
      post_cleaned();
      PostFailure(target_window, FolderRefusalText(held_verdict));
      return InstallOutcome::kFolderRefused;
    }
    folder = held_path;
  }
  const std::wstring library = folder + L"\\" + kTemporaryLibrary;
  const std::wstring payload = folder + L"\\" + kTemporaryPayload;
  // Fresh or there before (created by a user, or an older installation):
  // the folder that the Run value and the uninstall entry point into is
  // the administrators' own, and so is everything below it.
  // A volume that keeps no permissions (FAT32, exFAT: many game drives)
  // has nothing to protect with; installing there stays possible.
  DWORD volume_flags = 0;
  const bool keeps_permissions =
      !GetVolumeInformationByHandleW(held.root_handle(), nullptr, 0, nullptr, nullptr,
                                     &volume_flags, nullptr, 0) ||
      (volume_flags & FILE_PERSISTENT_ACLS) != 0;
  if (!keeps_permissions) {
    log.Write("protecting the installation folder: skipped, its volume keeps no permissions");
  } else if (!ProtectInstallationFolder(folder, held.root_handle())) {
    error = GetLastError();
    log.Step("protecting the installation folder", false, error);
    take_back();
    post_cleaned();
    OutputDebugStringA(WideToAnsi(kFolderNotCreated).c_str());
    log.Write(kFolderNotCreated);
    PostFailure(target_window, kFolderNotCreated);
    return InstallOutcome::kFolderNotCreated;
  } else {
    log.Step("protecting the installation folder", true);
  }
  for (const std::wstring& ancestor : AncestorsUsersCanReplace(folder))
    log.Write(L"warning: a user who is no administrator can replace " + ancestor +
              L", and with it the installation folder");

  // An earlier run that was killed halfway is taken back before this one
  // looks at the folder.
  (void)RecoverInterruptedRun(folder, log);
  // What the earlier version installed, read before this run changes
  // anything: after a successful extraction, what it no longer carries goes.
  InstallManifest earlier;
  const ManifestState earlier_state = ReadInstallManifest(folder, earlier);
  log.Write(earlier_state == ManifestState::kRead
                ? "earlier installation manifest: " + std::to_string(earlier.files.size()) +
                      " files"
            : earlier_state == ManifestState::kMissing
                ? std::string("earlier installation manifest: none")
                : std::string("earlier installation manifest: damaged, none of its files "
                              "is removed"));
  if (!rollback.Begin(folder)) {
    error = GetLastError();
    log.Step("starting the rollback journal", false, error);
    return fail(InstallOutcome::kLibraryNotWritten, error);
  }

  // The cleanup moves its entries aside, so that a failure returns them;
  // the installer's own scratch folder only ever holds its temporary files
  // and is emptied outright.
  bool cleaned = true;
  for (const std::wstring& listed : settings.pre_deleted_files) {
    const std::wstring entry = CleanupEntryPath(listed);
    if (entry.empty())
      continue;
    if (SameRelativePath(entry, kTempFolder)) {
      DeletePreDeletedFiles(folder, {entry});
    } else if (!IsRelativePathOfPlainNames(entry)) {
      log.Write(L"cleanup: not a path below the folder, passed over: " + listed);
    } else if (!rollback.MoveAside(entry)) {
      cleaned = false;
      log.Write(L"cleanup: " + entry + L" cannot be moved aside (error " +
                std::to_wstring(GetLastError()) + L")");
    }
  }
  log.Step("cleanup of stale files", cleaned);
  post_cleaned();

  if (cancelled())
    return cancel();
  std::vector<ArchiveItem> items;
  {
    if (!held.Hold(kTempFolder, /*create=*/true, security.get())) {
      error = GetLastError();
      log.Step("holding the installation folder", false, error);
      return fail(InstallOutcome::kLibraryNotWritten, error);
    }
    // The library file stays open against writers until it has been loaded,
    // and the loaded module must be that file.
    ScopedHandle locked_library;
    bool written =
        WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, library, locked_library);
    error = written ? ERROR_SUCCESS : GetLastError();
    log.Step("writing the extraction library", written, error);
    if (!written)
      return fail(InstallOutcome::kLibraryNotWritten, error);
    if (cancelled()) {
      (void)DeleteByHandle(locked_library.Get());
      return cancel();
    }
    // The archive is read through the handle that wrote it, never reopened.
    ScopedHandle archive;
    written = WriteResourceToOpenFile(kPackageResourceName, kPayloadResourceType, payload, archive);
    error = written ? ERROR_SUCCESS : GetLastError();
    log.Step("writing the payload", written, error);
    if (!written)
      return fail(InstallOutcome::kPayloadNotWritten, error);

    ExtractProgressState progress;
    progress.target_window = target_window;
    progress.base = kExtractionBase;
    progress.span = kExtractionSpan;
    progress.cancellation = services.cancellation;
    // Every file the extraction replaces is moved aside first, and every one
    // it adds is noted: a failure or a cancel takes it all back.
    const bool extracted =
        ExtractArchive(library, locked_library.Get(), archive.Get(), payload, folder, &progress,
                       &items, [&rollback](const std::wstring& relative, bool is_folder) {
                         return rollback.BeforeWrite(relative, is_folder);
                       });
    error = extracted ? ERROR_SUCCESS : GetLastError();
    // The extraction stops at its next progress report once cancelled; past
    // this point nothing is cancelled any more: registering takes moments,
    // and a half-registered client would be worse than a complete one.
    if (cancelled()) {
      (void)DeleteByHandle(locked_library.Get());
      (void)DeleteByHandle(archive.Get());
      locked_library.Reset();
      archive.Reset();
      return cancel();
    }
    log.Step("extraction", extracted, error);
    if (!extracted) {
      // The temporary files stay, as a failure has always left them.
      locked_library.Reset();
      archive.Reset();
      return fail(InstallOutcome::kExtractionFailed, error);
    }
    // Deleted through the handles: the files written, not whatever the names
    // mean now. Results are not examined.
    (void)DeleteByHandle(locked_library.Get());
    (void)DeleteByHandle(archive.Get());
  }

  // What the earlier version had and this one no longer carries goes, and
  // so does the earlier manifest: moved aside like everything else until the
  // run is kept.
  const InstallManifest installed = ManifestFromItems(items);
  const InstallManifest stale =
      earlier_state == ManifestState::kRead ? StaleEntries(earlier, installed) : InstallManifest{};
  for (const ManifestFile& file : stale.files) {
    if (rollback.MoveAside(file.path)) {
      log.Write(L"earlier version's file removed: " + file.path);
    } else {
      log.Write(L"earlier version's file not removed (error " + std::to_wstring(GetLastError()) +
                L"): " + file.path);
    }
  }
  const bool manifest_written =
      rollback.MoveAside(kInstallManifestFile) && WriteInstallManifest(folder, installed);
  log.Step("installation manifest", manifest_written,
           manifest_written ? ERROR_SUCCESS : GetLastError());
  // The run is kept: the backup goes, or where another program still holds
  // an earlier file (a running image can be renamed, not deleted), it goes
  // at the next restart.
  const bool restart_needed = rollback.Commit(log);
  RemoveEmptyStaleFolders(folder, stale.folders, log);
  held.Release();
  DeleteUninstallKey(kLegacyUninstallKeyName);
  log.Step("removal of the old uninstall key", true);

  // From here on nothing stops the installation: every step is best effort.
  const bool silent = settings.silent;
  if (silent) {
    const bool autorun = SetAutoRun(settings.auto_boot, folder);
    log.Step(settings.auto_boot ? "autorun value written" : "autorun value removed", autorun,
             autorun ? ERROR_SUCCESS : GetLastError());
  }
  WriteUninstallData(folder, settings.shortcut_name, settings.reg_sub_key_uninstall);
  log.Step("uninstall data", true);
  PostProgress(target_window, kProgressUninstallData);
  WriteUninstallRegistration(folder, settings.reg_sub_key_uninstall, settings.reg_sub_key_exe_path,
                             settings.version);
  log.Step("uninstall registration", true);
  PostProgress(target_window, kProgressRegistered);
  CreateStartMenuShortcuts(folder, settings.shortcut_name);
  log.Step("start-menu shortcuts", true);
  PostProgress(target_window, kProgressStartMenu);
  const bool desktop = CreateDesktopShortcut(folder + L"\\" + kClientExecutable,
                                             settings.shortcut_name, L"", L"-e=1", L"");
  log.Step("desktop shortcut", desktop);
  PostProgress(target_window, kProgressDesktop);

  if (services.reporter) {
    ReportSuccess(*services.reporter, folder, silent);
    // The event must leave before a silent run's process ends; the wait
    // lasts until it has been sent, never longer than the half second it
    // always had.
    const bool sent = services.reporter->WaitUntilSent(kReportWait);
    log.Write(sent ? "report of the installation: sent"
                   : "report of the installation: still being sent");
  }

  const std::wstring client = folder + L"\\" + kClientExecutable;
  if (silent && settings.start_after_silent_installation &&
      GetFileAttributesW(client.c_str()) != INVALID_FILE_ATTRIBUTES) {
    log.Step("start of the client", StartInstalledClient(folder, &log));
  }
  if (target_window)
    PostMessageW(target_window, WM_INSTALL_COMPLETE, 0, 0);
  return restart_needed ? InstallOutcome::kCompletedRestartNeeded : InstallOutcome::kCompleted;
}

InstallOutcome StartInstallationThread(HWND target_window,
                                       bool wait,
                                       InstallationSettings settings,
                                       InstallationServices services) {
  InstallOutcome outcome = InstallOutcome::kCompleted;
  // A detached worker outlives this frame: it gets nowhere to write to.
  std::thread worker = LaunchInstallationThread(target_window, std::move(settings),
                                                std::move(services), wait ? &outcome : nullptr);
  if (wait)
    worker.join();
  else
    worker.detach();
  return outcome;
}

std::thread LaunchInstallationThread(HWND target_window,
                                     InstallationSettings settings,
                                     InstallationServices services,
                                     InstallOutcome* outcome) {
  return std::thread(
      [target_window, settings = std::move(settings), services = std::move(services), outcome] {
        const InstallOutcome result = RunInstallation(target_window, settings, services);
        if (services.log)
          services.log->Write(std::string("installation ended: ") + OutcomeName(result));
        if (outcome)
          *outcome = result;
      });
}

}  // namespace zmbr
