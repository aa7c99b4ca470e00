#include "engine/SystemRegistration.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>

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

LSTATUS SetStringValue(HKEY key, const std::wstring& name, const std::wstring& data) {
  return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// One fixed-width field: the text, then zero bytes; a text that fills the
// field has no terminator.
template <size_t Width>
std::array<char, Width> FixedField(const std::string& text) {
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
                                const std::wstring& exe_path_sub_key) {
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
}

void DeleteUninstallKey(const std::wstring& key_name) {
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
  DeleteFileW(path.c_str());
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file)
    return;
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
