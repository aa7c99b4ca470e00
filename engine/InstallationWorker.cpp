#include "engine/InstallationWorker.h"

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/LibrarySearch.h"
#include "common/ShellUserStart.h"
#include "common/TextConversion.h"
#include "engine/InstallApply.h"
#include "engine/InstallFolderRules.h"
#include "engine/InstallLog.h"
#include "engine/InstallPlan.h"
#include "engine/PatchRoad.h"
#include "engine/SystemRegistration.h"
#include "reporting/ChannelIdentifiers.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"

namespace zmbr {
namespace {

constexpr std::chrono::milliseconds kReportWait{500};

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

// What follows a kept run: the report, the client's start on the silent
// road, and the window's last message.
void FinishInstallation(HWND target_window,
                        const InstallationSettings& settings,
                        const InstallationServices& services,
                        const std::wstring& folder,
                        InstallLog& log) {
  if (services.reporter) {
    ReportSuccess(*services.reporter, folder, settings.silent);
    // The event must leave before a silent run's process ends; the wait
    // lasts until it has been sent, never longer than the half second it
    // always had.
    const bool sent = services.reporter->WaitUntilSent(kReportWait);
    log.Write(sent ? "report of the installation: sent"
                   : "report of the installation: still being sent");
  }
  const std::wstring client = folder + L"\\" + kClientExecutable;
  if (settings.silent && settings.start_after_silent_installation &&
      GetFileAttributesW(client.c_str()) != INVALID_FILE_ATTRIBUTES) {
    log.Step("start of the client", StartInstalledClient(folder, &log));
  }
  if (target_window)
    PostMessageW(target_window, WM_INSTALL_COMPLETE, 0, 0);
}

InstallOutcome RefuseFolder(HWND target_window, InstallLog& log, FolderVerdict verdict) {
  log.Write(std::string("installation folder refused: ") + FolderVerdictName(verdict));
  PostInstallFailure(target_window, FolderRefusalText(verdict));
  return InstallOutcome::kFolderRefused;
}

InstallOutcome PatchNotApplicable(HWND target_window, InstallLog& log, const std::wstring& reason) {
  log.Write(L"patch does not apply: " + reason);
  const wchar_t* text = FailureText(InstallOutcome::kPatchNotApplicable);
  log.Write(text);
  PostInstallFailure(target_window, text);
  return InstallOutcome::kPatchNotApplicable;
}

// A patch updates the installation that the uninstall key registers, and no
// other folder, whatever was asked: `settings` gets that folder. An ending
// when there is nothing to update (or the patch itself is damaged).
std::optional<InstallOutcome> PreparePatch(HWND target_window,
                                           const PatchRoad& patch,
                                           InstallationSettings& settings,
                                           InstallLog& log) {
  if (patch.state != PatchState::kRead) {
    log.Write("patch: its description or manifest is damaged");
    const wchar_t* text = FailureText(InstallOutcome::kExtractionFailed);
    log.Write(text);
    PostInstallFailure(target_window, text);
    return InstallOutcome::kExtractionFailed;
  }
  const PatchDescription& description = patch.description;
  log.Write(L"patch from version " + description.from_version + L" to " + description.to_version +
            L": " + std::to_wstring(description.files.size()) + L" files new or changed, " +
            std::to_wstring(description.removed.size()) + L" removed");
  const std::wstring registered =
      UninstallEntryValue(settings.reg_sub_key_uninstall, L"InstallLocation");
  if (registered.empty())
    return PatchNotApplicable(target_window, log, L"no installation of this product is registered");
  if (!SameRelativePath(registered, settings.installation_path))
    log.Write(L"the patch updates the registered installation: " + registered);
  settings.installation_path = registered;
  return std::nullopt;
}

InstallPlan PlanFor(const InstallationSettings& settings,
                    const InstallationServices& services,
                    const Detection& detected) {
  return services.patch ? services.patch->plan(settings, detected)
                        : PlanInstallation(settings, detected);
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

// Detect, plan, apply: what is there is read, the steps are planned and
// written into the log before anything changes, then run.
InstallOutcome RunInstallation(HWND target_window,
                               const InstallationSettings& requested,
                               const InstallationServices& services) {
  // A run without a log, reporter or cancel works with ones that do nothing.
  InstallLog no_log;
  InstallLog& log = services.log ? *services.log : no_log;
  // One spelling of the folder, made before anything is judged: the one that
  // is judged, used, registered and written into uninstall.dat, as the
  // uninstaller compares it.
  InstallationSettings settings = requested;
  if (services.patch) {
    if (const std::optional<InstallOutcome> ended =
            PreparePatch(target_window, *services.patch, settings, log))
      return *ended;
  }
  const std::wstring folder = CanonicalInstallFolder(settings.installation_path);
  LogSettings(log, settings);
  if (folder != settings.installation_path)
    log.Write(L"installation folder, canonical: " + folder);
  // Before anything is deleted or written: the cleanup works relative to
  // the folder, and a failed run takes back what it changed there.
  const FolderVerdict verdict = JudgeInstallFolder(folder);
  if (verdict != FolderVerdict::kAcceptable)
    return RefuseFolder(target_window, log, verdict);
  Detection detected;
  DetectInstallation(settings, folder, log, detected);
  // An existing folder that holds someone else's files is never made the
  // administrators' as a whole; nothing has been changed yet.
  if (detected.folder_exists && detected.held.root_handle() != nullptr &&
      !IsOwnFolder(detected.ownership))
    return RefuseFolder(target_window, log, FolderVerdict::kNotOurs);
  if (services.patch &&
      (detected.held.root_handle() == nullptr ||
       (detected.ownership != FolderOwnership::kRegistered && !detected.interrupted_run)))
    return PatchNotApplicable(
        target_window, log,
        L"the registered folder is no installation of this product: " + detected.folder);
  const InstallPlan plan = PlanFor(settings, services, detected);
  WritePlan(log, plan);
  InstallContext context{target_window, settings, services, log, detected};
  context.patch = services.patch ? &services.patch->description : nullptr;
  const InstallOutcome outcome = ApplyPlan(plan, context);
  if (outcome == InstallOutcome::kCompleted || outcome == InstallOutcome::kCompletedRestartNeeded)
    FinishInstallation(target_window, settings, services, detected.folder, log);
  return outcome;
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
