// How one installation ended, and the process exit code that each ending
// gives. Deployment tools read these codes, so they are fixed: a code is
// never renumbered or reused, new endings get new codes.
#pragma once

namespace zmbr {

enum class InstallOutcome {
  kCompleted,
  kFolderRefused,      // a drive root, a system folder, a relative path, ...
  kFolderNotCreated,   // the installation folder cannot be created
  kLibraryNotWritten,  // failure -1: the 7-Zip library could not be written
  kPayloadNotWritten,  // failure -2: the payload could not be written
  kExtractionFailed,   // failure -3: the payload could not be extracted
  kDiskFull,           // any of the three above because the disk is full
  kCancelled,          // the user cancelled in the window
  // Completed; an earlier file that another program still held was moved
  // aside and is deleted at the next restart.
  kCompletedRestartNeeded,
  // The installation folder cannot be held open, or its rollback journal
  // cannot be started: nothing is written into it.
  kFolderNotHeld,
  // A patch installer found no installation it applies to: none of this
  // product, another version, or a file it changes or removes that differs
  // from what that version had. Nothing was changed.
  kPatchNotApplicable,
};

namespace exit_code {
inline constexpr int kCompleted = 0;
inline constexpr int kAnotherInstallerRuns = -1;
// The window road ends with the message loop's value, whatever happened in
// the window (the window itself tells the user).
inline constexpr int kWindowRoad = 1;
inline constexpr int kFolderRefused = 2;
inline constexpr int kFolderNotCreated = 3;
inline constexpr int kLibraryNotWritten = 4;
inline constexpr int kPayloadNotWritten = 5;
inline constexpr int kExtractionFailed = 6;
inline constexpr int kDiskFull = 7;
inline constexpr int kCancelled = 8;
// What deployment tools (msiexec's ERROR_SUCCESS_REBOOT_REQUIRED) read as
// "installed, restart needed".
inline constexpr int kCompletedRestartNeeded = 3010;
inline constexpr int kFolderNotHeld = 9;
inline constexpr int kPatchNotApplicable = 10;
}  // namespace exit_code

// The exit code of a silent run that ended with `outcome`.
int ExitCodeFor(InstallOutcome outcome);

// A short English name for the install log ("completed", "disk full", ...).
const char* OutcomeName(InstallOutcome outcome);

// True for the Windows errors that mean the disk is full.
bool IsDiskFullError(unsigned long error);

}  // namespace zmbr
