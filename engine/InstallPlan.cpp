/*
 * Finds out what an installation would meet, turns that into an ordered list of steps, and gives
 * the steps their shared helpers. Detection fills one Detection, whose hold on the folder stays
 * open for the steps; planning reads only the settings and the interrupted-run flag from it. The
 * plan is plain data that can be logged before any step runs. The steps report back through
 * StepResult, built by StopWith or ResultOf.
 */
#include "engine/InstallPlan.h"

#include "engine/InstallCancellation.h"
#include "engine/InstallLog.h"
#include "engine/RollbackOutside.h"
#include "engine/RunningClient.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

namespace {

// The folders of `folder` that are not there yet, innermost first: what a
// fresh installation makes, and what its failure takes away again.
std::vector<std::wstring> MissingFolders(const std::wstring& folder) {
  std::vector<std::wstring> missing;
  std::wstring path = folder;
  while (!path.empty() && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    missing.push_back(path);
    // For "C:\Games\Client" the first cut leaves "C:\Games"; the next backslash is at index 2,
    // below 3, so the walk stops and the drive root is never listed.
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3)
      break;
    path.resize(slash);
  }
  return missing;
}

}  // namespace

std::wstring UninstallEntryValue(const std::wstring& uninstall_sub_key, const wchar_t* name) {
  // The journal's Step serves here only as a buffer for the registry reader; nothing is recorded
  // for undo.
  InstallRollback::Step value{InstallRollback::Kind::kRegistryValue};
  if (!ReadRegistryValue(kUninstallKeyRoot + uninstall_sub_key, name, value) || !value.present ||
      value.type != REG_SZ)
    return {};
  // The data is counted in bytes, so the length is halved for two-byte characters. Registry text
  // may come with or without its terminator: 8 bytes holding "1.2" and a null give 4 characters,
  // which the cut below trims to 3.
  std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                    value.data.size() / sizeof(wchar_t));
  return text.substr(0, text.find(L'\0'));
}

namespace {

void DetectEarlierInstallation(const InstallationSettings& settings,
                               InstallLog& log,
                               Detection& detected) {
  detected.earlier_folder = UninstallEntryValue(settings.reg_sub_key_uninstall, L"InstallLocation");
  detected.earlier_version = UninstallEntryValue(settings.reg_sub_key_uninstall, L"DisplayVersion");
  // The folder alone decides: an entry with a version but no InstallLocation is logged as no
  // earlier installation.
  if (detected.earlier_folder.empty()) {
    log.Write("earlier installation: none");
    return;
  }
  log.Write(L"earlier installation: " + detected.earlier_folder + L", version " +
            (detected.earlier_version.empty() ? L"unknown" : detected.earlier_version));
}

}  // namespace

void ReadEarlierManifest(Detection& detected, InstallLog& log) {
  // Emptied first, so that a repeated reading keeps nothing of the one before.
  detected.earlier = InstallManifest{};
  detected.earlier_state = ReadInstallManifest(detected.held.root(), detected.earlier);
  log.Write(detected.earlier_state == ManifestState::kRead
                ? "earlier installation manifest: " +
                      std::to_string(detected.earlier.files.size()) + " files"
            : detected.earlier_state == ManifestState::kMissing
                ? std::string("earlier installation manifest: none")
                : std::string("earlier installation manifest: damaged, none of its files "
                              "is removed"));
}

void DetectInstallation(const InstallationSettings& settings,
                        const std::wstring& folder,
                        InstallLog& log,
                        Detection& detected) {
  detected.folder = folder;
  detected.missing_folders = MissingFolders(folder);
  // The walk tests the folder itself first, so an empty list means that it is there.
  detected.folder_exists = detected.missing_folders.empty();
  // Also true when the installation folder itself is missing.
  detected.temp_folder_missing =
      GetFileAttributesW((folder + L"\\" + kTempFolder).c_str()) == INVALID_FILE_ATTRIBUTES;
  DetectEarlierInstallation(settings, log, detected);
  // Only the installation folder's own client counts: any program can carry
  // the client's window mark.
  detected.client_running = FindRunningClientWindow(folder + L"\\" + kClientExecutable) != nullptr;
  log.Write(std::string("running client: ") + (detected.client_running ? "yes" : "none"));
  // Nothing can be held yet: held stays empty and hold_error stays ERROR_SUCCESS, which tells this
  // case from a folder that is there but refused the hold.
  if (!detected.folder_exists) {
    log.Write("installation folder: to be made");
    log.Write("earlier installation manifest: none");
    return;
  }
  // Held from here to the end of the run: what is read now is what the
  // steps change.
  if (!detected.held.HoldRoot(folder)) {
    // Saved before the log is written, since later calls may replace the last error.
    detected.hold_error = GetLastError();
    log.Write("installation folder: there, cannot be held (error " +
              std::to_string(detected.hold_error) + ")");
    return;
  }
  // Judged through the held handle, so the answer is about the very folder that the steps work in.
  detected.ownership = JudgeFolderOwnership(detected.held.root_handle(), detected.held.root(),
                                            settings.reg_sub_key_uninstall);
  log.Write(std::string("installation folder's owner: ") + FolderOwnershipName(detected.ownership));
  detected.interrupted_run =
      GetFileAttributesW((detected.held.root() + L"\\" + kRollbackJournal).c_str()) !=
      INVALID_FILE_ATTRIBUTES;
  log.Write(std::string("installation folder: there") +
            (detected.interrupted_run ? ", with an interrupted run's journal" : ""));
  // An interrupted run changes the manifest: read once it is taken back.
  if (!detected.interrupted_run)
    ReadEarlierManifest(detected, log);
}

InstallPlan PlanInstallation(const InstallationSettings& settings, const Detection& detected) {
  InstallPlan plan{FolderCreationStep(), FolderHoldStep(), FolderProtectionStep()};
  // Both runs use the same journal name, so the earlier run's journal is dealt with before
  // JournalStep starts a new one.
  if (detected.interrupted_run)
    plan.push_back(InterruptedRunStep());
  for (PlanStep (*step)() : {JournalStep, CleanupStep, LibraryStep, PayloadStep, ExtractionStep})
    plan.push_back(step());
  // A silent run over an interrupted one gets 3 + 1 + 5 + 8 = 17 steps; a window run without one
  // gets 3 + 5 + 7 = 15.
  AppendUpgradeSteps(settings, plan);
  return plan;
}

void AppendUpgradeSteps(const InstallationSettings& settings, InstallPlan& plan) {
  for (PlanStep (*step)() : {EarlierFilesStep, ManifestStep, OldUninstallKeyStep})
    plan.push_back(step());
  // The window applies its own autorun choice on the completion page.
  if (settings.silent)
    plan.push_back(AutoRunStep(settings.auto_boot));
  for (PlanStep (*step)() :
       {UninstallDataStep, UninstallRegistrationStep, StartMenuStep, DesktopLinkStep})
    plan.push_back(step());
}

void WritePlan(InstallLog& log, const InstallPlan& plan) {
  log.Write("plan: " + std::to_string(plan.size()) + " steps, then the commit");
  int number = 0;
  for (const PlanStep& step : plan) {
    std::string line = "plan " + std::to_string(++number) + ": " + step.name + "; progress ";
    line += step.progress == kNoProgress ? std::string("-") : std::to_string(step.progress);
    // The code printed is the step's planned ending, such as 6 for kExtractionFailed; a full disk
    // reported through StopWith ends with 7 instead.
    line += step.best_effort
                ? "; best effort"
                : "; a failure ends the run with " + std::to_string(ExitCodeFor(step.failure));
    line += std::string("; changes ") + step.changes + "; undo: " + step.undo;
    log.Write(line);
  }
}

// The cancellation service is optional: without one, a run is never seen as cancelled.
bool InstallContext::Cancelled() const {
  return services.cancellation != nullptr && services.cancellation->Requested();
}

// Can be called repeatedly: the flag lets the message out once, and it is set even when there is
// no window.
void InstallContext::PostCleaned() {
  if (!cleaned_posted && window)
    PostMessageW(window, WM_INSTALL_PROGRESS, 3, 0);
  cleaned_posted = true;
}

// For a failure that ends the run. The error overrides the outcome passed in: kPayloadNotWritten
// with error 112 becomes kDiskFull, while with error 5 it stays as it is.
StepResult StopWith(InstallOutcome outcome, DWORD error) {
  StepResult result;
  result.succeeded = false;
  result.error = error;
  result.stops = true;
  result.outcome = IsDiskFullError(error) ? InstallOutcome::kDiskFull : outcome;
  return result;
}

// Call it directly on the result of the Windows call, because the last error is read here and any
// call in between could change it. Unlike StopWith, it leaves stops false and sets no ending of
// its own.
StepResult ResultOf(bool succeeded) {
  StepResult result;
  result.succeeded = succeeded;
  result.error = succeeded ? ERROR_SUCCESS : GetLastError();
  return result;
}

}  // namespace zmbr
