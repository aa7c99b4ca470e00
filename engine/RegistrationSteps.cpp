// The registration steps: the old uninstall key, the Run value, the
// uninstall data file and the uninstall entry with the executable-path key.
// Each notes in the journal what it replaces before it writes, so that a
// failure or a cancel, and the next run after a kill, write it back.
#include <iterator>

#include "engine/InstallLog.h"
#include "engine/InstallPlan.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

namespace {

// Whether the journal noted what the step replaces: otherwise the change is
// not made (it could not be taken back), and the step failed.
StepResult Unrecorded() {
  return ResultOf(false);
}

StepResult RemoveOldUninstallKey(InstallContext& context) {
  if (!context.journal.BeforeRegistryKeyRemoval(kUninstallKeyRoot +
                                                std::wstring(kLegacyUninstallKeyName)))
    return Unrecorded();
  return ResultOf(DeleteUninstallKey(kLegacyUninstallKeyName));
}

StepResult WriteAutoRun(InstallContext& context) {
  if (!context.journal.BeforeRegistryValue(kAutoRunKey, kAutoRunValueName))
    return Unrecorded();
  return ResultOf(SetAutoRun(context.settings.auto_boot, context.folder()));
}

StepResult WriteUninstallDataFile(InstallContext& context) {
  if (!context.journal.BeforeWrite(kUninstallDataFile, /*is_folder=*/false))
    return Unrecorded();
  const InstallationSettings& settings = context.settings;
  return ResultOf(
      WriteUninstallData(context.folder(), settings.shortcut_name, settings.reg_sub_key_uninstall));
}

StepResult RegisterUninstallEntry(InstallContext& context) {
  const InstallationSettings& settings = context.settings;
  const std::wstring uninstall_key = kUninstallKeyRoot + settings.reg_sub_key_uninstall;
  const std::wstring exe_path_key = L"SOFTWARE\\" + settings.reg_sub_key_exe_path;
  InstallRollback& journal = context.journal;
  if (!journal.BeforeRegistryKey(uninstall_key) || !journal.BeforeRegistryKey(exe_path_key) ||
      !journal.BeforeRegistryValue(exe_path_key, kExePathValueName))
    return Unrecorded();
  for (const wchar_t* name : kUninstallValueNames) {
    if (!journal.BeforeRegistryValue(uninstall_key, name))
      return Unrecorded();
  }
  return ResultOf(WriteUninstallRegistration(context.folder(), settings.reg_sub_key_uninstall,
                                             settings.reg_sub_key_exe_path, settings.version));
}

}  // namespace

PlanStep OldUninstallKeyStep() {
  return {"removal of the old uninstall key",
          kNoProgress,
          true,
          InstallOutcome::kCompleted,
          false,
          "the uninstall key ZMBRAcc of earlier releases",
          "the journal writes the key and its values back",
          RemoveOldUninstallKey,
          nullptr};
}

PlanStep AutoRunStep(bool enable) {
  return {enable ? "autorun value written" : "autorun value removed",
          kNoProgress,
          true,
          InstallOutcome::kCompleted,
          false,
          "the Run value ZMBRAcc",
          "the journal writes the earlier value back, or removes it",
          WriteAutoRun,
          nullptr};
}

PlanStep UninstallDataStep() {
  return {"uninstall data",
          95,
          true,
          InstallOutcome::kCompleted,
          false,
          "uninstall.dat",
          "the journal returns the earlier file, or removes it",
          WriteUninstallDataFile,
          nullptr};
}

PlanStep UninstallRegistrationStep() {
  return {"uninstall registration",
          98,
          true,
          InstallOutcome::kCompleted,
          false,
          "the uninstall entry and the executable-path key",
          "the journal writes the earlier values back and removes the keys it made",
          RegisterUninstallEntry,
          nullptr};
}

}  // namespace zmbr
