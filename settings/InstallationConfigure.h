// The settings of one installation: built-in defaults, overridden by the
// JSON resource INSTALLATION_CONFIGURE, then by the command line, then by the
// user's choices in the window. The program's entry point makes the one
// instance of a run and lends it to the window; both work on the main thread.
// Every other thread (the installation worker, the reporter) gets a copy of
// the values (Snapshot, the version) before it starts, so an instance is never
// shared between threads and needs no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zmbr {

// Every setting of one installation, copied at once: what a run works from
// after it has started, whatever the window or the switches change later.
struct InstallationSettings {
  std::wstring version;
  bool silent = false;
  bool auto_boot = true;
  bool start_after_silent_installation = false;
  std::wstring installation_path;
  std::wstring shortcut_name;
  std::wstring reg_sub_key_uninstall;
  std::wstring reg_sub_key_exe_path;
  std::vector<std::wstring> pre_deleted_files;
};

class InstallationConfigure {
 public:
  // The built-in defaults.
  InstallationConfigure();

  // Reads the JSON document (UTF-8). Returns false when the text is not JSON,
  // the root is not an object, or a value fails midway; values stored before
  // such a failure stay stored.
  bool Parse(std::string_view text);

  std::wstring GetVersion() const;
  bool GetSilent() const;
  void SetSilent(bool silent);
  bool GetAutoBoot() const;
  void SetAutoBoot(bool auto_boot);
  bool GetStartAfterSilentInstallation() const;
  void SetStartAfterSilentInstallation(bool start);
  std::wstring GetInstallationPath() const;
  // Drops one trailing backslash: "D:\Games\" is stored as "D:\Games".
  void SetInstallationPath(std::wstring path);
  std::wstring GetShortcutName() const;
  std::wstring GetRegSubKeyUninstall() const;
  std::wstring GetRegSubKeyExePath() const;
  std::vector<std::wstring> GetPreDeletedFiles() const;

  // All values at once, for a thread that works from them.
  InstallationSettings Snapshot() const;

 private:
  InstallationSettings values_;
};

// Fills `configure` from the INSTALLATION_CONFIGURE resource of the running
// executable. A missing, empty or broken resource leaves the defaults;
// nothing is reported.
void LoadConfigureResource(InstallationConfigure& configure);

}  // namespace zmbr
