#include "uninstaller/UninstallData.h"

#include <windows.h>

#include <cwctype>

#include "common/ScopedHandle.h"
#include "engine/SystemRegistration.h"

namespace zmbr::uninstall {

namespace {

// The installer writes the file in the system's ANSI code page (936 on the
// users' Chinese Windows, 932 on a Japanese one, 1252 on a Western one), and
// the file never leaves the machine: read it in the same one.
constexpr UINT kDataCodePage = CP_ACP;
constexpr size_t kDataSize = kUninstallDataShortcutField + kUninstallDataKeyField;
constexpr wchar_t kLinkSuffix[] = L".lnk";

// A field: its text up to the first zero byte (or the whole width), which must
// be valid text of the code page.
bool ReadField(std::string_view field, std::wstring& text) {
  field = field.substr(0, field.find('\0'));
  if (field.empty())
    return false;
  const int length = MultiByteToWideChar(kDataCodePage, MB_ERR_INVALID_CHARS, field.data(),
                                         static_cast<int>(field.size()), nullptr, 0);
  if (length <= 0)
    return false;
  text.assign(static_cast<size_t>(length), L'\0');
  return MultiByteToWideChar(kDataCodePage, MB_ERR_INVALID_CHARS, field.data(),
                             static_cast<int>(field.size()), text.data(), length) == length;
}

bool EndsWithLinkSuffix(std::wstring_view name) {
  constexpr size_t suffix_length = std::size(kLinkSuffix) - 1;
  return name.size() > suffix_length &&
         CompareStringOrdinal(name.data() + name.size() - suffix_length,
                              static_cast<int>(suffix_length), kLinkSuffix,
                              static_cast<int>(suffix_length), TRUE) == CSTR_EQUAL;
}

bool IsDeviceName(std::wstring_view name) {
  const std::wstring_view base = name.substr(0, name.find(L'.'));
  for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
    if (CompareStringOrdinal(base.data(), static_cast<int>(base.size()), device, -1, TRUE) ==
        CSTR_EQUAL)
      return true;
  }
  // COM1..COM9, LPT1..LPT9.
  return base.size() == 4 && iswdigit(base[3]) && base[3] != L'0' &&
         (CompareStringOrdinal(base.data(), 3, L"COM", 3, TRUE) == CSTR_EQUAL ||
          CompareStringOrdinal(base.data(), 3, L"LPT", 3, TRUE) == CSTR_EQUAL);
}

void Log(const std::string& line) {
  OutputDebugStringA(("Uninstall: " + line + "\n").c_str());
}

}  // namespace

bool IsPlainName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..")
    return false;
  // Windows drops trailing dots and blanks, so "..." or "x. " would not be the
  // name that was checked.
  if (name.back() == L'.' || name.back() == L' ')
    return false;
  for (wchar_t c : name) {
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c) != nullptr)
      return false;
  }
  return !IsDeviceName(name);
}

bool ParseUninstallData(std::string_view bytes, UninstallNames& names) {
  if (bytes.size() != kDataSize)
    return false;
  UninstallNames read;
  if (!ReadField(bytes.substr(0, kUninstallDataShortcutField), read.desktop_link) ||
      !ReadField(bytes.substr(kUninstallDataShortcutField, kUninstallDataKeyField),
                 read.uninstall_key))
    return false;
  if (!IsPlainName(read.desktop_link) || !EndsWithLinkSuffix(read.desktop_link) ||
      !IsPlainName(read.uninstall_key))
    return false;
  names = std::move(read);
  return true;
}

UninstallNames ConfiguredNames(const InstallationSettings& settings) {
  return {settings.shortcut_name + kLinkSuffix, settings.reg_sub_key_uninstall};
}

UninstallNames ReadUninstallNames(const std::wstring& folder, const UninstallNames& configured) {
  const std::wstring path = folder + L"\\" + kUninstallDataFile;
  // Not a link: the folder's own file, opened without following a reparse
  // point that somebody put in its place.
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  std::string bytes;
  bool read_ok = false;
  if (file) {
    // One byte more than the file may have, so that a longer file shows.
    bytes.resize(kDataSize + 1);
    DWORD read = 0;
    read_ok = ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
  }
  UninstallNames names;
  if (!file) {
    Log("uninstall.dat is missing; using the configured names");
  } else if (!read_ok || !ParseUninstallData(bytes, names)) {
    Log("uninstall.dat is damaged; using the configured names");
  } else {
    return names;
  }
  names = configured;
  // The configuration is the build's own, but it is checked like the file.
  if (!IsPlainName(names.desktop_link))
    names.desktop_link.clear();
  if (!IsPlainName(names.uninstall_key))
    names.uninstall_key.clear();
  return names;
}

}  // namespace zmbr::uninstall
