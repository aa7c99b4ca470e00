/*
 * Takes back what an installation run changed outside its folder: registry keys and values, the
 * start menu folder and the desktop link. A step is filled with the earlier state, for registry
 * values by ReadRegistryValue, and OutsideStepLine turns it into one text line for the journal.
 * ParseOutsideStep rebuilds the step from such a line but checks only its form; OutsideStepAllowed
 * judges the place it names. UndoOutsideStep makes no such check itself, so the judgement has to
 * come before it. Earlier files are copied back from numbered files in the backup folder.
 */
#include "engine/RollbackOutside.h"

#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "common/NoFollowRemoval.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/InstallManifest.h"
#include "engine/PreInstallCleanup.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

namespace {

using Kind = InstallRollback::Kind;
using Step = InstallRollback::Step;

// Reading, deleting and restoring must use the same registry view: on a 64-bit Windows a call
// without this flag could reach a different key of the same name.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Writer, parser and IsOutsideStep share this table. The names are stored in journal lines, so a
// renamed one makes lines written before unreadable.
const struct {
  Kind kind;
  const char* name;
} kOutsideKinds[] = {
    {Kind::kRegistryValue, "reg-value"},     {Kind::kRegistryKeyMade, "reg-made"},
    {Kind::kRegistryKeyGone, "reg-gone"},    {Kind::kStartMenuFile, "menu-file"},
    {Kind::kStartMenuFolder, "menu-folder"}, {Kind::kStartMenuMade, "menu-made"},
    {Kind::kDesktopLink, "desktop"},
};

// Two digits make one byte: "4100" gives 0x41 and 0x00. Empty text gives an empty string, which is
// valid data and differs from nullopt.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::string bytes;
  for (size_t at = 0; at < text.size(); at += 2) {
    const std::string pair(text.substr(at, 2));
    char* end = nullptr;
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    // strtoul stops at the first character that is no hex digit, so "4g" ends one character early
    // and is refused.
    if (end != pair.c_str() + 2)
      return std::nullopt;
    bytes += static_cast<char>(value);
  }
  return bytes;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() &&
         LowerCase(text.substr(0, prefix.size())) == LowerCase(prefix);
}

std::wstring StartMenuFolderPath() {
  const std::wstring programs = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  return programs.empty() ? std::wstring() : programs + L"\\" + kStartMenuFolderName;
}

bool RestoreRegistryValue(const Step& step) {
  ScopedRegistryKey key;
  // The value did not exist before the run, so taking it back means deleting it; a missing key or
  // value already is that state.
  if (!step.present) {
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, step.relative.c_str(), 0,
                                         KEY_SET_VALUE | kView, key.Receive());
    if (opened == ERROR_FILE_NOT_FOUND)
      return true;
    if (opened != ERROR_SUCCESS)
      return false;
    const LSTATUS deleted = RegDeleteValueW(key.Get(), step.value.c_str());
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
  }
  // Opens the key or makes it anew, so the value can return even when its key is gone.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, step.relative.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | kView, nullptr, key.Receive(), nullptr) != ERROR_SUCCESS)
    return false;
  // The bytes go back as they were read, with their type; a string's terminating zero is part of
  // them.
  return RegSetValueExW(key.Get(), step.value.c_str(), 0, step.type,
                        reinterpret_cast<const BYTE*>(step.data.data()),
                        static_cast<DWORD>(step.data.size())) == ERROR_SUCCESS;
}

bool RestoreCopy(const std::wstring& backup, unsigned index, const std::wstring& path) {
  const std::wstring saved = backup + L"\\" + std::to_wstring(index);
  return CopyFileW(saved.c_str(), path.c_str(), FALSE) != FALSE;
}

bool UndoStartMenuMade(const Step& step) {
  const std::wstring folder = StartMenuFolderPath();
  if (folder.empty())
    return false;
  DeleteDirectoryTree(folder);
  // The deletion reports no result, so success is judged by the folder being gone. Here index is a
  // flag: 0 means no folder existed before, another number that an empty one is made again for the
  // folder and file steps to fill.
  if (step.index == 0)
    return GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool UndoDesktopLink(const Step& step, const std::wstring& backup) {
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  if (desktop.empty())
    return false;
  const std::wstring link = desktop + L"\\" + step.relative;
  const EntryOutcome deleted = DeletePath(link, Removal::kFile);
  if (deleted != EntryOutcome::kDone && deleted != EntryOutcome::kNotThere)
    return false;
  // The index is one higher than the number of the saved copy, which leaves 0 for "no link
  // before": 3 restores the file named 2. Start menu files use their index unshifted.
  return step.index == 0 || RestoreCopy(backup, step.index - 1, link);
}

bool UndoOne(const Step& step, const std::wstring& backup) {
  switch (step.kind) {
    case Kind::kRegistryValue:
      return RestoreRegistryValue(step);
    case Kind::kRegistryKeyMade: {
      // Windows refuses to delete a key that still has sub-keys, so deeper keys must be taken back
      // first.
      const LSTATUS deleted = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, step.relative.c_str(), kView, 0);
      return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    }
    case Kind::kRegistryKeyGone: {
      ScopedRegistryKey key;
      // Only the key itself returns here; its values have steps of their own.
      return RegCreateKeyExW(HKEY_LOCAL_MACHINE, step.relative.c_str(), 0, nullptr, 0,
                             KEY_READ | kView, nullptr, key.Receive(), nullptr) == ERROR_SUCCESS;
    }
    case Kind::kStartMenuMade:
      return UndoStartMenuMade(step);
    case Kind::kStartMenuFolder: {
      const std::wstring folder = StartMenuFolderPath() + L"\\" + step.relative;
      // Makes just the last folder of the path, so a parent folder's step must run earlier. One
      // that is already there counts as done.
      return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
    }
    case Kind::kStartMenuFile:
      return RestoreCopy(backup, step.index, StartMenuFolderPath() + L"\\" + step.relative);
    case Kind::kDesktopLink:
      return UndoDesktopLink(step, backup);
    default:
      return false;
  }
}

}  // namespace

// True with `present` false means there was nothing to save; false means the earlier state is
// unknown, with the reason as last error.
bool ReadRegistryValue(const std::wstring& key, const std::wstring& name, Step& step) {
  step.present = false;
  ScopedRegistryKey opened;
  const LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | kView, opened.Receive());
  if (status == ERROR_FILE_NOT_FOUND)
    return true;
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return false;
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  // The first query asks only for type and size, the second fetches the data. A value that grows
  // in between fails the second query instead of being saved cut off.
  LSTATUS queried = RegQueryValueExW(opened.Get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (queried == ERROR_FILE_NOT_FOUND)
    return true;
  std::string data(size, '\0');
  if (queried == ERROR_SUCCESS)
    queried = RegQueryValueExW(opened.Get(), name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &size);
  if (queried != ERROR_SUCCESS) {
    SetLastError(queried);
    return false;
  }
  data.resize(size);
  step.present = true;
  step.type = type;
  step.data = std::move(data);
  return true;
}

bool RegistryKeyExists(const std::wstring& key) {
  ScopedRegistryKey opened;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | kView, opened.Receive()) ==
         ERROR_SUCCESS;
}

bool IsOutsideStep(Kind kind) {
  for (const auto& known : kOutsideKinds) {
    if (known.kind == kind)
      return true;
  }
  return false;
}

// A DWORD value of 1 ends in the fields 0, 1, 4, key, name and 01000000. Hex keeps tabs, line
// breaks and zero bytes in the data from splitting the line.
std::string OutsideStepLine(const Step& step) {
  std::string kind;
  for (const auto& known : kOutsideKinds) {
    if (known.kind == step.kind)
      kind = known.name;
  }
  return kind + "\t" + std::to_string(step.index) + "\t" + (step.present ? "1" : "0") + "\t" +
         std::to_string(step.type) + "\t" + WideToUtf8(step.relative) + "\t" +
         WideToUtf8(step.value) + "\t" + LowerHex(step.data) + "\n";
}

// `rest` is the line after the kind, without its line break, which would make the hex field
// invalid.
std::optional<Step> ParseOutsideStep(std::string_view kind, std::string_view rest) {
  const std::vector<std::string_view> fields = SplitTabFields(rest);
  if (fields.size() != 6)
    return std::nullopt;
  for (const auto& known : kOutsideKinds) {
    if (kind != known.name)
      continue;
    const std::optional<std::string> data = FromHex(fields[5]);
    if (!data)
      return std::nullopt;
    Step step{known.kind, Utf8ToWide(fields[3])};
    step.index = static_cast<unsigned>(std::strtoul(std::string(fields[0]).c_str(), nullptr, 10));
    step.present = fields[1] == "1";
    step.type = static_cast<DWORD>(std::strtoul(std::string(fields[2]).c_str(), nullptr, 10));
    step.value = Utf8ToWide(fields[4]);
    step.data = *data;
    return step;
  }
  return std::nullopt;
}

// A list of permitted places: what no rule accepts is refused.
bool OutsideStepAllowed(const Step& step) {
  const std::wstring uninstall_root = kUninstallKeyRoot;
  const std::wstring& key = step.relative;
  switch (step.kind) {
    case Kind::kRegistryValue:
    case Kind::kRegistryKeyMade:
    case Kind::kRegistryKeyGone: {
      // The prefix tests below compare text, so a doubled or trailing backslash must not give a
      // key a second spelling.
      if (key.empty() || key.find(L"\\\\") != std::wstring::npos || key.back() == L'\\')
        return false;
      if (LowerCase(key) == LowerCase(kAutoRunKey))
        return step.kind == Kind::kRegistryValue && step.value == kAutoRunValueName;
      // The uninstall entry itself; the keys on the way to it only as keys
      // the run made (taken back, an empty key goes, one with sub-keys stays).
      if (StartsWith(key, uninstall_root))
        return key.find(L'\\', uninstall_root.size()) == std::wstring::npos;
      if (StartsWith(uninstall_root, key + L"\\"))
        return step.kind == Kind::kRegistryKeyMade;
      // The executable-path key: anywhere below SOFTWARE but Windows' own.
      for (const wchar_t* refused : {L"SOFTWARE\\Microsoft", L"SOFTWARE\\Classes",
                                     L"SOFTWARE\\Policies", L"SOFTWARE\\Wow6432Node"}) {
        // The added backslashes compare whole names: SOFTWARE\Microsoft itself is refused,
        // SOFTWARE\MicrosoftX is not.
        if (StartsWith(key + L"\\", std::wstring(refused) + L"\\"))
          return false;
      }
      return StartsWith(key, L"SOFTWARE\\") &&
             (step.kind != Kind::kRegistryValue || step.value == L"path");
    }
    case Kind::kStartMenuFile:
    case Kind::kStartMenuFolder:
      return IsRelativePathOfPlainNames(key);
    // The undo takes this folder's path from the system, not from the step, so there is no path to
    // check.
    case Kind::kStartMenuMade:
      return true;
    case Kind::kDesktopLink:
      // A bare file name with something before the extension: "a.lnk" passes, ".lnk" does not.
      return IsRelativePathOfPlainNames(key) && key.find(L'\\') == std::wstring::npos &&
             key.size() > 4 && LowerCase(key.substr(key.size() - 4)) == L".lnk";
    default:
      return false;
  }
}

bool UndoOutsideStep(const Step& step, const std::wstring& backup, InstallLog& log) {
  if (UndoOne(step, backup))
    return true;
  // Read before the message is built, since later calls may overwrite it.
  const DWORD error = GetLastError();
  log.Write(L"rollback: " + step.relative + (step.value.empty() ? L"" : L" " + step.value) +
            L" not taken back (error " + std::to_wstring(error) + L")");
  return false;
}

}  // namespace zmbr
