/*
 * Writes what Windows and the uninstaller need to know about an installed client. Small helpers
 * open a key under HKEY_LOCAL_MACHINE (or another named root), write one value and close it again,
 * so the values do not depend on each other. The uninstall entry is built from many such calls,
 * part of them computed here: the split version, the folder's size and today's date.
 * ReadPreviousInstallLocation reads back the InstallLocation that WriteUninstallRegistration
 * stored, so both must go on using the same key and the same 32-bit view.
 */
#include "engine/SystemRegistration.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string_view>

#include "common/DirectoryWalk.h"
#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "zmbr_settings.h"

namespace zmbr {

namespace {

HKEY RootKeyFromName(const std::wstring& name) {
  if (name == L"HKCR")
    return HKEY_CLASSES_ROOT;
  if (name == L"HKCU")
    return HKEY_CURRENT_USER;
  if (name == L"HKLM")
    return HKEY_LOCAL_MACHINE;
  if (name == L"HKU")
    return HKEY_USERS;
  if (name == L"HKCC")
    return HKEY_CURRENT_CONFIG;
  return HKEY_LOCAL_MACHINE;
}

// The length is in bytes and includes the terminator: "abc" is stored as (3 + 1) * 2 = 8 bytes.
// Returns the registry's error code, which callers compare with ERROR_SUCCESS.
LSTATUS SetStringValue(HKEY key, const std::wstring& name, const std::wstring& data) {
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// The REG_DWORD counterpart of WriteRegistryString, for HKEY_LOCAL_MACHINE only. A missing key is
// created on the way; false means that the key or the value could not be written.
bool WriteRegistryNumber(const std::wstring& sub_key, const wchar_t* value_name, DWORD data) {
  ScopedRegistryKey key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.Receive(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExW(key.Get(), value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                        sizeof(data)) == ERROR_SUCCESS;
}

// Adds up the file sizes by calling itself for each real sub-folder. Links are passed over before
// the directory test, because a junction carries both attributes: entering one could count foreign
// files or run in a circle. The size comes in two 32-bit halves, so a high part of 1 and a low
// part of 0 mean 4294967296 bytes.
unsigned long long FolderBytes(const std::wstring& folder) {
  unsigned long long total = 0;
  ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return true;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      total += FolderBytes(folder + L"\\" + entry.cFileName);
    else
      total += (static_cast<unsigned long long>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    return true;
  });
  return total;
}

// Local time, padded with zeros to eight digits: 5 March 2024 gives "20240305".
std::wstring TodayAsInstallDate() {
  SYSTEMTIME today;
  GetLocalTime(&today);
  wchar_t text[16] = {};
  swprintf(text, std::size(text), L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);
  return text;
}

// One fixed-width field: the text, then zero bytes; a text that fills the
// field has no terminator.
template <size_t Width>
std::array<char, Width> FixedField(const std::string& text) {
  // The braces zero the whole array first, so only the text has to be copied. With a width of 64,
  // a text of 10 bytes is followed by 54 zeros, and one of 70 bytes loses its last 6.
  std::array<char, Width> field{};
  std::copy_n(text.begin(), std::min(text.size(), Width), field.begin());
  return field;
}

}  // namespace

bool WriteRegistryString(const std::wstring& root,
                         const std::wstring& sub_key,
                         const std::wstring& value_name,
                         const std::wstring& data) {
  ScopedRegistryKey key;
  if (RegCreateKeyExW(RootKeyFromName(root), sub_key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.Receive(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  return SetStringValue(key.Get(), value_name, data) == ERROR_SUCCESS;
}

void WriteUninstallRegistration(const std::wstring& installation_folder,
                                const std::wstring& uninstall_sub_key,
                                const std::wstring& exe_path_sub_key,
                                const std::wstring& version) {
  const std::wstring uninstall_key = kUninstallKeyRoot + uninstall_sub_key;
  const std::wstring exe_path_key = L"SOFTWARE\\" + exe_path_sub_key;
  const std::wstring client = installation_folder + L"\\" + kClientExecutable;

  WriteRegistryString(L"HKLM", uninstall_key, L"DisplayName", kProductDisplayName);
  WriteRegistryString(L"HKLM", uninstall_key, L"InstallLocation", installation_folder);
  // Quoted: unquoted, a folder with a blank lets Windows run a planted
  // "C:\Program.exe" with the uninstaller's rights.
  WriteRegistryString(L"HKLM", uninstall_key, L"UninstallString",
                      L"\"" + installation_folder + L"\\" + kUninstallerExecutable + L"\"");
  WriteRegistryString(L"HKLM", uninstall_key, L"DisplayIcon", client);
  WriteRegistryString(L"HKLM", exe_path_key, L"path", client);
  WriteRegistryString(L"HKLM", uninstall_key, L"Publisher", ZMBR_PUBLISHER);
  WriteRegistryString(L"HKLM", uninstall_key, L"URLInfoAbout", ZMBR_WEBSITE);
  WriteRegistryString(L"HKLM", uninstall_key, L"URLUpdateInfo", ZMBR_WEBSITE);
  WriteRegistryString(L"HKLM", uninstall_key, L"HelpLink", ZMBR_WEBSITE);

  // What deployment tools and the list of programs read, after the values
  // above so that their order stays as it always was.
  WriteRegistryString(L"HKLM", uninstall_key, L"DisplayVersion", version);
  DWORD major = 0;
  DWORD minor = 0;
  // Gives both numbers a defined value even for an empty version, so the two writes below need no
  // check.
  SplitVersion(version, major, minor);
  WriteRegistryNumber(uninstall_key, L"VersionMajor", major);
  WriteRegistryNumber(uninstall_key, L"VersionMinor", minor);
  WriteRegistryString(L"HKLM", uninstall_key, L"QuietUninstallString",
                      L"\"" + installation_folder + L"\\" + kUninstallerExecutable + L"\" /s");
  // Measures the folder as it stands at this moment: files that are put there later are not in the
  // number.
  WriteRegistryNumber(uninstall_key, L"EstimatedSize", FolderSizeKiB(installation_folder));
  // The uninstaller has nothing to modify or repair.
  WriteRegistryNumber(uninstall_key, L"NoModify", 1);
  WriteRegistryNumber(uninstall_key, L"NoRepair", 1);
  WriteRegistryString(L"HKLM", uninstall_key, L"InstallDate", TodayAsInstallDate());
}

DWORD FolderSizeKiB(const std::wstring& folder) {
  // Adding 1023 before the division rounds up: 1 byte gives 1 KiB, 1025 bytes give 2, an empty
  // folder 0. The sum is kept in 64 bits and capped, since a plain cast to DWORD would wrap round.
  const unsigned long long kib = (FolderBytes(folder) + 1023) / 1024;
  return kib > MAXDWORD ? MAXDWORD : static_cast<DWORD>(kib);
}

void SplitVersion(const std::wstring& version, DWORD& major, DWORD& minor) {
  major = 0;
  minor = 0;
  const wchar_t* part = version.c_str();
  // One round per number, each leaving `part` behind the next dot. For "7.20.1104.0" the first
  // round reads 7 and moves on to "20.1104.0", the second reads 20. For "7" no dot is found and
  // minor keeps the 0 set above; "x.5" gives 0 and 5.
  for (DWORD* number : {&major, &minor}) {
    // wcstoul accepts leading blanks and a sign, so "-1" would come out as a huge number. Only a
    // part that starts with a digit is converted; the conversion then stops at the first other
    // character.
    if (iswdigit(*part)) {
      const unsigned long value = wcstoul(part, nullptr, 10);
      *number = value > MAXDWORD ? MAXDWORD : static_cast<DWORD>(value);
    }
    part = wcschr(part, L'.');
    if (part == nullptr)
      return;
    ++part;
  }
}

void DeleteUninstallKey(const std::wstring& key_name) {
  // With an empty name the path would be that of the Uninstall key itself, which all programs
  // share.
  if (key_name.empty())
    return;
  const std::wstring path = kUninstallKeyRoot + key_name;
  // RegDeleteKeyW would look in the 64-bit view of a 64-bit process.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0);
}

bool SetAutoRun(bool enable, const std::wstring& installation_folder) {
  const std::wstring command = L"\"" + installation_folder + L"\\" + kClientExecutable + L"\"";
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoRunKey, 0, KEY_READ | KEY_WRITE | KEY_WOW64_32KEY,
                    key.Receive()) != ERROR_SUCCESS)
    return false;
  if (enable)
    return SetStringValue(key.Get(), kAutoRunValueName, command) == ERROR_SUCCESS;
  // The result is ignored on purpose: a value that is already missing is the state asked for.
  RegDeleteValueW(key.Get(), kAutoRunValueName);
  return true;
}

std::wstring ReadPreviousInstallLocation(const std::wstring& uninstall_sub_key) {
  const std::wstring path = kUninstallKeyRoot + uninstall_sub_key;
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                    key.Receive()) != ERROR_SUCCESS)
    return {};
  wchar_t location[MAX_PATH + 1] = {};
  // In bytes, as the registry counts: 261 characters are 522 bytes. A longer value makes the query
  // fail with ERROR_MORE_DATA, and the result is then empty rather than a cut path.
  DWORD size = sizeof(location);
  if (RegQueryValueExW(key.Get(), L"InstallLocation", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(location), &size) != ERROR_SUCCESS)
    return {};
  // The stored value need not end with a null; the buffer's last character
  // stays zero only when the value is shorter than the buffer.
  location[MAX_PATH] = L'\0';
  return location;
}

void WriteUninstallData(const std::wstring& installation_folder,
                        const std::wstring& shortcut_name,
                        const std::wstring& uninstall_sub_key) {
  const std::wstring path = installation_folder + L"\\" + kUninstallDataFile;
  // Deleted first because CREATE_ALWAYS with normal attributes is refused for an existing file
  // that is hidden or a system file.
  DeleteFileW(path.c_str());
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return;
  // The file is these two fields back to back, 64 + 128 = 192 bytes, without any header. Widths
  // and order are the format, so the reader has to agree with any change. A shortcut name of up to
  // 60 ANSI bytes leaves room for ".lnk".
  const auto shortcut_field =
      FixedField<kUninstallDataShortcutField>(WideToAnsi(shortcut_name) + ".lnk");
  const auto key_field = FixedField<kUninstallDataKeyField>(WideToAnsi(uninstall_sub_key));
  DWORD written = 0;
  WriteFile(file.Get(), shortcut_field.data(), static_cast<DWORD>(shortcut_field.size()), &written,
            nullptr);
  WriteFile(file.Get(), key_field.data(), static_cast<DWORD>(key_field.size()), &written, nullptr);
  // Closed here: the file is complete on disk before the next step. No pause
  // follows: nothing later depends on time passing.
  file.Reset();
}

}  // namespace zmbr
