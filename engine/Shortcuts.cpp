#include "engine/Shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "common/NoFollowRemoval.h"
#include "common/ScopedCom.h"
#include "engine/PreInstallCleanup.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

std::wstring GetSpecialFolderPath(int folder_id) {
  PIDLIST_ABSOLUTE items = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folder_id, &items)) || items == nullptr)
    return {};
  wchar_t path[MAX_PATH] = {};
  const BOOL found = SHGetPathFromIDListW(items, path);
  CoTaskMemFree(items);
  return found ? std::wstring(path) : std::wstring();
}

std::wstring RecreateStartMenuFolder(const std::wstring& folder_name) {
  const std::wstring programs = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  // Without the start menu the path would be relative to the root of the
  // current drive; neither deleting nor creating there is wanted.
  if (programs.empty() || folder_name.empty())
    return {};
  const std::wstring folder = programs + L"\\" + folder_name;
  DeleteDirectoryTree(folder);
  if (CreateDirectoryW(folder.c_str(), nullptr))
    return folder;
  // A file that could not be deleted (read-only, in use) keeps the old
  // folder; it is still the product's own folder and takes the new links.
  // Anything else of that name (a file, a link) is not used.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  const bool kept_folder = attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  return kept_folder ? folder : std::wstring();
}

bool CreateShellLink(const std::wstring& target,
                     const std::wstring& link_path,
                     const std::wstring& description,
                     const std::wstring& arguments,
                     const std::wstring& icon_path) {
  ScopedComInitializer com;
  ScopedComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              link.ReceiveVoid())))
    return false;
  link->SetPath(target.c_str());
  link->SetDescription(description.c_str());
  link->SetArguments(arguments.c_str());
  link->SetIconLocation(icon_path.c_str(), 0);
  link->SetShowCmd(SW_SHOWNORMAL);
  const size_t last_backslash = target.find_last_of(L'\\');
  const std::wstring working_folder =
      last_backslash == std::wstring::npos ? target : target.substr(0, last_backslash);
  link->SetWorkingDirectory(working_folder.c_str());

  ScopedComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(IID_IPersistFile, file.ReceiveVoid())))
    return false;
  return SUCCEEDED(file->Save(link_path.c_str(), TRUE));
}

bool CreateDesktopShortcut(const std::wstring& target,
                           const std::wstring& name,
                           const std::wstring& description,
                           const std::wstring& arguments,
                           const std::wstring& icon_path) {
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  if (desktop.empty())
    return false;
  const std::wstring link = desktop + L"\\" + name + L".lnk";
  (void)DeletePath(link, Removal::kFile);
  return CreateShellLink(target, link, description, arguments, icon_path);
}

bool CreateStartMenuShortcuts(const std::wstring& installation_folder,
                              const std::wstring& shortcut_name) {
  const std::wstring folder = RecreateStartMenuFolder(kStartMenuFolderName);
  // Links are never written anywhere but into the product's own folder: an
  // empty path would put them into the root of the current drive.
  if (folder.empty()) {
    if (GetLastError() == ERROR_SUCCESS)
      SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const std::wstring base = installation_folder + L"\\";
  const struct {
    const wchar_t* target;
    std::wstring name;
    const wchar_t* arguments;
  } links[] = {{kClientExecutable, shortcut_name, L"-e=4"},
               {kNetRepairExecutable, kNetRepairShortcutName, L""},
               {kUninstallerExecutable, kUninstallShortcutName, L""}};
  DWORD first_error = ERROR_SUCCESS;
  for (const auto& link : links) {
    // A failed link does not stop the next one.
    if (!CreateShellLink(base + link.target, folder + L"\\" + link.name + L".lnk", L"",
                         link.arguments, L"") &&
        first_error == ERROR_SUCCESS)
      first_error = GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
  }
  SetLastError(first_error);
  return first_error == ERROR_SUCCESS;
}

}  // namespace zmbr
