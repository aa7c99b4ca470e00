/*
 * Turns the way an installation ended into a process exit code and into words for the install log,
 * and tells a full disk from other Windows errors. Both mappings switch over the same enumeration
 * without a default, so a new ending needs a case in each of them. The functions keep no state.
 */
#include "engine/InstallOutcome.h"

#include <windows.h>

namespace zmbr {

int ExitCodeFor(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::kCompleted:
      return exit_code::kCompleted;
    case InstallOutcome::kFolderRefused:
      return exit_code::kFolderRefused;
    case InstallOutcome::kFolderNotCreated:
      return exit_code::kFolderNotCreated;
    case InstallOutcome::kLibraryNotWritten:
      return exit_code::kLibraryNotWritten;
    case InstallOutcome::kPayloadNotWritten:
      return exit_code::kPayloadNotWritten;
    case InstallOutcome::kExtractionFailed:
      return exit_code::kExtractionFailed;
    case InstallOutcome::kDiskFull:
      return exit_code::kDiskFull;
    case InstallOutcome::kCancelled:
      return exit_code::kCancelled;
    // A success whose code is not 0: a caller that takes every nonzero code for a failure misreads
    // 3010.
    case InstallOutcome::kCompletedRestartNeeded:
      return exit_code::kCompletedRestartNeeded;
    case InstallOutcome::kFolderNotHeld:
      return exit_code::kFolderNotHeld;
    case InstallOutcome::kPatchNotApplicable:
      return exit_code::kPatchNotApplicable;
  }
  // Reached only by a value that is no enumerator, such as a cast integer; it gives 6, never the 0
  // of a success.
  return exit_code::kExtractionFailed;
}

const char* OutcomeName(InstallOutcome outcome) {
  switch (outcome) {
    case InstallOutcome::kCompleted:
      return "completed";
    case InstallOutcome::kFolderRefused:
      return "installation folder refused";
    case InstallOutcome::kFolderNotCreated:
      return "installation folder cannot be created";
    case InstallOutcome::kLibraryNotWritten:
      return "extraction library not written";
    case InstallOutcome::kPayloadNotWritten:
      return "payload not written";
    case InstallOutcome::kExtractionFailed:
      return "extraction failed";
    case InstallOutcome::kDiskFull:
      return "disk full";
    case InstallOutcome::kCancelled:
      return "cancelled";
    case InstallOutcome::kCompletedRestartNeeded:
      return "completed, restart needed";
    case InstallOutcome::kFolderNotHeld:
      return "installation folder cannot be held";
    case InstallOutcome::kPatchNotApplicable:
      return "patch not applicable";
  }
  return "unknown";
}

// Windows reports a full volume as 112 or 39, depending on the call that failed, so both count.
bool IsDiskFullError(unsigned long error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace zmbr
