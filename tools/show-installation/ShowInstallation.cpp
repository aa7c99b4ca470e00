// Prints the installed folder (file count and size), the registry values the
// installer writes (32-bit view), the shortcuts and their targets, and the two
// fields of "uninstall.dat".
//   show_installation.exe <installation folder>
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/DirectoryWalk.h"
#include "common/ScopedCom.h"
#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "common/ShellLinkReader.h"
#include "common/TextConversion.h"

namespace {

void Print(const std::wstring& text) {
  const std::string utf8 = zmbr::WideToUtf8(text) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            nullptr);
}

// Adds to the caller's totals instead of returning its own, so one pair of counters runs through
// the whole recursion and must start at zero.
void CountFiles(const std::wstring& folder, uint64_t& files, uint64_t& bytes) {
  zmbr::ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CountFiles(folder + L"\\" + entry.cFileName, files, bytes);
    } else {
      ++files;
      // The cast must come before the shift, since a 32-bit value cannot be shifted by 32. A high
      // half of 1 and a low half of 5 give 4294967301.
      bytes += (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    }
    return true;
  });
}

void PrintKey(const std::wstring& path) {
  zmbr::ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                    key.Receive()) != ERROR_SUCCESS) {
    Print(L"  HKLM\\" + path + L": (missing)");
    return;
  }
  Print(L"  HKLM\\" + path);
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    // The call overwrites both lengths with what it returned, so name_length and size are set
    // afresh for each value.
    DWORD name_length = 256;
    DWORD type = 0;
    BYTE data[4096];
    // Holds back two bytes: size is at most 4094 after a successful call, so the terminator
    // written below ends at data[4095].
    DWORD size = sizeof(data) - 2;
    if (RegEnumValueW(key.Get(), index, name, &name_length, nullptr, &type, data, &size) !=
        ERROR_SUCCESS)
      break;
    // The registry does not guarantee that a stored string ends in a null, and the conversion to
    // std::wstring needs one.
    data[size] = data[size + 1] = 0;
    std::wstring value;
    if (type == REG_SZ || type == REG_EXPAND_SZ)
      value = reinterpret_cast<const wchar_t*>(data);
    else if (type == REG_DWORD)
      value = std::to_wstring(*reinterpret_cast<const DWORD*>(data));
    else
      value = L"(type " + std::to_wstring(type) + L")";
    Print(L"    " + std::wstring(name[0] ? name : L"(default)") + L" = " + value);
  }
}

void PrintShortcuts(const std::wstring& folder) {
  bool any = false;
  zmbr::ForEachDirectoryEntry(
      folder,
      [&](const WIN32_FIND_DATAW& entry) {
        // Set before the link is read, so "(no links)" appears only when no *.lnk entry was found.
        any = true;
        const std::wstring path = folder + L"\\" + entry.cFileName;
        const auto link = zmbr::ReadShellLink(path);
        if (!link)
          return true;
        Print(L"  " + path + L"\n    -> " + link->target + L" " + link->arguments + L"  (in " +
              link->working_folder + L")");
        return true;
      },
      L"*.lnk");
  if (!any)
    Print(L"  " + folder + L": (no links)");
}

std::wstring SpecialFolder(int id) {
  wchar_t path[MAX_PATH] = L"";
  SHGetSpecialFolderPathW(nullptr, path, id, FALSE);
  return path;
}

std::wstring AnsiField(const std::string& bytes, size_t offset, size_t width) {
  // A start past the end would make substr throw, while one exactly at the end is allowed: for
  // offset 64, 63 bytes give "(missing)" and 64 bytes an empty field.
  if (bytes.size() < offset)
    return L"(missing)";
  std::string field = bytes.substr(offset, width);
  // Keeps the text before the first null; without one, find returns npos and the full width stays.
  field = field.substr(0, field.find('\0'));
  return zmbr::AnsiToWide(field);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    Print(L"usage: show_installation <installation folder>");
    return 2;
  }
  const std::wstring folder = argv[1];
  // Lives until wmain returns, so COM is initialised while PrintShortcuts reads the links.
  const zmbr::ScopedComInitializer com;

  uint64_t files = 0, bytes = 0;
  CountFiles(folder, files, bytes);
  Print(L"Installed folder " + folder + L": " + std::to_wstring(files) + L" files, " +
        std::to_wstring(bytes) + L" bytes");

  Print(L"Registry (32-bit view):");
  PrintKey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zembra加速器");
  PrintKey(L"SOFTWARE\\ZMBRAcc\\ZMBRAccOfficial");
  PrintKey(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

  Print(L"Shortcuts:");
  PrintShortcuts(SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zembra游戏");
  PrintShortcuts(SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY));

  std::string data;
  const zmbr::ScopedHandle file(CreateFileW((folder + L"\\uninstall.dat").c_str(), GENERIC_READ,
                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  // Without the file, data stays empty: the output then shows 0 bytes, an empty shortcut field and
  // a "(missing)" key field.
  if (file) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
      data.append(buffer, read);
  }
  Print(L"uninstall.dat (" + std::to_wstring(data.size()) + L" bytes):");
  Print(L"  shortcut field: " + AnsiField(data, 0, 64));
  Print(L"  uninstall key field: " + AnsiField(data, 64, 128));
  return 0;
}
