// The steps in the installation folder: making, holding and protecting it,
// taking back an interrupted run, the journal, the cleanup, the temporary
// files, the extraction, the earlier version's files and the manifest.
#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"
#include "engine/InstallFolderRules.h"
#include "engine/InstallLog.h"
#include "engine/InstallPlan.h"
#include "engine/PayloadExtraction.h"
#include "engine/PreInstallCleanup.h"
#include "engine/ProtectedFolder.h"

namespace zmbr {

namespace {

constexpr int kExtractionBase = 3;
constexpr int kExtractionSpan = 90;

StepResult Stop(InstallOutcome outcome, DWORD error) {
  StepResult result;
  result.succeeded = false;
  result.error = error;
  result.stops = true;
  result.outcome = outcome;
  return result;
}

// A folder made here gets administrators-only write access from the start;
// an existing one gets it once it is held (the protection step).
StepResult CreateFolder(InstallContext& context) {
  const DWORD attributes = GetFileAttributesW(context.folder().c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY)
               ? StepResult{}
               : Stop(InstallOutcome::kFolderNotCreated, ERROR_DIRECTORY);
  }
  if (CreateProtectedFolderTree(context.folder()))
    return {};
  return Stop(InstallOutcome::kFolderNotCreated, GetLastError());
}

// The folders this run made go once nothing holds them any more; "tmp" too
// when it was not there (a failure's temporary files keep it).
void RemoveMadeFolders(InstallContext& context, size_t, bool) {
  Detection& detected = context.detected;
  detected.held.Release();
  if (detected.temp_folder_missing)
    (void)DeletePath(context.folder() + L"\\" + kTempFolder, Removal::kEmptyFolder);
  for (const std::wstring& made : detected.missing_folders)
    (void)DeletePath(made, Removal::kEmptyFolder);
}

// Until the run ends the folder is held open, so that it cannot be renamed or
// replaced by a link, and may not be one. The held folder's own path (a
// folder above it may be a link that the administrator chose) is judged once
// more, and registered.
StepResult HoldFolder(InstallContext& context) {
  Detection& detected = context.detected;
  if (detected.held.root_handle() == nullptr) {
    if (detected.folder_exists) {
      SetLastError(detected.hold_error);
      return StopWith(InstallOutcome::kFolderNotHeld, detected.hold_error);
    }
    if (!detected.held.HoldRoot(context.folder()))
      return StopWith(InstallOutcome::kFolderNotHeld, GetLastError());
  }
  const std::wstring held_path = FinalPathOf(detected.held.root_handle());
  if (held_path.empty() || held_path == detected.folder)
    return {};
  const FolderVerdict verdict = JudgeInstallFolder(held_path);
  context.log.Write(L"installation folder, as held: " + held_path);
  if (verdict != FolderVerdict::kAcceptable) {
    context.log.Write(std::string("installation folder refused: ") + FolderVerdictName(verdict));
    StepResult refused = Stop(InstallOutcome::kFolderRefused, ERROR_SUCCESS);
    refused.text = FolderRefusalText(verdict);
    refused.logged = true;
    return refused;
  }
  detected.folder = held_path;
  return {};
}

void ReleaseFolder(InstallContext& context, size_t, bool) {
  context.detected.held.Release();
}

// Fresh, empty or an installation of ours (a folder with anyone else's
// entries was refused before the plan): the folder that the Run value and
// the uninstall entry point into is the administrators' own, and so is
// everything below it, also what a user put there before. A volume that keeps
// no permissions (FAT32, exFAT: many game drives) has nothing to protect
// with; installing there stays possible.
StepResult ProtectFolder(InstallContext& context) {
  return ProtectFolderOnTheWay(context, nullptr);
}

}  // namespace

StepResult ProtectFolderOnTheWay(InstallContext& context,
                                 const std::vector<std::wstring>* only_on_the_way) {
  const HANDLE held = context.detected.held.root_handle();
  DWORD volume_flags = 0;
  const bool keeps_permissions = !GetVolumeInformationByHandleW(held, nullptr, 0, nullptr, nullptr,
                                                                &volume_flags, nullptr, 0) ||
                                 (volume_flags & FILE_PERSISTENT_ACLS) != 0;
  StepResult result;
  std::vector<std::wstring> links;
  if (!keeps_permissions) {
    context.log.Write(
        "protecting the installation folder: skipped, its volume keeps no permissions");
    result.logged = true;
  } else if (!ProtectInstallationFolder(context.folder(), held, links, only_on_the_way)) {
    return Stop(InstallOutcome::kFolderNotCreated, GetLastError());
  }
  for (const std::wstring& link : links)
    context.log.Write(L"protecting the installation folder: a link, passed over: " + link);
  for (const std::wstring& ancestor : AncestorsUsersCanReplace(context.folder()))
    context.log.Write(L"warning: a user who is no administrator can replace " + ancestor +
                      L", and with it the installation folder");
  return result;
}

namespace {

// The folder stays the administrators' when the run is taken back: a
// folder that other users could write to is what the protection removed.
void KeepProtection(InstallContext&, size_t, bool) {}

// An earlier run that was killed halfway is taken back before this one
// looks at the folder; what the earlier version installed is read then.
StepResult TakeBackInterruptedRun(InstallContext& context) {
  (void)RecoverInterruptedRun(context.detected.held, context.detected.interrupted, context.log);
  ReadEarlierManifest(context.detected, context.log);
  StepResult result;
  result.logged = true;
  return result;
}

StepResult BeginJournal(InstallContext& context) {
  if (!context.journal.Begin(context.detected.held, context.log))
    return StopWith(InstallOutcome::kFolderNotHeld, GetLastError());
  return {};
}

// Every step after it is taken back by now: the backup folder and the
// journal go (or stay, when something could not be taken back).
void EndJournal(InstallContext& context, size_t, bool) {
  (void)context.journal.Rollback(context.log);
}

// The cleanup moves its entries aside, so that a failure returns them; the
// installer's own scratch folder only ever holds its temporary files and is
// emptied outright.
StepResult CleanUp(InstallContext& context) {
  bool cleaned = true;
  for (const std::wstring& listed : context.settings.pre_deleted_files) {
    const std::wstring entry = CleanupEntryPath(listed);
    if (entry.empty())
      continue;
    if (SameRelativePath(entry, kTempFolder)) {
      DeletePreDeletedFiles(context.detected.held, {entry});
    } else if (!IsRelativePathOfPlainNames(entry)) {
      context.log.Write(L"cleanup: not a path below the folder, passed over: " + listed);
    } else {
      const EntryOutcome moved = context.journal.MoveAside(entry);
      if (moved == EntryOutcome::kLeftAlone) {
        context.log.Write(
            L"cleanup: left alone, it or a folder on its way cannot be told apart "
            L"from a link: " +
            entry);
      } else if (moved == EntryOutcome::kFailed) {
        cleaned = false;
        context.log.Write(L"cleanup: " + entry + L" cannot be moved aside (error " +
                          std::to_wstring(GetLastError()) + L")");
      }
    }
  }
  StepResult result;
  result.succeeded = cleaned;
  return result;
}

// The journal returns what the cleanup moved aside; the scratch folder it
// emptied comes back (empty) when it was there.
void UndoCleanup(InstallContext& context, size_t mark, bool) {
  (void)context.journal.UndoSince(mark, context.log);
  if (!context.detected.temp_folder_missing)
    (void)context.detected.held.Hold(kTempFolder, /*create=*/true, context.security.get());
}

// The library file stays open against writers until it has been loaded, and
// the loaded module must be that file. "tmp" is held with the folder, and
// when made here it is writable by administrators only.
StepResult WriteLibrary(InstallContext& context) {
  if (!context.detected.held.Hold(kTempFolder, /*create=*/true, context.security.get())) {
    const DWORD error = GetLastError();
    context.log.Step("holding the installation folder", false, error);
    StepResult result = StopWith(InstallOutcome::kFolderNotHeld, error);
    result.logged = true;
    return result;
  }
  const std::wstring library = context.folder() + L"\\" + kTemporaryLibrary;
  if (WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, library, context.library))
    return {};
  return StopWith(InstallOutcome::kLibraryNotWritten, GetLastError());
}

// A failure keeps the temporary files, as it always has; a cancel deletes
// them, through the handles: the files written, not whatever the names mean
// now.
void CloseLibrary(InstallContext& context, size_t, bool cancelled) {
  if (cancelled && context.library)
    (void)DeleteByHandle(context.library.Get());
  context.library.Reset();
}

// The archive is read through the handle that wrote it, never reopened.
StepResult WritePayload(InstallContext& context) {
  const std::wstring payload = context.folder() + L"\\" + kTemporaryPayload;
  if (WriteResourceToOpenFile(kPackageResourceName, kPayloadResourceType, payload, context.archive))
    return {};
  return StopWith(InstallOutcome::kPayloadNotWritten, GetLastError());
}

void ClosePayload(InstallContext& context, size_t, bool cancelled) {
  if (cancelled && context.archive)
    (void)DeleteByHandle(context.archive.Get());
  context.archive.Reset();
}

// Every file the extraction replaces is moved aside first, and every one it
// adds is noted: a failure or a cancel takes it all back. The extraction
// stops at its next progress report once cancelled; past it nothing is
// cancelled any more.
StepResult Extract(InstallContext& context) {
  ExtractProgressState progress;
  progress.target_window = context.window;
  progress.base = kExtractionBase;
  progress.span = kExtractionSpan;
  progress.cancellation = context.services.cancellation;
  InstallRollback& journal = context.journal;
  const bool extracted = ExtractArchive(
      context.folder() + L"\\" + kTemporaryLibrary, context.library.Get(), context.archive.Get(),
      context.folder() + L"\\" + kTemporaryPayload, context.folder(), &progress, &context.items,
      [&journal](const std::wstring& relative, bool is_folder) {
        return journal.BeforeWrite(relative, is_folder);
      });
  const DWORD error = extracted ? ERROR_SUCCESS : GetLastError();
  if (context.Cancelled()) {
    StepResult cancelled;
    cancelled.cancelled = true;
    cancelled.logged = true;
    return cancelled;
  }
  if (!extracted)
    return StopWith(InstallOutcome::kExtractionFailed, error);
  // Results are not examined: the files go when their handles close.
  (void)DeleteByHandle(context.library.Get());
  (void)DeleteByHandle(context.archive.Get());
  context.library.Reset();
  context.archive.Reset();
  context.installed = ManifestFromItems(context.items);
  return {};
}

// What the earlier version had and this one no longer carries goes: moved
// aside like everything else until the run is kept.
StepResult RemoveEarlierFiles(InstallContext& context) {
  const Detection& detected = context.detected;
  context.stale = detected.earlier_state == ManifestState::kRead
                      ? StaleEntries(detected.earlier, context.installed)
                      : InstallManifest{};
  for (const ManifestFile& file : context.stale.files) {
    switch (context.journal.MoveAside(file.path)) {
      case EntryOutcome::kDone:
        context.log.Write(L"earlier version's file removed: " + file.path);
        break;
      case EntryOutcome::kNotThere:
        context.log.Write(L"earlier version's file not there: " + file.path);
        break;
      case EntryOutcome::kLeftAlone:
        context.log.Write(
            L"earlier version's file left alone, it or a folder on its way cannot "
            L"be told apart from a link: " +
            file.path);
        break;
      case EntryOutcome::kFailed:
        context.log.Write(L"earlier version's file not removed (error " +
                          std::to_wstring(GetLastError()) + L"): " + file.path);
        break;
    }
  }
  StepResult result;
  result.logged = true;
  return result;
}

// The earlier manifest is moved aside, and the new one noted as new.
StepResult WriteManifest(InstallContext& context) {
  return ResultOf(context.journal.BeforeWrite(kInstallManifestFile, /*is_folder=*/false) &&
                  WriteInstallManifest(context.folder(), context.installed));
}

}  // namespace

PlanStep FolderCreationStep() {
  return {"creation of the installation folder",
          kNoProgress,
          false,
          InstallOutcome::kFolderNotCreated,
          false,
          "the folders of the path that are missing",
          "the folders made are removed when empty",
          CreateFolder,
          RemoveMadeFolders};
}

PlanStep FolderHoldStep() {
  return {"holding the installation folder",
          kNoProgress,
          false,
          InstallOutcome::kFolderNotHeld,
          false,
          "nothing (the folder is held open until the run ends)",
          "the folder is let go",
          HoldFolder,
          ReleaseFolder};
}

PlanStep FolderProtectionStep() {
  return {"protecting the installation folder",
          kNoProgress,
          false,
          InstallOutcome::kFolderNotCreated,
          false,
          "the folder's owner and permissions (administrators only)",
          "none, the folder stays the administrators'",
          ProtectFolder,
          KeepProtection};
}

PlanStep InterruptedRunStep() {
  return {"taking back an interrupted run",
          kNoProgress,
          true,
          InstallOutcome::kCompleted,
          false,
          "what the interrupted run changed (its journal)",
          "none, the earlier state is back",
          TakeBackInterruptedRun,
          KeepProtection};
}

PlanStep JournalStep() {
  return {"starting the rollback journal",
          kNoProgress,
          false,
          InstallOutcome::kFolderNotHeld,
          false,
          "the journal and the backup folder",
          "both go",
          BeginJournal,
          EndJournal};
}

PlanStep CleanupStep() {
  return {"cleanup of stale files",
          3,
          true,
          InstallOutcome::kCompleted,
          false,
          "the cleanup list's entries (moved aside), the temporary files",
          "the journal returns the entries; tmp comes back when it was there",
          CleanUp,
          UndoCleanup};
}

PlanStep LibraryStep() {
  return {"writing the extraction library",         kNoProgress,  false,
          InstallOutcome::kLibraryNotWritten,       true,         "tmp\\7z.dll",
          "kept on a failure, deleted on a cancel", WriteLibrary, CloseLibrary};
}

PlanStep PayloadStep() {
  return {"writing the payload",
          kNoProgress,
          false,
          InstallOutcome::kPayloadNotWritten,
          true,
          "tmp\\InstallationFiles.7z",
          "kept on a failure, deleted on a cancel",
          WritePayload,
          ClosePayload};
}

PlanStep ExtractionStep() {
  return {"extraction",
          kNoProgress,
          false,
          InstallOutcome::kExtractionFailed,
          false,
          "the client's files (progress 3 to 93)",
          "the journal removes the new files and returns the replaced ones",
          Extract,
          nullptr};
}

PlanStep EarlierFilesStep() {
  return {"removal of the earlier version's files",
          kNoProgress,
          true,
          InstallOutcome::kCompleted,
          false,
          "the files the earlier manifest lists and the payload lacks (moved aside)",
          "the journal returns them",
          RemoveEarlierFiles,
          nullptr};
}

PlanStep ManifestStep() {
  return {"installation manifest",
          kNoProgress,
          true,
          InstallOutcome::kCompleted,
          false,
          "install_manifest.txt",
          "the journal returns the earlier one",
          WriteManifest,
          nullptr};
}

}  // namespace zmbr
