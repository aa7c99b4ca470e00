// An installation as a plan: detection reads what is there, the plan turns
// the settings and what was found into an ordered list of steps, and the
// apply (InstallApply.h) runs them, taking back every step done when one
// fails or the run is cancelled. Each step says what it changes and how it
// is taken back; the plan goes into the install log before anything changes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"
#include "engine/FolderOwnership.h"
#include "engine/InstallManifest.h"
#include "engine/InstallOutcome.h"
#include "engine/InstallRollback.h"
#include "engine/InstallationWorker.h"
#include "engine/ProtectedFolder.h"
#include "sevenzip/BitExtractor.h"

namespace zmbr {

struct PatchDescription;

// What is there before the run changes anything.
struct Detection {
  std::wstring folder;  // the installation folder, canonical (later: as held)
  bool folder_exists = false;
  // The folders of `folder` that are not there, innermost first, and whether
  // "tmp" is missing: what a failed run removes again when it is empty.
  std::vector<std::wstring> missing_folders;
  bool temp_folder_missing = false;
  // The installation folder, held once for the whole run: by the detection
  // when it is there, else by the step that makes it. Every step works
  // through it.
  HeldFolders held;
  DWORD hold_error = ERROR_SUCCESS;  // why an existing folder could not be held
  // Whose the existing folder is (as held): only one of ours is re-permissioned
  // and filled; a folder made by this run is ours too.
  FolderOwnership ownership = FolderOwnership::kEmpty;
  // The earlier installation that the uninstall key names, and its version.
  std::wstring earlier_folder;
  std::wstring earlier_version;
  bool interrupted_run = false;  // a killed run's journal is in the folder
  // That journal, held and read before anything is changed: the protection
  // of the folder resets its owner, which told who wrote it.
  InterruptedRun interrupted;
  InstallManifest earlier;  // the earlier version's manifest
  ManifestState earlier_state = ManifestState::kMissing;
};

// Reads what is there for an installation with `settings` into `folder`
// (canonical, accepted by the folder rules), and writes it into `log`.
void DetectInstallation(const InstallationSettings& settings,
                        const std::wstring& folder,
                        InstallLog& log,
                        Detection& detected);

// The text value `name` of the uninstall entry `uninstall_sub_key` (32-bit
// view); empty when it is not there or no text.
std::wstring UninstallEntryValue(const std::wstring& uninstall_sub_key, const wchar_t* name);

// Reads the earlier version's manifest through the held folder and says
// what it found in `log`.
void ReadEarlierManifest(Detection& detected, InstallLog& log);

// What one step's Do reports.
struct StepResult {
  bool succeeded = true;
  DWORD error = ERROR_SUCCESS;
  // The run cannot go on: it ends with `outcome` (and the window shows
  // `text`, when set, instead of the outcome's own text).
  bool stops = false;
  InstallOutcome outcome = InstallOutcome::kCompleted;
  const wchar_t* text = nullptr;
  bool cancelled = false;  // the step saw the cancel request and stopped
  bool logged = false;     // the step wrote its own lines; no result line
};

// Everything the steps work with and hand on to each other.
struct InstallContext {
  InstallContext(HWND target_window,
                 const InstallationSettings& run_settings,
                 const InstallationServices& run_services,
                 InstallLog& run_log,
                 Detection& run_detected)
      : window(target_window),
        settings(run_settings),
        services(run_services),
        log(run_log),
        detected(run_detected) {}
  InstallContext(const InstallContext&) = delete;
  InstallContext& operator=(const InstallContext&) = delete;

  HWND window = nullptr;
  const InstallationSettings& settings;
  const InstallationServices& services;
  InstallLog& log;
  Detection& detected;
  InstallRollback journal;
  ProtectedFolderSecurity security;
  ScopedHandle library;  // the extraction library, locked until loaded
  ScopedHandle archive;  // the payload, read through the handle that wrote it
  std::vector<ArchiveItem> items;
  InstallManifest installed;                // what this run's payload put there
  InstallManifest stale;                    // what the earlier version had and this one lacks
  const PatchDescription* patch = nullptr;  // a patch installer's (PatchRoad.h)
  bool cleaned_posted = false;

  bool Cancelled() const;
  // Progress 3 belongs to the cleanup; a run that fails before it still
  // shows it first, as the window has always seen it.
  void PostCleaned();
  const std::wstring& folder() const { return detected.folder; }
};

// "No progress posted after this step".
inline constexpr int kNoProgress = -1;

struct PlanStep {
  const char* name;        // as the log names the step and its result
  int progress;            // posted once it is done, or kNoProgress
  bool best_effort;        // a failure is logged and the run goes on
  InstallOutcome failure;  // how a failure ends the run (not for best effort)
  bool cancel_point;       // a cancel request is honoured before it
  const char* changes;     // what it changes, for the plan in the log
  const char* undo;        // how it is taken back
  StepResult (*run)(InstallContext& context);
  // Takes the step back (also a failed one's part); `mark` is the journal's
  // mark before it ran. Null: the journal's records since `mark`.
  void (*take_back)(InstallContext& context, size_t mark, bool cancelled);
};
using InstallPlan = std::vector<PlanStep>;

// The steps of an installation with `settings` over what `detected` found.
InstallPlan PlanInstallation(const InstallationSettings& settings, const Detection& detected);
// The steps after the new files are in place, the same for a full
// installation and a patch: the earlier version's files, the manifest, the
// registration and the links.
void AppendUpgradeSteps(const InstallationSettings& settings, InstallPlan& plan);
// Writes the plan into the log, one line per step.
void WritePlan(InstallLog& log, const InstallPlan& plan);
// The protection step's work (ProtectInstallationFolder), with everything
// below the folder reset or, with `only_on_the_way`, only those folders.
[[nodiscard]] StepResult ProtectFolderOnTheWay(InstallContext& context,
                                               const std::vector<std::wstring>* only_on_the_way);

// The steps, one function per step (FolderSteps.cpp, RegistrationSteps.cpp,
// LinkSteps.cpp).
PlanStep FolderCreationStep();
PlanStep FolderHoldStep();
PlanStep FolderProtectionStep();
PlanStep InterruptedRunStep();
PlanStep JournalStep();
PlanStep CleanupStep();
PlanStep LibraryStep();
PlanStep PayloadStep();
PlanStep ExtractionStep();
PlanStep EarlierFilesStep();
PlanStep ManifestStep();
PlanStep OldUninstallKeyStep();
PlanStep AutoRunStep(bool enable);
PlanStep UninstallDataStep();
PlanStep UninstallRegistrationStep();
PlanStep StartMenuStep();
PlanStep DesktopLinkStep();

// A step that failed or stopped with `error`: a full disk is its own ending.
StepResult StopWith(InstallOutcome outcome, DWORD error);
// A step's plain result: done, or failed with the last error.
StepResult ResultOf(bool succeeded);

}  // namespace zmbr
