// One whole installation, from the removal of stale files to the report that
// it succeeded, run on a thread of its own. It talks to the window only
// through the three posted messages below and never waits for the window.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "engine/InstallOutcome.h"
#include "engine/WorkerMessages.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {

// The worker body, working from `settings` alone. `target_window` receives
// the messages; null on the silent road, where nothing is posted at all. A
// folder that the folder rules refuse ends the run before anything is deleted
// or written. A cancel request (InstallCancellation.h) is honoured up to the
// end of the extraction; a cancelled run posts nothing more, takes back what
// it added and is never reported as a success.
InstallOutcome RunInstallation(HWND target_window, const InstallationSettings& settings);
// The same with a copy of the process-wide configuration taken now.
InstallOutcome RunInstallation(HWND target_window);

// Starts "talvin.exe" from `installation_folder` through the command
// interpreter, without a console window, as the client expects to be started
// (the bare name resolves against the working folder). The interpreter is the
// one in the system folder: the installer runs elevated with its own download
// folder as the current directory, where a planted "cmd.exe" must never run.
// False when it could not be started.
bool StartInstalledClient(const std::wstring& installation_folder);

// Runs RunInstallation on a new thread with `settings`. With `wait` the call
// joins it and returns the outcome; without, the thread is detached, the
// window learns the outcome from the messages and the result means nothing.
InstallOutcome StartInstallationThread(HWND target_window,
                                       bool wait,
                                       InstallationSettings settings);
// The same with a copy of the process-wide configuration taken now, on the
// calling thread.
InstallOutcome StartInstallationThread(HWND target_window, bool wait);

// Clears an earlier cancel request and runs RunInstallation with `settings`
// on a new thread that the caller keeps, so that it can cancel and wait for
// it. The outcome is written to `outcome`, when given, before the thread ends.
std::thread LaunchInstallationThread(HWND target_window,
                                     InstallationSettings settings,
                                     InstallOutcome* outcome = nullptr);
// The same with a copy of the process-wide configuration taken now.
std::thread LaunchInstallationThread(HWND target_window, InstallOutcome* outcome = nullptr);

}  // namespace zmbr
