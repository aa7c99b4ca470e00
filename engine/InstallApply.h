// Runs an installation plan (InstallPlan.h): each step's Do in order, and
// when one fails or the run is cancelled, the Undo of every step begun, last
// first. A guard takes everything back when it goes out of scope unless the
// run committed, so that no way out of the run can forget it.
#pragma once

#include "engine/InstallOutcome.h"
#include "engine/InstallPlan.h"

namespace zmbr {

// Runs `plan` in `context` to its commit: the journal goes, then the
// backup, and the earlier version's emptied folders. The outcome is
// kCompleted (or kCompletedRestartNeeded), or how a failure or a cancel
// ended the run, after everything was taken back and the window was told.
InstallOutcome ApplyPlan(const InstallPlan& plan, InstallContext& context);

// The text that the window shows (and the log has) for a failed run's
// `outcome`.
const wchar_t* FailureText(InstallOutcome outcome);

#if defined(ZMBR_STEP_FAULTS)
// The test programs' step-fault seam (InstallApply.cpp): true when the
// program's fault is `action` at the step named `step`.
[[nodiscard]] bool StepFaultNames(const char* action, const char* step);
#endif

// Posts WM_INSTALL_FAILED with `text` to `window` (none when null).
// Ownership of the text passes to the window once the post succeeds.
void PostInstallFailure(HWND window, const wchar_t* text);

}  // namespace zmbr
