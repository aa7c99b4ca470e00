// One whole installation, from the removal of stale files to the report that
// it succeeded, run on a thread of its own. It talks to the window only
// through the three posted messages below and never waits for the window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/InstallOutcome.h"
#include "engine/WorkerMessages.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {

// The installer's scratch folder in the installation folder and the two
// temporary files it writes there (relative paths): a failure keeps them,
// the next installation's cleanup and the uninstaller remove them.
inline constexpr wchar_t kTempFolder[] = L"tmp";
inline constexpr wchar_t kTemporaryLibrary[] = L"tmp\\7z.dll";
inline constexpr wchar_t kTemporaryPayload[] = L"tmp\\InstallationFiles.7z";

class CReporter;
class InstallCancellation;
class InstallLog;
struct PatchRoad;

// What a run works with besides its settings, made by the program's entry
// point (or a test) and kept alive until the worker has ended. A null member
// means: nothing is logged, nothing is reported, the run cannot be
// cancelled.
struct InstallationServices {
  InstallLog* log = nullptr;
  std::shared_ptr<CReporter> reporter;
  const InstallCancellation* cancellation = nullptr;
  // Set in a patch installer (PatchRoad.h): the run updates the registered
  // installation with the patch instead of installing the payload.
  std::shared_ptr<const PatchRoad> patch;
};

// The worker body, working from `settings` alone. `target_window` receives
// the messages; null on the silent road, where nothing is posted at all. A
// folder that the folder rules refuse ends the run before anything is deleted
// or written. A cancel request is honoured up to the end of the extraction; a
// cancelled run posts nothing more, takes back what it added and is never
// reported as a success.
InstallOutcome RunInstallation(HWND target_window,
                               const InstallationSettings& settings,
                               const InstallationServices& services);

// Starts "talvin.exe" from `installation_folder` through the command
// interpreter, without a console window, as the client expects to be started
// (the bare name resolves against the working folder). The interpreter is the
// one in the system folder: the installer runs elevated with its own download
// folder as the current directory, where a planted "cmd.exe" must never run.
// The client runs as the user of the desktop shell, like every later start
// of it; where there is no shell, as this process's user, and `log` (when
// given) says which. False when it could not be started.
bool StartInstalledClient(const std::wstring& installation_folder, InstallLog* log = nullptr);

// Runs RunInstallation on a new thread. With `wait` the call joins it and
// returns the outcome; without, the thread is detached, the window learns the
// outcome from the messages and the result means nothing.
InstallOutcome StartInstallationThread(HWND target_window,
                                       bool wait,
                                       InstallationSettings settings,
                                       InstallationServices services);

// Runs RunInstallation on a new thread that the caller keeps, so that it can
// cancel and wait for it. The outcome is written to `outcome`, when given,
// before the thread ends.
std::thread LaunchInstallationThread(HWND target_window,
                                     InstallationSettings settings,
                                     InstallationServices services,
                                     InstallOutcome* outcome = nullptr);

}  // namespace zmbr
