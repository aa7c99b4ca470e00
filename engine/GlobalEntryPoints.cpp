/*
 * Forwards each short form to the overload of the same name that takes its settings as arguments.
 * Each call takes a new configuration snapshot, so a change made between two calls is seen by the
 * second. The forms that run an installation also pass a newly filled set of services.
 */
#include "engine/GlobalEntryPoints.h"

#include "engine/InstallationWorker.h"
#include "engine/PreInstallCleanup.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "reporting/ChannelIdentifiers.h"
#include "reporting/Reporter.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

InstallationSettings Configured() {
  return InstallationConfigure::GetInstance()->Snapshot();
}

}  // namespace

InstallationServices ProcessWideServices() {
  InstallationServices services;
  // Only the reporter is set; the other members keep their defaults.
  services.reporter = CReporter::Instance();
  return services;
}

InstallOutcome RunInstallation(HWND target_window) {
  // The argument count selects the three-argument overload, so this is not a recursion. The other
  // functions here rely on the same rule: dropping an argument could make one call itself.
  return RunInstallation(target_window, Configured(), ProcessWideServices());
}

InstallOutcome StartInstallationThread(HWND target_window, bool wait) {
  return StartInstallationThread(target_window, wait, Configured(), ProcessWideServices());
}

std::thread LaunchInstallationThread(HWND target_window, InstallOutcome* outcome) {
  return LaunchInstallationThread(target_window, Configured(), ProcessWideServices(), outcome);
}

void DeletePreDeletedFiles(const std::wstring& installation_folder) {
  // The temporary snapshot lives until the full call has returned, so its list stays valid
  // throughout.
  DeletePreDeletedFiles(installation_folder, Configured().pre_deleted_files);
}

void CreateStartMenuShortcuts(const std::wstring& installation_folder) {
  CreateStartMenuShortcuts(installation_folder, Configured().shortcut_name);
}

void WriteUninstallRegistration(const std::wstring& installation_folder) {
  // One snapshot supplies all three values, so they come from the same call to the configuration;
  // asking for each separately could mix two states.
  const InstallationSettings settings = Configured();
  WriteUninstallRegistration(installation_folder, settings.reg_sub_key_uninstall,
                             settings.reg_sub_key_exe_path, settings.version);
}

void WriteUninstallData(const std::wstring& installation_folder) {
  const InstallationSettings settings = Configured();
  WriteUninstallData(installation_folder, settings.shortcut_name, settings.reg_sub_key_uninstall);
}

std::wstring ReadPreviousInstallLocation() {
  return ReadPreviousInstallLocation(Configured().reg_sub_key_uninstall);
}

std::string ReadSpid() {
  return ReadSpid(Configured().installation_path);
}

std::string ReadSaleId() {
  return ReadSaleId(Configured().installation_path);
}

}  // namespace zmbr
