// The engine's operations in their one-argument forms, over the process-wide
// configuration (InstallationConfigure::GetInstance) and report front
// (CReporter::Instance). They are the whole program's global entry points,
// kept here together: tests and tools that drive one operation call them.
// The program itself never does: its entry point reads the configuration
// once, makes the reporter and the log, and hands them down through the
// forms that take them as arguments.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "engine/InstallOutcome.h"
#include "engine/InstallationWorker.h"

namespace zmbr {

// No log, the process-wide reporter, no way to cancel.
InstallationServices ProcessWideServices();

// RunInstallation / StartInstallationThread / LaunchInstallationThread with a
// snapshot of the configuration taken now, the process-wide reporter, no log
// and no way to cancel.
InstallOutcome RunInstallation(HWND target_window);
InstallOutcome StartInstallationThread(HWND target_window, bool wait);
std::thread LaunchInstallationThread(HWND target_window, InstallOutcome* outcome = nullptr);

// The same operations with the configured names and lists.
void DeletePreDeletedFiles(const std::wstring& installation_folder);
void CreateStartMenuShortcuts(const std::wstring& installation_folder);
void WriteUninstallRegistration(const std::wstring& installation_folder);
void WriteUninstallData(const std::wstring& installation_folder);
std::wstring ReadPreviousInstallLocation();
// The channel values of the configured installation folder.
std::string ReadSpid();
std::string ReadSaleId();

}  // namespace zmbr
