#include "engine/SystemRegistration.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string_view>

#include "common/DirectoryWalk.h"
#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/InstallRollback.h"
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

unsigned long long FolderBytes(const std::wstring& folder, bool top = false) {
  unsigned long long total = 0;
  ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return true;
    // The run's journal and backup are not the installation's: they are
    // still there while the run registers itself.
    if (top && std::wstring_view(entry.cFileName).substr(0, std::size(kRollbackPrefix) - 1) ==
                   kRollbackPrefix)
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

bool WriteUninstallRegistration(const std::wstring& installation_folder,
                                const std::wstring& uninstall_sub_key,
                                const std::wstring& exe_path_sub_key,
                                const std::wstring& version) {
  const std::wstring uninstall_key = kUninstallKeyRoot + uninstall_sub_key;
  const std::wstring exe_path_key = L"SOFTWARE\\" + exe_path_sub_key;
  const std::wstring client = installation_folder + L"\\" + kClientExecutable;
  const std::wstring uninstaller = L"\"" + installation_folder + L"\\" + kUninstallerExecutable;
  // Every value is tried; the first failure's error is the one reported.
  DWORD first_error = ERROR_SUCCESS;
  const auto note = [&first_error](bool written) {
    if (!written && first_error == ERROR_SUCCESS)
      first_error = GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
  };
  const auto text = [&](const std::wstring& key, const wchar_t* name, const std::wstring& data) {
    note(WriteRegistryString(L"HKLM", key, name, data));
  };
  text(uninstall_key, L"DisplayName", kProductDisplayName);
  text(uninstall_key, L"InstallLocation", installation_folder);
  // Quoted: unquoted, a folder with a blank lets Windows run a planted
  // "C:\Program.exe" with the uninstaller's rights.
  text(uninstall_key, L"UninstallString", uninstaller + L"\"");
  text(uninstall_key, L"DisplayIcon", client);
  text(exe_path_key, kExePathValueName, client);
  text(uninstall_key, L"Publisher", ZMBR_PUBLISHER);
  text(uninstall_key, L"URLInfoAbout", ZMBR_WEBSITE);
  text(uninstall_key, L"URLUpdateInfo", ZMBR_WEBSITE);
  text(uninstall_key, L"HelpLink", ZMBR_WEBSITE);

  // What deployment tools and the list of programs read, after the values
  // above so that their order stays as it always was.
  text(uninstall_key, L"DisplayVersion", version);
  DWORD major = 0;
  DWORD minor = 0;
  SplitVersion(version, major, minor);
  note(WriteRegistryNumber(uninstall_key, L"VersionMajor", major));
  note(WriteRegistryNumber(uninstall_key, L"VersionMinor", minor));
  text(uninstall_key, L"QuietUninstallString", uninstaller + L"\" /s");
  note(WriteRegistryNumber(uninstall_key, L"EstimatedSize", FolderSizeKiB(installation_folder)));
  // The uninstaller has nothing to modify or repair.
  note(WriteRegistryNumber(uninstall_key, L"NoModify", 1));
  note(WriteRegistryNumber(uninstall_key, L"NoRepair", 1));
  text(uninstall_key, L"InstallDate", TodayAsInstallDate());
  SetLastError(first_error);
  return first_error == ERROR_SUCCESS;
}

DWORD FolderSizeKiB(const std::wstring& folder) {
  const unsigned long long kib = (FolderBytes(folder, /*top=*/true) + 1023) / 1024;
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

bool DeleteUninstallKey(const std::wstring& key_name) {
  if (key_name.empty())
    return true;
  const std::wstring path = kUninstallKeyRoot + key_name;
  // RegDeleteKeyW would look in the 64-bit view of a 64-bit process.
  const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0);
  SetLastError(status);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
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

bool WriteUninstallData(const std::wstring& installation_folder,
                        const std::wstring& shortcut_name,
                        const std::wstring& uninstall_sub_key) {
  const std::wstring path = installation_folder + L"\\" + kUninstallDataFile;
  // Afresh, never through what is there: Wine shows a symbolic link to a
  // file as a plain file.
  ScopedHandle file = CreateFreshFile(path);
  if (!file)
    return false;
  const auto shortcut_field =
      FixedField<kUninstallDataShortcutField>(WideToAnsi(shortcut_name) + ".lnk");
  const auto key_field = FixedField<kUninstallDataKeyField>(WideToAnsi(uninstall_sub_key));
  DWORD written = 0;
  bool whole = WriteFile(file.Get(), shortcut_field.data(),
                         static_cast<DWORD>(shortcut_field.size()), &written, nullptr) &&
               written == shortcut_field.size();
  whole = WriteFile(file.Get(), key_field.data(), static_cast<DWORD>(key_field.size()), &written,
                    nullptr) &&
          written == key_field.size() && whole;
  const DWORD error = whole ? ERROR_SUCCESS : GetLastError();
  // Closed here: the file is complete on disk before the next step. No pause
  // follows: nothing later depends on time passing.
  file.Reset();
  SetLastError(error);
  return whole;
}

}  // namespace zmbr
