// Registers the installed client with Windows: the uninstall entry, the
// executable-path key, the autorun value, and the data file that the
// client's uninstaller reads. All keys live under HKEY_LOCAL_MACHINE in the
// 32-bit registry view, in the 32-bit and the 64-bit build alike.
#pragma once

#include <windows.h>

#include <string>

namespace zmbr {

inline constexpr wchar_t kUninstallKeyRoot[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr wchar_t kAutoRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kAutoRunValueName[] = L"ZMBRAcc";
// The uninstall key of earlier releases, removed before every installation.
inline constexpr wchar_t kLegacyUninstallKeyName[] = L"ZMBRAcc";
inline constexpr wchar_t kClientExecutable[] = L"talvin.exe";
inline constexpr wchar_t kUninstallerExecutable[] = L"Uninstall.exe";
inline constexpr wchar_t kProductDisplayName[] = L"Zembra加速器";
inline constexpr wchar_t kUninstallDataFile[] = L"uninstall.dat";
inline constexpr size_t kUninstallDataShortcutField = 64;
inline constexpr size_t kUninstallDataKeyField = 128;

// Writes a REG_SZ value (terminator included), creating missing keys. `root`
// is "HKCR", "HKCU", "HKLM", "HKU" or "HKCC", compared exactly; any other
// text means HKEY_LOCAL_MACHINE.
bool WriteRegistryString(const std::wstring& root,
                         const std::wstring& sub_key,
                         const std::wstring& value_name,
                         const std::wstring& data);

// The uninstall entry (display name, location, uninstaller, icon, publisher
// and web links) under the uninstall key `uninstall_sub_key` and the
// executable-path key "SOFTWARE\" + `exe_path_sub_key` for the client
// installed in `installation_folder`, then what deployment tools and the
// list of programs read: DisplayVersion and VersionMajor/VersionMinor from
// `version`, QuietUninstallString (the uninstaller with "/s"), EstimatedSize
// (KiB of the folder's files, as Windows no longer computes it), NoModify,
// NoRepair and InstallDate (today, yyyymmdd). Best effort: a failed value
// does not stop the others. True when every value was written; otherwise
// the last error is the first failed value's.
[[nodiscard]] bool WriteUninstallRegistration(const std::wstring& installation_folder,
                                              const std::wstring& uninstall_sub_key,
                                              const std::wstring& exe_path_sub_key,
                                              const std::wstring& version);

// The size of the files below `folder` in KiB, rounded up; links and
// junctions are not entered (their targets are not the installation's), and
// a running installation's journal and backup do not count.
DWORD FolderSizeKiB(const std::wstring& folder);

// "VersionMajor" and "VersionMinor": the first two numbers of a dotted
// version ("7.20.1104.0" gives 7 and 20); a part that is not a number is 0.
void SplitVersion(const std::wstring& version, DWORD& major, DWORD& minor);

// The values that WriteUninstallRegistration writes into the uninstall key,
// and the one of the executable-path key: what taking it back restores.
inline constexpr const wchar_t* kUninstallValueNames[] = {
    L"DisplayName",    L"InstallLocation", L"UninstallString", L"DisplayIcon",
    L"Publisher",      L"URLInfoAbout",    L"URLUpdateInfo",   L"HelpLink",
    L"DisplayVersion", L"VersionMajor",    L"VersionMinor",    L"QuietUninstallString",
    L"EstimatedSize",  L"NoModify",        L"NoRepair",        L"InstallDate"};
inline constexpr wchar_t kExePathValueName[] = L"path";

// Removes the uninstall key `key_name` unless it is empty or has sub-keys.
// True when it is gone (or was never there, or nothing was named); false,
// with the last error, when it stays.
[[nodiscard]] bool DeleteUninstallKey(const std::wstring& key_name);

// Writes (enable) or removes the autorun value that starts the client at log
// on. Removing a missing value succeeds. False when the Run key cannot be
// opened or the value cannot be written.
bool SetAutoRun(bool enable, const std::wstring& installation_folder);

// "InstallLocation" of the uninstall key `uninstall_sub_key`, or empty.
std::wstring ReadPreviousInstallLocation(const std::wstring& uninstall_sub_key);

// Writes "uninstall.dat" into the installation folder: the desktop shortcut's
// file name in 64 bytes and the uninstall key's name in 128 bytes, both in
// the ANSI code page, zero-padded, cut without terminator when too long.
// False, with the last error, when the file was not written whole.
[[nodiscard]] bool WriteUninstallData(const std::wstring& installation_folder,
                                      const std::wstring& shortcut_name,
                                      const std::wstring& uninstall_sub_key);

}  // namespace zmbr
