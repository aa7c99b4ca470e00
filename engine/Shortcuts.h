// The client's shell shortcuts for all users: three in the product's
// start-menu folder, one on the desktop.
#pragma once

#include <string>

namespace zmbr {

inline constexpr wchar_t kStartMenuFolderName[] = L"Zembra游戏";
inline constexpr wchar_t kNetRepairShortcutName[] = L"网络修复工具";
inline constexpr wchar_t kUninstallShortcutName[] = L"卸载";
inline constexpr wchar_t kNetRepairExecutable[] = L"NetRepair.exe";

// The file-system path of a shell special folder (CSIDL_*), or empty.
std::wstring GetSpecialFolderPath(int folder_id);

// Deletes the all-users start-menu folder `folder_name` with its content and
// creates it anew. A folder that keeps a file that cannot be deleted is used
// as it is. Empty when there is no folder of that name afterwards.
std::wstring RecreateStartMenuFolder(const std::wstring& folder_name);

// Writes one .lnk file; the target's folder becomes the working folder (a
// target without a backslash is its own). Initialises COM for itself.
bool CreateShellLink(const std::wstring& target,
                     const std::wstring& link_path,
                     const std::wstring& description,
                     const std::wstring& arguments,
                     const std::wstring& icon_path);

// Replaces the all-users desktop shortcut `name` + ".lnk".
bool CreateDesktopShortcut(const std::wstring& target,
                           const std::wstring& name,
                           const std::wstring& description,
                           const std::wstring& arguments,
                           const std::wstring& icon_path);

// Recreates the start-menu folder and writes the client ("-e=4", named
// `shortcut_name`), network repair and uninstall shortcuts into it. When the
// folder cannot be created no shortcut is written. True when all three were
// written; otherwise the last error is the first failure's.
[[nodiscard]] bool CreateStartMenuShortcuts(const std::wstring& installation_folder,
                                            const std::wstring& shortcut_name);

}  // namespace zmbr
