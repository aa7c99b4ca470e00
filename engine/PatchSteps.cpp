// The steps of a patch installer: the check that the installed version is
// the one the patch was made from, file by file, before anything changes;
// the new files made beside the installed ones from the patch's frames; and
// their move into place. Everything after them (the earlier version's files,
// the manifest, the registration, the links) are the full upgrade's own
// steps, under the same journal.
#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"
#include "common/TextConversion.h"
#include "engine/FileDelta.h"
#include "engine/FolderOwnership.h"
#include "engine/InstallLog.h"
#include "engine/InstallPlan.h"
#include "engine/PatchRoad.h"
#include "engine/WorkerMessages.h"

#if defined(ZMBR_STEP_FAULTS)
#include "engine/InstallApply.h"
#endif

namespace zmbr {

namespace {

// Where a new file is made before it replaces the installed one.
constexpr wchar_t kNewFileSuffix[] = L".zmbr_patch";
constexpr int kFilesBase = 3;
constexpr int kFilesSpan = 90;

std::wstring ParentOf(const std::wstring& relative) {
  const size_t slash = relative.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

std::wstring NameOf(const std::wstring& relative) {
  const size_t slash = relative.find_last_of(L'\\');
  return slash == std::wstring::npos ? relative : relative.substr(slash + 1);
}

StepResult NotApplicable(InstallContext& context, const std::wstring& reason) {
  context.log.Write(L"patch does not apply: " + reason);
  StepResult result = StopWith(InstallOutcome::kPatchNotApplicable, ERROR_SUCCESS);
  result.logged = true;
  return result;
}

// A failure of the patch's own files: logged with what went wrong.
StepResult FileFailed(InstallContext& context, const std::wstring& what, DWORD error) {
  context.log.Write(L"patch: " + what + L" (error " + std::to_wstring(error) + L")");
  StepResult result = StopWith(InstallOutcome::kExtractionFailed, error);
  result.logged = true;
  return result;
}

// The installed file `relative`, opened for reading as itself through the
// held folders on its way (never through a link).
EntryOutcome OpenInstalled(HeldFolders& held, const std::wstring& relative, ScopedHandle& file) {
  const std::wstring parent = ParentOf(relative);
  if (!parent.empty() && !held.Hold(parent, /*create=*/false))
    return EntryOutcome::kNotThere;
  const std::wstring parent_path = parent.empty() ? held.root() : held.root() + L"\\" + parent;
  return OpenEntryIn(held.handle(parent), parent_path, NameOf(relative), GENERIC_READ,
                     FILE_SHARE_READ, file);
}

// True when the installed file `relative` has `expected`; otherwise why not.
bool HasDigest(HeldFolders& held,
               const std::wstring& relative,
               const Sha256Digest& expected,
               std::wstring& why) {
  ScopedHandle file;
  Sha256Digest digest{};
  if (OpenInstalled(held, relative, file) != EntryOutcome::kDone) {
    why = L"missing or unreadable (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  if (!Sha256OfFile(file.Get(), digest)) {
    why = L"unreadable (error " + std::to_wstring(GetLastError()) + L")";
    return false;
  }
  why = L"another SHA-256: " + Utf8ToWide(Sha256Hex(digest));
  return digest == expected;
}

// Read again here: a killed run that was just taken back may have changed
// the registration and the manifest.
StepResult CheckInstalledVersion(InstallContext& context) {
  const PatchDescription& patch = *context.patch;
  Detection& detected = context.detected;
  const std::wstring& product = context.settings.reg_sub_key_uninstall;
  detected.ownership =
      JudgeFolderOwnership(detected.held.root_handle(), detected.held.root(), product);
  const std::wstring version = UninstallEntryValue(product, L"DisplayVersion");
  if (detected.ownership != FolderOwnership::kRegistered)
    return NotApplicable(context, L"the folder is no registered installation: " + context.folder());
  if (version != patch.from_version)
    return NotApplicable(context, L"version " + (version.empty() ? L"unknown" : version) +
                                      L" is installed, the patch is for " + patch.from_version);
  if (detected.earlier_state != ManifestState::kRead)
    return NotApplicable(context, L"the installed version's manifest is missing or damaged");
  HeldFolders held;
  if (!held.HoldRootOf(detected.held))
    return StopWith(InstallOutcome::kFolderNotHeld, GetLastError());
  for (const PatchExpectation& expected : patch.expected) {
    std::wstring why;
    if (!HasDigest(held, expected.path, expected.digest, why))
      return NotApplicable(context, L"the installed " + expected.path + L" differs from version " +
                                        patch.from_version + L"'s: " + why);
  }
  context.log.Write(L"patch applies: version " + version + L", " +
                    std::to_wstring(patch.expected.size()) + L" files as expected");
  StepResult result;
  result.logged = true;
  return result;
}

// Nothing to take back: the check changes nothing.
void NothingToTakeBack(InstallContext&, size_t, bool) {}

// The folder and the folders that the new files go into get the
// installation's security, as in a full upgrade, but not the rest of the
// tree: the check found the registered installation, whose full
// installation gave everything below the folder that security, so that
// no one but an administrator can have made or changed an entry there
// since. Resetting the whole tree took a second under Wine for 600 entries,
// a third of the patch's run.
StepResult ProtectPatchedFolders(InstallContext& context) {
  std::vector<std::wstring> folders;
  for (const PatchFile& file : context.patch->files) {
    const std::wstring folder = ParentOf(file.path);
    if (!folder.empty() && (folders.empty() || folders.back() != folder))
      folders.push_back(folder);
  }
  return ProtectFolderOnTheWay(context, &folders);
}

PlanStep PatchProtectionStep() {
  PlanStep step = FolderProtectionStep();
  step.changes =
      "the folder's owner and permissions (administrators only) and those of the folders of the "
      "new files";
  step.run = ProtectPatchedFolders;
  return step;
}

// A new file that is made, and its handle, kept open for the flush.
struct MadeFile {
  std::wstring path;
  ScopedHandle handle;
};

// Makes `file` beside its installed one, noted in the journal first, from
// its frame; the new file's digest is checked before it is kept, and its
// handle goes to `made_files` for the flush.
StepResult MakeNewFile(InstallContext& context,
                       HeldFolders& held,
                       const PatchFile& file,
                       std::vector<MadeFile>& made_files) {
  std::string_view frame;
  if (!PatchFrame(GetModuleHandleW(nullptr), file.frame, frame))
    return FileFailed(context, L"no frame for " + file.path, ERROR_RESOURCE_NAME_NOT_FOUND);
  const std::wstring made = file.path + kNewFileSuffix;
  if (!context.journal.BeforeWrite(made, /*is_folder=*/false) ||
      !context.detected.held.Hold(ParentOf(made), /*create=*/true, context.security.get()))
    return FileFailed(context, made + L" cannot be noted or its folder made", GetLastError());
  ScopedHandle installed;
  if (file.delta && OpenInstalled(held, file.path, installed) != EntryOutcome::kDone)
    return FileFailed(context, file.path + L" cannot be read", GetLastError());
  ScopedHandle output = CreateFreshFile(context.folder() + L"\\" + made, 0, 0);
  if (!output)
    return FileFailed(context, made + L" cannot be made", GetLastError());
  DWORD error = ERROR_SUCCESS;
  const DeltaStatus status =
      ApplyFileDelta(installed.Get(), frame, output.Get(), file.digest, error);
  // The archive's time, as the extraction gives it: the links that name the
  // file record it.
  if (status == DeltaStatus::kApplied &&
      (!file.time || SetFileTime(output.Get(), nullptr, nullptr, &*file.time))) {
    made_files.push_back({made, std::move(output)});
    return {};
  }
  if (status == DeltaStatus::kApplied)
    return FileFailed(context, made + L": its time cannot be set", GetLastError());
  context.log.Write(L"patch: " + file.path + L": " + Utf8ToWide(DeltaStatusName(status)));
  StepResult failed = StopWith(InstallOutcome::kExtractionFailed, error);
  failed.logged = true;
  return failed;
}

// Every new file is on the disk before any of them replaces an installed
// one. Flushed together, after the last is written: a flush after each file
// made the disk commit its journal once per file.
StepResult FlushNewFiles(InstallContext& context, const std::vector<MadeFile>& made_files) {
  for (const MadeFile& file : made_files) {
    if (!FlushFileBuffers(file.handle.Get()))
      return FileFailed(context, file.path + L" cannot be flushed", GetLastError());
  }
  return {};
}

#if defined(ZMBR_STEP_FAULTS)
// The test programs' seam (InstallApply.cpp): "hold<TAB>making the new
// files" keeps the step after its first new file until the run is cancelled
// (two minutes at most), so that a test cancels it there and sees what the
// take-back does with a file made and the others not.
void HoldAfterTheFirstFile(const InstallContext& context, size_t made) {
  if (made != 1 || !StepFaultNames("hold", "making the new files"))
    return;
  for (int waited = 0; waited < 12000 && !context.Cancelled(); ++waited)
    Sleep(10);
}
#else
void HoldAfterTheFirstFile(const InstallContext&, size_t) {}
#endif

StepResult Cancelled() {
  StepResult result;
  result.cancelled = true;
  result.logged = true;
  return result;
}

// Every new file is made before any installed one is touched; progress goes
// from 3 to 93 by the bytes made, and a cancel request is honoured between
// files.
StepResult MakeNewFiles(InstallContext& context) {
  context.PostCleaned();
  const PatchDescription& patch = *context.patch;
  const uint64_t total = patch.TotalBytes();
  uint64_t done = 0;
  HeldFolders held;
  if (!held.HoldRootOf(context.detected.held))
    return StopWith(InstallOutcome::kFolderNotHeld, GetLastError());
  int posted = kFilesBase;
  std::vector<MadeFile> made_files;
  for (const PatchFile& file : patch.files) {
    if (context.Cancelled())
      return Cancelled();
    const StepResult made = MakeNewFile(context, held, file, made_files);
    if (made.stops)
      return made;
    HoldAfterTheFirstFile(context, made_files.size());
    done += file.size;
    const int percent = kFilesBase + static_cast<int>(total ? done * kFilesSpan / total : 0);
    if (percent != posted && context.window)
      PostMessageW(context.window, WM_INSTALL_PROGRESS, static_cast<WPARAM>(percent), 0);
    posted = percent;
  }
  const StepResult flushed = FlushNewFiles(context, made_files);
  if (flushed.stops)
    return flushed;
  made_files.clear();
  context.log.Write("patch: " + std::to_string(patch.files.size()) + " new files made, " +
                    std::to_string(done) + " bytes");
  if (context.Cancelled())
    return Cancelled();
  StepResult result;
  result.logged = true;
  return result;
}

// Each installed file that the patch replaces is moved aside into the
// backup (or, for an added one, noted as new), and the new one renamed into
// its place. The removed ones go in the earlier version's step, as in a full
// upgrade: the new manifest lacks them.
StepResult PlaceNewFiles(InstallContext& context) {
  const PatchDescription& patch = *context.patch;
  HeldFolders held;
  if (!held.HoldRootOf(context.detected.held))
    return StopWith(InstallOutcome::kFolderNotHeld, GetLastError());
  for (const PatchFile& file : patch.files) {
    if (!context.journal.BeforeWrite(file.path, /*is_folder=*/false))
      return FileFailed(context, file.path + L" cannot be moved aside", GetLastError());
    if (MoveBelow(held, file.path + kNewFileSuffix, ParentOf(file.path), NameOf(file.path)) !=
        EntryOutcome::kDone)
      return FileFailed(context, file.path + L" cannot be put in place", GetLastError());
  }
  context.installed = patch.manifest;
  return {};
}

PlanStep PatchCheckStep() {
  return {"check of the installed version",
          kNoProgress,
          false,
          InstallOutcome::kPatchNotApplicable,
          false,
          "nothing (the registered version and the SHA-256 of every file the patch changes or "
          "removes)",
          "none",
          CheckInstalledVersion,
          NothingToTakeBack};
}

PlanStep NewFilesStep() {
  return {"making the new files",
          kNoProgress,
          false,
          InstallOutcome::kExtractionFailed,
          true,
          "the new and changed files, each beside its installed one (progress 3 to 93)",
          "the journal removes them",
          MakeNewFiles,
          nullptr};
}

PlanStep PlacementStep() {
  return {"putting the new files in place",
          kNoProgress,
          false,
          InstallOutcome::kExtractionFailed,
          false,
          "the changed files (moved aside), the new ones in their place",
          "the journal returns the earlier files",
          PlaceNewFiles,
          nullptr};
}

// The full upgrade's plan with the patch's steps in place of the cleanup,
// the temporary files and the extraction, and the check before anything
// but taking back a killed run.
InstallPlan PlanPatch(const InstallationSettings& settings, const Detection& detected) {
  InstallPlan plan{FolderHoldStep()};
  if (detected.interrupted_run)
    plan.push_back(InterruptedRunStep());
  for (PlanStep (*step)() :
       {PatchCheckStep, PatchProtectionStep, JournalStep, NewFilesStep, PlacementStep})
    plan.push_back(step());
  AppendUpgradeSteps(settings, plan);
  return plan;
}

}  // namespace

std::shared_ptr<const PatchRoad> LoadPatchRoad() {
  auto road = std::make_shared<PatchRoad>();
  road->state = LoadPatchDescription(GetModuleHandleW(nullptr), road->description);
  road->plan = PlanPatch;
  return road;
}

}  // namespace zmbr
