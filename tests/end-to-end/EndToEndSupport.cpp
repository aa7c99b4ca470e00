#include "tests/end-to-end/EndToEndSupport.h"

#include <shlobj.h>
#include <tlhelp32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "engine/InstallManifest.h"
#include "engine/Shortcuts.h"
#include "common/ScopedCom.h"
#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "tests/support/EngineTestSupport.h"
#include "zmbr_settings.h"

namespace zmbr::e2e {

const wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zembra加速器";
const wchar_t kExePathKey[] = L"SOFTWARE\\ZMBRAcc\\ZMBRAccOfficial";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunValue[] = L"ZMBRAcc";

namespace {

constexpr wchar_t kOldUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZMBRAcc";
constexpr wchar_t kExePathRootKey[] = L"SOFTWARE\\ZMBRAcc";
constexpr wchar_t kShortcutName[] = L"Zembra加速器";

// "Zembra加速器" in code page 936, the users' ANSI code page: "uninstall.dat"
// must hold these bytes, whatever the test machine's own locale is.
const std::string kShortcutNameGbk = "Zembra\xBC\xD3\xCB\xD9\xC6\xF7";

std::wstring Lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Every process by its id, with its parent's id and its file name.
struct ProcessEntry {
  DWORD parent;
  std::wstring name;
};
std::map<DWORD, ProcessEntry> Processes() {
  std::map<DWORD, ProcessEntry> processes;
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot)
    return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    processes[entry.th32ProcessID] = {entry.th32ParentProcessID, entry.szExeFile};
  }
  return processes;
}

void DeleteMachineTree(const std::wstring& key) {
  std::vector<std::wstring> subkeys;
  {
    ScopedRegistryKey opened;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                      opened.Receive()) != ERROR_SUCCESS)
      return;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
      DWORD length = 256;
      if (RegEnumKeyExW(opened.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        break;
      subkeys.emplace_back(name, length);
    }
  }
  for (const std::wstring& subkey : subkeys)
    DeleteMachineTree(key + L"\\" + subkey);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
}

void DeleteRunValue() {
  ScopedRegistryKey run;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                    run.Receive()) == ERROR_SUCCESS)
    RegDeleteValueW(run.Get(), kRunValue);
}

std::wstring SpecialFolder(int id) {
  wchar_t path[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, path, id, FALSE))
    return {};
  return path;
}

}  // namespace

std::wstring InstallerPath(const std::wstring& variant) {
  return test::ProgramFolder() + L"ZMBRClientInstaller" + (variant.empty() ? L"" : L"-" + variant) +
         L".exe";
}

void PressEnter(HWND target) {
  PostMessageW(target, WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(target, WM_KEYUP, VK_RETURN, 1 | (3u << 30));
}

InstallerRun RunInstaller(const std::wstring& program,
                          const std::wstring& arguments,
                          std::chrono::milliseconds timeout) {
  InstallerRun run;
  // Process ids are reused: a process that was there before the installer
  // started may name a parent with the installer's id without being its child.
  const auto before = Processes();
  test::ChildProcess installer = test::ChildProcess::Start(program, arguments);
  if (!installer.started()) {
    ADD_FAILURE() << "cannot start " << WideToUtf8(program);
    return run;
  }
  std::set<DWORD> ids{installer.id()};
  const auto collect_children = [&] {
    for (const auto& [id, process] : Processes()) {
      if (process.parent == installer.id() && id != installer.id() && before.count(id) == 0) {
        run.children.insert(Lower(process.name));
        ids.insert(id);
      }
    }
    for (DWORD id : ids) {
      for (HWND window : test::FindProcessWindows(id)) {
        wchar_t class_name[256] = {};
        GetClassNameW(window, class_name, 256);
        run.windows.insert(test::WindowTitle(window) + L" (" + class_name + L")");
      }
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looked for while the installer runs: the handle held here keeps its id
  // from being reused meanwhile.
  while (WaitForSingleObject(installer.handle(), 5) == WAIT_TIMEOUT) {
    collect_children();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the installer did not end within " << timeout.count() << " ms";
      installer.Kill();
      return run;
    }
  }
  collect_children();
  run.ended = GetExitCodeProcess(installer.handle(), &run.exit_code) != FALSE;
  return run;
}

std::optional<std::wstring> ReadMachineString(const std::wstring& key,
                                              const wchar_t* value,
                                              REGSAM view) {
  ScopedRegistryKey opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, opened.Receive()) !=
      ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(opened.Get(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  std::wstring data(size / sizeof(wchar_t), L'\0');
  if (RegQueryValueExW(opened.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &size) != ERROR_SUCCESS)
    return std::nullopt;
  // Written with its terminator, as a string value should be.
  if (data.empty() || data.back() != L'\0')
    return L"<no terminating null>" + data;
  data.pop_back();
  return data;
}

bool SixtyFourBitWindows() {
  SYSTEM_INFO info;
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool MachineKeyExists(const std::wstring& key, REGSAM view) {
  ScopedRegistryKey opened;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | view, opened.Receive()) ==
         ERROR_SUCCESS;
}

bool WriteMachineString(const std::wstring& key, const wchar_t* value, const std::wstring& data) {
  ScopedRegistryKey opened;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, opened.Receive(),
                      nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExW(opened.Get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring StartMenuFolder() {
  return SpecialFolder(CSIDL_COMMON_PROGRAMS) + L"\\Zembra游戏";
}

std::wstring DesktopLink() {
  return SpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\" + kShortcutName + L".lnk";
}

namespace {
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenames[] = L"PendingFileRenameOperations";
}  // namespace

std::vector<std::wstring> PendingDeletions() {
  std::vector<std::wstring> paths;
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ, key.Receive()) !=
      ERROR_SUCCESS)
    return paths;
  DWORD size = 0;
  if (RegQueryValueExW(key.Get(), kPendingRenames, nullptr, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return paths;
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  RegQueryValueExW(key.Get(), kPendingRenames, nullptr, nullptr,
                   reinterpret_cast<BYTE*>(data.data()), &size);
  // Pairs of source and target; an empty target means deletion.
  std::vector<std::wstring> strings;
  for (size_t start = 0; start < data.size();) {
    const size_t end = data.find(L'\0', start);
    strings.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    if (!strings[i].empty() && strings[i + 1].empty())
      paths.push_back(strings[i]);
  }
  return paths;
}

// What the next restart does with the deletions that were asked for (the
// test prefix is not restarted): they are carried out and the list is
// emptied.
void RestartDeletesPendingFiles() {
  for (const std::wstring& path : PendingDeletions()) {
    std::wstring plain = path.rfind(L"\\??\\", 0) == 0 ? path.substr(4) : path;
    if (!DeleteFileW(plain.c_str()))
      RemoveDirectoryW(plain.c_str());
  }
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, key.Receive()) ==
      ERROR_SUCCESS)
    RegDeleteValueW(key.Get(), kPendingRenames);
}

namespace {

// Every file (with its bytes) and folder below `folder`, by relative path.
void CollectFiles(const std::wstring& folder,
                  const std::wstring& prefix,
                  std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW entry = {};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..")
      continue;
    const std::wstring path = folder + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out[prefix + name + L"\\"] = "<folder>";
      CollectFiles(path, prefix + name + L"\\", out);
    } else {
      out[prefix + name] = test::ReadFileBytes(path);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

// Every key and value (type and bytes) below HKLM\SOFTWARE in one view.
void CollectKeys(HKEY key,
                 const std::wstring& path,
                 REGSAM view,
                 std::map<std::wstring, std::string>& out) {
  out[path + L"\\"] = "<key>";
  // Shared by the whole walk: tens of thousands of keys.
  static std::vector<wchar_t> name(16384);
  static std::vector<BYTE> data(1 << 20);
  for (DWORD i = 0;; ++i) {
    DWORD name_length = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS)
      break;
    out[path + L"\\:" + std::wstring(name.data(), name_length)] =
        std::to_string(type) + ":" + std::string(reinterpret_cast<char*>(data.data()), size);
  }
  std::vector<std::wstring> sub_keys;
  for (DWORD i = 0;; ++i) {
    DWORD name_length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &name_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    sub_keys.emplace_back(name.data(), name_length);
  }
  for (const std::wstring& sub_key : sub_keys) {
    // The 64-bit view shows the 32-bit one below this name: taken on its own.
    if (view == KEY_WOW64_64KEY && path == L"SOFTWARE" && sub_key == L"Wow6432Node")
      continue;
    ScopedRegistryKey child;
    if (RegOpenKeyExW(key, sub_key.c_str(), 0, KEY_READ | view, child.Receive()) == ERROR_SUCCESS)
      CollectKeys(child.Get(), path + L"\\" + sub_key, view, out);
  }
}

// HKLM\SOFTWARE as the registry itself writes it out (RegSaveKeyW), read
// into the entries that CollectKeys makes: one call where the walk takes tens
// of thousands (half a minute per snapshot under an emulator). The 32-bit
// view is the Wow6432Node branch of the same tree. Wine writes its own text:
// a "[path] time" line for each key that has values or no sub-keys (a key
// with sub-keys only is implied by them), "#time=" (left out: not content),
// "#class" or "#link" lines, then one value per line (`"name"=...` or
// `@=...`, continued on the next line after a trailing backslash). False
// when the save fails or is not in this form (Windows writes a binary
// hive): the caller walks instead.
bool CollectSavedKeys(std::map<std::wstring, std::string>& out) {
  // Saving needs the backup privilege, which an administrator has but must
  // switch on.
  static const bool privileged = [] {
    ScopedHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &raw))
      return false;
    token.Reset(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &privileges.Privileges[0].Luid) &&
           AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
  }();
  if (!privileged)
    return false;
  ScopedRegistryKey software;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | KEY_WOW64_64KEY,
                    software.Receive()) != ERROR_SUCCESS)
    return false;
  wchar_t folder[MAX_PATH];
  wchar_t file[MAX_PATH];
  if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"reg", 0, file) == 0)
    return false;
  DeleteFileW(file);  // the save makes the file itself, and only a new one
  const LSTATUS saved = RegSaveKeyW(software.Get(), file, nullptr);
  const std::string text = saved == ERROR_SUCCESS ? test::ReadFileBytes(file) : std::string();
  DeleteFileW(file);
  if (text.rfind("WINE REGISTRY Version 2", 0) != 0)
    return false;

  std::wstring key;  // "SOFTWARE\..." of the current "[...]" line
  bool in_key = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == ';')
      continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      if (close == std::string::npos)
        return false;
      // Separators are written doubled; other escapes stay as written.
      std::string path = line.substr(1, close - 1);
      for (size_t at = path.find("\\\\"); at != std::string::npos; at = path.find("\\\\", at + 1))
        path.erase(at, 1);
      key = L"SOFTWARE" + (path.empty() ? std::wstring() : L"\\" + Utf8ToWide(path));
      out[key + L"\\"] = "<key>";
      in_key = true;
      continue;
    }
    if (!in_key || line[0] == '#') {
      if (in_key && line.rfind("#time=", 0) != 0)
        out[key + L"\\"] += "\n" + line;
      continue;
    }
    // A value: its name is the quoted text before "=" (or "@", the default).
    size_t name_end = 1;
    if (line[0] == '"') {
      while (name_end < line.size() && line[name_end] != '"')
        name_end += line[name_end] == '\\' ? 2 : 1;
      ++name_end;
    }
    std::string value = line;
    while (!value.empty() && value.back() == '\\' && start < text.size()) {
      end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      value += text.substr(start, end - start);
      start = end + 1;
    }
    const std::string name =
        line[0] == '"' ? line.substr(1, std::min(name_end, line.size()) - 2) : std::string();
    out[key + L"\\:" + Utf8ToWide(name)] = value;
  }
  return !out.empty();
}

}  // namespace

Snapshot TakeSnapshot(const std::vector<std::wstring>& installation_folders) {
  Snapshot snapshot;
  for (const std::wstring& folder : installation_folders) {
    std::map<std::wstring, std::string> files;
    CollectFiles(folder, L"", files);
    for (auto& [path, bytes] : files)
      snapshot.entries[L"[" + folder + L"]" + path] = std::move(bytes);
  }
  const struct {
    const wchar_t* label;
    std::wstring folder;
  } folders[] = {
      {L"[program files x86]", GetSpecialFolderPath(CSIDL_PROGRAM_FILESX86)},
      {L"[program files]", GetSpecialFolderPath(CSIDL_PROGRAM_FILES)},
      {L"[start menu]", GetSpecialFolderPath(CSIDL_COMMON_STARTMENU)},
      {L"[desktop]", GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY)},
  };
  for (const auto& [label, folder] : folders) {
    std::map<std::wstring, std::string> files;
    CollectFiles(folder, L"", files);
    for (auto& [path, bytes] : files)
      snapshot.entries[label + path] = std::move(bytes);
  }
  // What Wine fills in once per prefix and view, where Windows has it from
  // its own setup: the CryptoAPI key store (Windows keeps machine keys in
  // files), which reading the channel files fills, and the profiles root,
  // written when a process of that view first asks for a profile folder.
  // (The saved tree has the 32-bit view below Wow6432Node.)
  const auto wine_once = [](std::wstring path) {
    const std::wstring software = L"SOFTWARE\\";
    const std::wstring redirected = L"Wow6432Node\\";
    if (path.compare(software.size(), redirected.size(), redirected) == 0)
      path.erase(software.size(), redirected.size());
    return path.rfind(L"SOFTWARE\\Wine\\Crypto\\", 0) == 0 ||
           path == L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\:Users";
  };
  const auto add_keys = [&](const wchar_t* label, std::map<std::wstring, std::string>& keys) {
    for (auto& [path, bytes] : keys) {
      if (!wine_once(path))
        snapshot.entries[label + path] = std::move(bytes);
    }
  };
  std::map<std::wstring, std::string> saved;
  if (CollectSavedKeys(saved)) {
    add_keys(L"[registry]", saved);
    return snapshot;
  }
  for (const auto& [label, view] :
       {std::pair<const wchar_t*, REGSAM>{L"[registry 64]", KEY_WOW64_64KEY},
        {L"[registry 32]", KEY_WOW64_32KEY}}) {
    ScopedRegistryKey software;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | view, software.Receive()) !=
        ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot read HKLM\\SOFTWARE";
      continue;
    }
    std::map<std::wstring, std::string> keys;
    CollectKeys(software.Get(), L"SOFTWARE", view, keys);
    add_keys(label, keys);
  }
  return snapshot;
}

// The entries that differ, one line each; empty when the snapshots are equal.
std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> lines;
  for (const auto& [path, bytes] : before.entries) {
    auto found = after.entries.find(path);
    if (found == after.entries.end())
      lines.push_back("gone: " + WideToUtf8(path));
    else if (found->second != bytes)
      lines.push_back("changed: " + WideToUtf8(path));
  }
  for (const auto& [path, bytes] : after.entries) {
    if (before.entries.count(path) == 0)
      lines.push_back("new: " + WideToUtf8(path));
  }
  return lines;
}

void CreateUninstallRoot() {
  ScopedRegistryKey uninstall_root;
  ASSERT_EQ(RegCreateKeyExW(
                HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                nullptr, 0, KEY_READ | KEY_WOW64_32KEY, nullptr, uninstall_root.Receive(), nullptr),
            ERROR_SUCCESS);
}

void UninstallAfterAKilledRun(const std::wstring& folder, const Snapshot& before) {
  test::TempFolder logs;
  const std::wstring log = logs / L"uninstall.log";
  const InstallerRun run = RunInstaller(folder + L"\\Uninstall.exe", L"/s -log=" + log);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << test::ReadFileBytes(log);
  // The copy's last step, the folder, follows a moment after.
  EXPECT_TRUE(test::WaitUntil([&] { return !test::FolderExists(folder); }))
      << test::ReadFileBytes(log);
  EXPECT_THAT(test::ReadFileBytes(log),
              testing::HasSubstr("an interrupted run is taken back: done"));
  EXPECT_THAT(Differences(before, TakeSnapshot({folder})), testing::ElementsAre());
  RestartDeletesPendingFiles();
}

void ExpectCompleteInstallation(const std::wstring& folder,
                                const std::wstring& payload_dir,
                                const std::set<std::wstring>& extra_files) {
  const std::wstring client = folder + L"\\" + kClientExecutable;

  // The client's files, byte for byte, and nothing else but what the
  // installer itself adds.
  const auto payload = test::ReadTree(payload_dir);
  ASSERT_FALSE(payload.empty()) << "no payload at " << WideToUtf8(payload_dir);
  const auto installed = test::ReadTree(folder);
  std::set<std::wstring> expected_names{L"uninstall.dat", kInstallManifestFile};
  expected_names.insert(extra_files.begin(), extra_files.end());
  for (const auto& [name, bytes] : payload) {
    expected_names.insert(name);
    const auto found = installed.find(name);
    if (found == installed.end())
      ADD_FAILURE() << "missing: " << WideToUtf8(name);
    else
      EXPECT_TRUE(found->second == bytes) << "differs from the payload: " << WideToUtf8(name);
  }
  for (const auto& [name, bytes] : installed)
    EXPECT_TRUE(expected_names.count(name) == 1) << "unexpected file: " << WideToUtf8(name);
  EXPECT_TRUE(test::FolderExists(folder + L"\\tmp"));
  EXPECT_TRUE(FolderEntries(folder + L"\\tmp").empty()) << "temporary files left behind";

  // The manifest names the payload's files, each with its size and CRC.
  const std::optional<InstallManifest> manifest =
      ParseManifest(test::ReadFileBytes(folder + L"\\" + kInstallManifestFile));
  ASSERT_TRUE(manifest.has_value()) << "no whole installation manifest";
  std::map<std::wstring, ManifestFile> listed;
  for (const ManifestFile& file : manifest->files)
    listed[file.path] = file;
  EXPECT_EQ(listed.size(), payload.size());
  for (const auto& [name, bytes] : payload) {
    const auto found = listed.find(name);
    if (found == listed.end()) {
      ADD_FAILURE() << "not in the manifest: " << WideToUtf8(name);
      continue;
    }
    EXPECT_EQ(found->second.size, bytes.size()) << WideToUtf8(name);
    // 7z records no CRC for an empty file.
    if (!bytes.empty() || found->second.crc.has_value()) {
      EXPECT_EQ(found->second.crc, std::optional<uint32_t>(test::Crc32(bytes))) << WideToUtf8(name);
    }
  }

  // Two fixed-width ANSI fields: the desktop link's file name, the uninstall key.
  std::string uninstall_data = kShortcutNameGbk + ".lnk";
  uninstall_data.resize(64, '\0');
  uninstall_data += kShortcutNameGbk;
  uninstall_data.resize(192, '\0');
  EXPECT_TRUE(test::ReadFileBytes(folder + L"\\uninstall.dat") == uninstall_data)
      << "uninstall.dat";

  // The registry, in the 32-bit view only.
  const std::vector<std::pair<const wchar_t*, std::wstring>> uninstall_values = {
      {L"DisplayName", L"Zembra加速器"},
      {L"InstallLocation", folder},
      // Quoted, so that a folder with a blank cannot make Windows run a planted
      // "C:\\Program.exe" instead.
      {L"UninstallString", L"\"" + folder + L"\\Uninstall.exe\""},
      {L"DisplayIcon", client},
      {L"Publisher", ZMBR_PUBLISHER},
      {L"URLInfoAbout", ZMBR_WEBSITE},
      {L"URLUpdateInfo", ZMBR_WEBSITE},
      {L"HelpLink", ZMBR_WEBSITE},
  };
  for (const auto& [name, data] : uninstall_values) {
    EXPECT_EQ(ReadMachineString(kUninstallKey, name).value_or(L"<missing>"), data)
        << WideToUtf8(name);
  }
  EXPECT_EQ(ReadMachineString(kExePathKey, L"path").value_or(L"<missing>"), client);
  // 32-bit Windows has one view only, which KEY_WOW64_64KEY names as well.
  if (SixtyFourBitWindows()) {
    EXPECT_FALSE(MachineKeyExists(kUninstallKey, KEY_WOW64_64KEY)) << "written to the 64-bit view";
  }

  // Exactly three start-menu links and the desktop link.
  const std::wstring start_menu = StartMenuFolder();
  EXPECT_EQ(FolderEntries(start_menu),
            (std::set<std::wstring>{L"Zembra加速器.lnk", L"网络修复工具.lnk", L"卸载.lnk"}));
  struct ExpectedLink {
    std::wstring link;
    std::wstring target;
    std::wstring arguments;
  };
  const ExpectedLink links[] = {
      {start_menu + L"\\Zembra加速器.lnk", client, L"-e=4"},
      {start_menu + L"\\网络修复工具.lnk", folder + L"\\NetRepair.exe", L""},
      {start_menu + L"\\卸载.lnk", folder + L"\\Uninstall.exe", L""},
      {DesktopLink(), client, L"-e=1"},
  };
  for (const ExpectedLink& expected : links) {
    SCOPED_TRACE(WideToUtf8(expected.link));
    const auto link = ReadShellLink(expected.link);
    ASSERT_TRUE(link.has_value()) << "no readable link";
    EXPECT_EQ(Lower(link->target), Lower(expected.target));
    EXPECT_EQ(link->arguments, expected.arguments);
    EXPECT_EQ(Lower(link->working_folder), Lower(folder));
    EXPECT_EQ(link->show_command, SW_SHOWNORMAL);
  }
}

void ExpectNothingRegistered() {
  EXPECT_FALSE(MachineKeyExists(kUninstallKey)) << "uninstall key";
  EXPECT_FALSE(MachineKeyExists(kExePathKey)) << "executable-path key";
  EXPECT_FALSE(ReadMachineString(kRunKey, kRunValue).has_value()) << "Run value";
  EXPECT_FALSE(test::FolderExists(StartMenuFolder())) << "start-menu folder";
  EXPECT_FALSE(test::FileExists(DesktopLink())) << "desktop link";
}

namespace {

std::vector<DWORD> ClientProcessIds() {
  std::vector<DWORD> ids;
  for (HWND window : test::FindWindowsOfClass(test::kClientWindowClass)) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    ids.push_back(process_id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::wstring ImagePath(HANDLE process) {
  wchar_t image[MAX_PATH] = {};
  DWORD length = MAX_PATH;
  if (!QueryFullProcessImageNameW(process, 0, image, &length))
    return {};
  return std::wstring(image, length);
}

}  // namespace

std::vector<std::wstring> RunningClientImages() {
  std::vector<std::wstring> images;
  for (DWORD id : ClientProcessIds()) {
    ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (process)
      images.push_back(ImagePath(process.Get()));
  }
  return images;
}

void EndRunningClients() {
  for (DWORD id : ClientProcessIds()) {
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
    if (!process)
      continue;
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), 10000);
  }
}

void RemoveInstallations(const std::vector<std::wstring>& folders) {
  EndRunningClients();
  for (const std::wstring& folder : folders)
    test::ForceRemoveTree(folder);
  DeleteMachineTree(kUninstallKey);
  DeleteMachineTree(kOldUninstallKey);
  DeleteMachineTree(kExePathRootKey);
  DeleteRunValue();
  test::ForceRemoveTree(StartMenuFolder());
  DeleteFileW(DesktopLink().c_str());
}

std::vector<Json::Value> EventListener::Drain(std::chrono::milliseconds quiet) {
  std::vector<Json::Value> events;
  while (auto bytes = listener_.Receive(quiet)) {
    if (auto datagram = test::OpenDatagram(*bytes)) {
      events.push_back(datagram->event);
    } else
      ADD_FAILURE() << "a datagram that is not a compressed JSON event";
  }
  return events;
}

std::vector<std::string> EventNames(const std::vector<Json::Value>& events) {
  std::vector<std::string> names;
  for (const Json::Value& event : events)
    names.push_back(event["x_event_id"].asString());
  return names;
}

bool RunLinuxProgram(const std::string& command_line, const std::function<bool()>& done) {
  std::wstring command = Utf8ToWide(command_line);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return test::WaitUntil(done);
}

void InstallationTest::SetUp() {
  RemoveInstallations(folders_);
  test::ForceRemoveTree(L"C:\\Games");
  ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
}

// The old key of earlier releases goes with the installations.
void InstallationTest::TearDown() {
  RemoveInstallations(folders_);
  test::ForceRemoveTree(L"C:\\Games");
}

}  // namespace zmbr::e2e
