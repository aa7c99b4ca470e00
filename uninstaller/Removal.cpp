/*
 * Takes an installation apart in a fixed order: listed files, the settings folder if asked,
 * emptied folders, registry entries, then shortcuts. RemoveInstallation drives the whole run from
 * one RemovalPlan, and the plan's folder is the yardstick: registry values and link targets are
 * compared with it before the key, value or link goes. Work inside the folder passes through
 * HeldFolders and DeleteBelow, whose outcomes become log lines. Only the files and the settings
 * purge decide the returned result; the later stages report to the log alone.
 */
#include "uninstaller/Removal.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <vector>

#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"
#include "common/RegistryValue.h"
#include "common/ScopedCom.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "uninstaller/OwnFolder.h"

namespace zmbr::uninstall {

namespace {

// Used for opening and for deleting alike. On 64-bit Windows the two registry views hold different
// keys under SOFTWARE, so mixing them would check one key and delete another.
constexpr REGSAM kView = KEY_WOW64_32KEY;

void LogStep(InstallLog& log, const std::wstring& step, bool succeeded, DWORD error) {
  log.Step(WideToUtf8(step).c_str(), succeeded, error);
}

// For things left in place on purpose or already absent; such a line carries no success flag or
// error code, unlike LogStep.
void LogKept(InstallLog& log, const std::wstring& what, const char* why) {
  log.Write("kept " + WideToUtf8(what) + ": " + why);
}

// A shell link that still points into the installation folder.
void DeleteLinkInto(const std::wstring& link, const std::wstring& folder, InstallLog& log) {
  // Tested first because ReadLinkTarget returns an empty string for a missing link too, which
  // would hide the real reason in the log.
  if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    LogKept(log, L"link " + link, "not there");
    return;
  }
  if (!IsInside(ReadLinkTarget(link), folder)) {
    LogKept(log, L"link " + link, "it points elsewhere");
    return;
  }
  const EntryOutcome deleted = DeletePath(link, Removal::kFile);
  if (deleted == EntryOutcome::kLeftAlone) {
    LogKept(log, L"link " + link, "it cannot be told apart from a link to another file");
    return;
  }
  LogStep(log, L"delete link " + link, deleted == EntryOutcome::kDone,
          deleted == EntryOutcome::kDone ? ERROR_SUCCESS : GetLastError());
}

// Deletes the key when its value `name` says `expected`.
void DeleteKeyIfValue(const std::wstring& key_path,
                      const wchar_t* name,
                      const std::wstring& expected,
                      InstallLog& log) {
  {
    // The inner scope destroys this handle before the key is deleted below.
    ScopedRegistryKey key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0,
                                         KEY_QUERY_VALUE | kView, key.Receive());
    // A key that is already gone also ends here, logged as kept with error 2
    // (ERROR_FILE_NOT_FOUND).
    if (opened != ERROR_SUCCESS) {
      LogKept(log, L"key " + key_path,
              ("cannot be opened (error " + std::to_string(opened) + ")").c_str());
      return;
    }
    if (!SamePath(ReadRegistryString(key.Get(), name), expected)) {
      LogKept(log, L"key " + key_path, "it names another folder");
      return;
    }
  }
  // Takes the key's values with it but not sub-keys: a key that has any is refused by Windows and
  // logged as a failed step.
  const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), kView, 0);
  LogStep(log, L"delete key " + key_path, deleted == ERROR_SUCCESS, static_cast<DWORD>(deleted));
}

// Deletes `key_path` when it holds neither values nor sub-keys.
bool DeleteKeyIfEmpty(const std::wstring& key_path) {
  {
    ScopedRegistryKey key;
    DWORD sub_keys = 0;
    DWORD values = 0;
    // A key that cannot be opened or queried counts as not empty, so doubt leaves it in place and
    // stops the caller's climb.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ | kView, key.Receive()) !=
            ERROR_SUCCESS ||
        RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        sub_keys != 0 || values != 0)
      return false;
  }
  return RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), kView, 0) == ERROR_SUCCESS;
}

void RemoveRegistration(const RemovalPlan& plan, InstallLog& log) {
  const std::wstring client = plan.folder + L"\\" + kClientExecutable;
  // ReadUninstallNames clears a configured name that is not plain. Without this test the path
  // would be the bare root instead of one program's key.
  if (!plan.names.uninstall_key.empty())
    DeleteKeyIfValue(kUninstallKeyRoot + plan.names.uninstall_key, L"InstallLocation", plan.folder,
                     log);

  // The executable-path key, then the keys above it that the installer
  // created for it and that are now empty.
  if (!plan.exe_path_key.empty()) {
    std::wstring key = L"SOFTWARE\\" + plan.exe_path_key;
    DeleteKeyIfValue(key, L"path", client, log);
    // Climbs one level per round and stops below SOFTWARE itself, whose backslash is at index 8.
    // For `SOFTWARE\A\B` the last backslash is at 10, so `SOFTWARE\A` is tried; the next is at 8
    // and ends the loop. If the lowest key was kept, its parent still has a sub-key,
    // DeleteKeyIfEmpty returns false and nothing above is touched.
    for (size_t cut = key.find_last_of(L'\\'); cut > std::size(L"SOFTWARE") - 1;
         cut = key.find_last_of(L'\\')) {
      key.resize(cut);
      if (!DeleteKeyIfEmpty(key))
        break;
    }
  }

  // The Run key is shared with other programs, so only the one value is deleted, and only when it
  // holds the client's path in quotes.
  ScopedRegistryKey run;
  const std::wstring run_value = std::wstring(L"autorun value ") + kAutoRunValueName;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | kView,
                    run.Receive()) != ERROR_SUCCESS) {
    LogKept(log, run_value, "the Run key cannot be opened");
  } else if (!SamePath(ReadRegistryString(run.Get(), kAutoRunValueName), L"\"" + client + L"\"")) {
    LogKept(log, run_value, "not there or it starts another program");
  } else {
    const LSTATUS deleted = RegDeleteValueW(run.Get(), kAutoRunValueName);
    LogStep(log, L"delete " + run_value, deleted == ERROR_SUCCESS, static_cast<DWORD>(deleted));
  }
}

void RemoveShortcuts(const RemovalPlan& plan, InstallLog& log) {
  const std::wstring programs = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  if (!programs.empty()) {
    // The handle opened on this folder lives to the end of the if/else, so it is closed before the
    // folder's own removal is tried.
    const std::wstring start_menu = programs + L"\\" + kStartMenuFolderName;
    // A link put in the folder's place is not entered.
    if (const ScopedHandle held = OpenFolder(start_menu)) {
      // The start menu and the desktop use the same link name. An empty one would make the path
      // name the folder instead of a link in it.
      if (!plan.names.desktop_link.empty())
        DeleteLinkInto(start_menu + L"\\" + plan.names.desktop_link, plan.folder, log);
      DeleteLinkInto(start_menu + L"\\" + kNetRepairShortcutName + L".lnk", plan.folder, log);
      DeleteLinkInto(start_menu + L"\\" + kUninstallShortcutName + L".lnk", plan.folder, log);
    } else {
      LogKept(log, L"start-menu folder " + start_menu, "not there or not a real folder");
    }
    // Only when nothing else is in it.
    if (DeletePath(start_menu, Removal::kEmptyFolder) == EntryOutcome::kDone)
      LogStep(log, L"remove start-menu folder " + start_menu, true, ERROR_SUCCESS);
    else if (GetLastError() == ERROR_DIR_NOT_EMPTY)
      LogKept(log, L"start-menu folder " + start_menu, "something else is in it");
  }
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  if (!desktop.empty() && !plan.names.desktop_link.empty())
    DeleteLinkInto(desktop + L"\\" + plan.names.desktop_link, plan.folder, log);
}

}  // namespace

std::wstring ReadLinkTarget(const std::wstring& link) {
  // Declared before the COM pointers so that it is destroyed after them: they must be released
  // while COM is still initialised.
  ScopedComInitializer com;
  ScopedComPtr<IShellLinkW> shell_link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              shell_link.ReceiveVoid())))
    return {};
  ScopedComPtr<IPersistFile> file;
  if (FAILED(shell_link->QueryInterface(IID_IPersistFile, file.ReceiveVoid())) ||
      FAILED(file->Load(link.c_str(), STGM_READ)))
    return {};
  // Zeroed because GetPath can succeed with S_FALSE when the link has no path; the result is then
  // an empty string.
  wchar_t target[MAX_PATH] = {};
  if (FAILED(shell_link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)))
    return {};
  return target;
}

bool DeleteFileBelow(const std::wstring& folder, const std::wstring& relative_path) {
  HeldFolders held;
  // A missing root means there is nothing left to delete and counts as success; any other error is
  // a failure.
  if (!held.HoldRoot(folder))
    return IsMissingError(GetLastError());
  // A real folder where the payload had a file is not the payload's; a
  // folder on the way that is missing leaves nothing to delete.
  const EntryOutcome deleted = DeleteBelow(held, relative_path, Removal::kFile);
  return deleted == EntryOutcome::kDone || deleted == EntryOutcome::kNotThere;
}

bool DeleteTreeBelow(const std::wstring& folder, const std::wstring& relative_path) {
  HeldFolders held;
  if (!held.HoldRoot(folder))
    return IsMissingError(GetLastError());
  const EntryOutcome deleted = DeleteBelow(held, relative_path, Removal::kTree);
  return deleted == EntryOutcome::kDone || deleted == EntryOutcome::kNotThere;
}

bool RemoveInstallation(const RemovalPlan& plan,
                        const ProgressCallback& progress,
                        InstallLog& log) {
  // The silent road passes no callback, and calling an empty std::function would throw.
  const auto report = [&](int percent) {
    if (progress)
      progress(percent);
  };
  report(0);
  bool complete = true;
  const size_t count = plan.installed.files.size();
  for (size_t i = 0; i < count; ++i) {
    const bool deleted = DeleteFileBelow(plan.folder, plan.installed.files[i]);
    // Read before the log calls, which may change the thread's last error.
    const DWORD error = deleted ? ERROR_SUCCESS : GetLastError();
    // Logged as kept rather than failed, yet it still makes the run incomplete below.
    if (error == kReparsePointRefused)
      LogKept(log, plan.installed.files[i],
              "it or a folder on its way cannot be told apart from a link");
    else
      LogStep(log, L"delete " + plan.installed.files[i], deleted, error);
    if (!deleted) {
      OutputDebugStringW(
          (L"Uninstall: could not delete " + plan.installed.files[i] + L"\n").c_str());
      complete = false;
    }
    // Files take the range up to 80: three files report 26, 53 and 80. With no files the loop is
    // skipped, so there is no division by zero and the next report is 85.
    report(static_cast<int>(80 * (i + 1) / count));
  }
  if (plan.purge_user_config) {
    const bool purged = DeleteTreeBelow(plan.folder, kUserConfigFolder);
    LogStep(log, std::wstring(L"delete the client's settings ") + kUserConfigFolder, purged,
            purged ? ERROR_SUCCESS : GetLastError());
    // A failed purge makes the run incomplete even when every file went.
    complete = purged && complete;
  } else if (GetFileAttributesW((plan.folder + L"\\" + kUserConfigFolder).c_str()) !=
             INVALID_FILE_ATTRIBUTES) {
    LogKept(log, std::wstring(L"the client's settings ") + kUserConfigFolder,
            "not asked to delete them");
  }
  // Deepest first; a folder that still holds something (the user's files,
  // the client's settings) stays.
  for (const std::wstring& folder : plan.installed.folders) {
    // Made anew for each folder, so no handle from a deeper path is still held when its parent's
    // turn comes.
    HeldFolders held;
    if (!held.HoldRoot(plan.folder))
      continue;
    // Nothing is sorted here: the list must already name `a\b` before `a`, or `a` would still hold
    // `b` and stay. No outcome here changes `complete`.
    const EntryOutcome removed = DeleteBelow(held, folder, Removal::kEmptyFolder);
    if (removed == EntryOutcome::kDone)
      LogStep(log, L"remove folder " + folder, true, ERROR_SUCCESS);
    else if (removed == EntryOutcome::kFailed && GetLastError() == ERROR_DIR_NOT_EMPTY)
      LogKept(log, L"folder " + folder, "something that is not the installation's is in it");
    else if (removed == EntryOutcome::kFailed)
      LogStep(log, L"remove folder " + folder, false, GetLastError());
  }
  report(85);
  // Runs even when files stayed behind. Like RemoveShortcuts it returns nothing, so a failure in
  // either shows only in the log.
  RemoveRegistration(plan, log);
  report(90);
  RemoveShortcuts(plan, log);
  report(100);
  return complete;
}

}  // namespace zmbr::uninstall
