// The uninstaller's exit codes, the same on the silent and the interactive
// road. The README lists them for the people who script uninstallations.
#pragma once

namespace zmbr::uninstall {

enum ExitCode : int {
  // Everything the installation made is gone.
  kExitDone = 0,
  // The user answered Cancel (or closed the question): nothing was touched.
  kExitCancelled = 1,
  // The uninstaller's own folder is a drive root, a system folder, no
  // registered installation (neither uninstall.dat in it nor the uninstall
  // key's InstallLocation naming it) or cannot be resolved: nothing was
  // touched.
  kExitRefusedFolder = 2,
  // Some of the installation's files or folders could not be removed (in
  // use, access denied); everything else was removed.
  kExitIncomplete = 3,
  // The uninstaller could not copy itself to a private temporary folder or
  // start that copy: nothing was touched.
  kExitHandOffFailed = 4,
  // Another uninstaller is running: nothing was touched.
  kExitAlreadyRunning = 5,
};

}  // namespace zmbr::uninstall
