// The uninstaller's own parts, against real files under Wine: what it
// accepts from "uninstall.dat", the list of the payload's files it carries,
// the folders it refuses to empty, and file removal that never leaves its
// folder.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>

#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/FolderOwnership.h"
#include "engine/SystemRegistration.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"
#include "settings/InstallationConfigure.h"
#include "engine/InstallManifest.h"
#include "uninstaller/InstalledFiles.h"
#include "uninstaller/OwnFolder.h"
#include "uninstaller/Removal.h"
#include "uninstaller/UninstallData.h"

namespace zmbr::uninstall {
namespace {

using testing::ElementsAre;

// "Zembra加速器" in code page 936.
const std::string kNameGbk = "Zembra\xBC\xD3\xCB\xD9\xC6\xF7";

// Writes `bytes` to `base`\`relative`, making the folders on the way.
bool WriteAt(const std::wstring& base, const std::wstring& relative, const std::string& bytes) {
  const size_t last = relative.find_last_of(L'\\');
  if (last != std::wstring::npos)
    SHCreateDirectoryExW(nullptr, (base + L"\\" + relative.substr(0, last)).c_str(), nullptr);
  return test::WriteFileBytes(base + L"\\" + relative, bytes);
}

std::string DataFile(const std::string& link, const std::string& key) {
  std::string bytes(192, '\0');
  bytes.replace(0, std::min<size_t>(link.size(), 64), link.substr(0, 64));
  bytes.replace(64, std::min<size_t>(key.size(), 128), key.substr(0, 128));
  return bytes;
}

TEST(UninstallData, AcceptsWhatTheInstallerWritesAndRefusesEverythingElse) {
  UninstallNames names;
  ASSERT_TRUE(ParseUninstallData(DataFile(kNameGbk + ".lnk", kNameGbk), names));
  EXPECT_EQ(names.desktop_link, L"Zembra加速器.lnk");
  EXPECT_EQ(names.uninstall_key, L"Zembra加速器");
  // A key name that fills its whole field has no terminator and still counts.
  ASSERT_TRUE(ParseUninstallData(DataFile("a.lnk", std::string(128, 'k')), names));
  EXPECT_EQ(names.uninstall_key, std::wstring(128, L'k'));

  const struct {
    const char* why;
    std::string bytes;
  } refused[] = {
      {"truncated", DataFile("a.lnk", "k").substr(0, 100)},
      {"one byte too long", DataFile("a.lnk", "k") + "x"},
      {"empty link field", DataFile("", "k")},
      {"empty key field", DataFile("a.lnk", "")},
      {"not a link", DataFile("a.exe", "k")},
      {"parent folders", DataFile("..\\..\\x.lnk", "k")},
      {"slash", DataFile("a/x.lnk", "k")},
      {"drive", DataFile("C:x.lnk", "k")},
      {"wildcard", DataFile("*.lnk", "k")},
      {"device", DataFile("NUL.lnk", "k")},
      {"trailing dot", DataFile("x.lnk.", "k")},
      {"control character", DataFile("a\tb.lnk", "k")},
      {"key with a backslash", DataFile("a.lnk", "..\\..\\Run")},
      {"not code page 936", DataFile("\xFF\xFF.lnk", "k")},
  };
  for (const auto& c : refused) {
    UninstallNames untouched{L"before", L"before"};
    EXPECT_FALSE(ParseUninstallData(c.bytes, untouched)) << c.why;
    EXPECT_EQ(untouched.desktop_link, L"before") << c.why;
  }
}

TEST(UninstallData, MissingOrDamagedFileFallsBackToTheConfiguredNamesWithALogLine) {
  // The names of a configuration, as the uninstaller's entry point hands them
  // down.
  const UninstallNames configured = ConfiguredNames(test::SettingsFrom(
      R"({"InstallationConfig": {"ShortcutName": "配置名", "RegSubKeyUninstall": "配置键"}})"));
  test::TempFolder folder;
  for (const std::optional<std::string>& bytes :
       {std::optional<std::string>(), std::optional<std::string>(DataFile("..\\..\\x.lnk", "k"))}) {
    if (bytes) {
      ASSERT_TRUE(test::WriteFileBytes(folder / L"uninstall.dat", *bytes));
    }
    test::DebugOutputCapture log;
    const UninstallNames names = ReadUninstallNames(folder.path(), configured);
    EXPECT_EQ(names.desktop_link, L"配置名.lnk");
    EXPECT_EQ(names.uninstall_key, L"配置键");
    bool logged = false;
    for (const std::string& line : log.lines())
      logged = logged || line.find(bytes ? "damaged" : "missing") != std::string::npos;
    EXPECT_TRUE(logged) << (bytes ? "damaged" : "missing");
  }
  ASSERT_TRUE(test::WriteFileBytes(folder / L"uninstall.dat", DataFile(kNameGbk + ".lnk", "k")));
  EXPECT_EQ(ReadUninstallNames(folder.path(), configured).desktop_link, L"Zembra加速器.lnk");
}

// The file never leaves its machine: what the installer wrote in the ANSI
// code page is read back in it, names with characters beyond ASCII too.
// code-page-runs.sh runs this in prefixes of code pages 932 and 1252 and
// names the one expected (ZMBR_EXPECTED_ACP); the other runs use the
// users' 936.
TEST(UninstallDataCodePage, ReadsTheNamesInTheCodePageThatWroteThem) {
  const struct {
    UINT code_page;
    std::wstring shortcut;
    std::wstring key;
  } cases[] = {
      {936, L"Zembra加速器", L"Zembra加速器"},
      {932, L"ゼンブラ加速器", L"ゼンブラ・アクセラレータ"},
      {1252, L"Zémbra Accélérateur", L"Zembra Ünïnstall ©"},
  };
  char expected[16] = {};
  if (GetEnvironmentVariableA("ZMBR_EXPECTED_ACP", expected, sizeof(expected)) > 0) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::strtoul(expected, nullptr, 10)))
        << "the prefix does not run in the code page it was made for";
  }
  const auto c = std::find_if(std::begin(cases), std::end(cases),
                              [](const auto& entry) { return entry.code_page == GetACP(); });
  ASSERT_NE(c, std::end(cases)) << "no names for code page " << GetACP();
  // The names are text of this code page: they survive the round trip.
  ASSERT_EQ(AnsiToWide(WideToAnsi(c->key)), c->key);

  test::TempFolder folder;
  ASSERT_TRUE(WriteUninstallData(folder.path(), c->shortcut, c->key));
  const UninstallNames names =
      ReadUninstallNames(folder.path(), {L"configured.lnk", L"configured"});
  EXPECT_EQ(names.desktop_link, c->shortcut + L".lnk");
  EXPECT_EQ(names.uninstall_key, c->key);
}

TEST(InstalledFiles, TakesRelativePathsOnlyAndListsFoldersDeepestFirst) {
  const InstalledFiles list = ParseInstalledFiles(
      "talvin.exe\r\nres\\skin\\a.xml\n..\\evil.txt\nC:\\Windows\\x.dll\n\\root.txt\n"
      "a\\..\\b.txt\nempty\\\ndocs/用户协议.txt\n");
  EXPECT_THAT(list.files, ElementsAre(L"talvin.exe", L"res\\skin\\a.xml", L"docs\\用户协议.txt"));
  EXPECT_THAT(list.folders, ElementsAre(L"res\\skin", L"docs", L"empty", L"res"));
}

// The manifest's list is the payload's, the uninstaller's own file aside,
// with what the installer adds beside it: the manifest itself among them.
TEST(InstalledFiles, FromTheManifestLeaveOutTheUninstallerAndAddTheInstallersOwn) {
  InstallManifest manifest;
  manifest.files = {{L"talvin.exe", 1, 1u},
                    {L"uninstall.EXE", 1, 2u},
                    {L"res\\skin\\a.xml", 1, 3u},
                    {L"added\\new.txt", 1, std::nullopt}};
  manifest.folders = {L"empty"};
  const InstalledFiles list = InstalledFilesFromManifest(manifest);
  EXPECT_THAT(list.files,
              ElementsAre(L"talvin.exe", L"res\\skin\\a.xml", L"added\\new.txt", L"uninstall.dat",
                          L"install_manifest.txt", L"tmp\\7z.dll", L"tmp\\InstallationFiles.7z"));
  EXPECT_THAT(list.folders, ElementsAre(L"res\\skin", L"added", L"empty", L"res", L"tmp"));
}

// Every file of the payload that the build packed, and nothing else, is on
// the list that the built Uninstall.exe carries (its own file aside).
TEST(InstalledFiles, TheBuiltUninstallerListsExactlyThePayload) {
  const std::wstring program = test::ProgramFolder() + L"Uninstall.exe";
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC info = FindResourceW(module, L"INSTALLED_FILES", L"UNINSTALL_LIST");
  ASSERT_NE(info, nullptr);
  const std::string text(static_cast<const char*>(LockResource(LoadResource(module, info))),
                         SizeofResource(module, info));
  FreeLibrary(module);
  const InstalledFiles list = ParseInstalledFiles(text);

  std::set<std::wstring> payload;
  for (const auto& [path, bytes] : test::ReadTree(ZMBR_TEST_PAYLOAD_DIR)) {
    std::wstring relative = path;
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    payload.insert(relative);
  }
  ASSERT_EQ(payload.erase(L"Uninstall.exe"), 1u) << "the payload carries no uninstaller";
  EXPECT_EQ(std::set<std::wstring>(list.files.begin(), list.files.end()), payload);
}

TEST(OwnFolder, RefusesRootsAndSystemFoldersButNotAnInstallationFolder) {
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring win = windows;
  for (const std::wstring& folder :
       {std::wstring(L"C:\\"), std::wstring(L"C:"), std::wstring(L"S:\\"), win, win + L"\\system32",
        win + L"\\Temp\\x", std::wstring(L"C:\\Program Files (x86)"),
        std::wstring(L"c:\\program files"), std::wstring(L"C:\\Program Files\\Common Files"),
        std::wstring(L"C:\\ProgramData"), std::wstring(L"C:\\users"),
        std::wstring(L"C:\\users\\Public\\Desktop"), std::wstring(L"\\\\server\\share"),
        std::wstring(L"relative\\zmbr")}) {
    EXPECT_TRUE(IsForbiddenFolder(folder)) << WideToUtf8(folder);
  }
  for (const std::wstring& folder :
       {std::wstring(L"C:\\Program Files (x86)\\zmbr"), std::wstring(L"D:\\Games\\zmbr"),
        std::wstring(L"C:\\zmbr\\")}) {
    EXPECT_FALSE(IsForbiddenFolder(folder)) << WideToUtf8(folder);
  }
}

// A registered installation is the folder that the uninstall key names, by
// identity (here through its short name), and it holds "uninstall.dat" and
// the manifest. Each case lacks one of these and is refused; the files that
// anyone can put into a folder prove nothing by themselves.
struct RegisteredCase {
  const char* name;
  std::vector<std::wstring> files;  // created in the folder; a trailing "\\" makes a folder
  bool key_names_it;                // else the key names a twin folder with both files
  bool key_exists;
  bool registered;
  FolderOwnership ownership;  // what the installer makes of the folder
};

TEST(OwnFolder, RegisteredInstallationIsTheUninstallKeysFolderHoldingItsTwoFiles) {
  const std::wstring key_name = L"ZmbrOwnFolderTest";
  const std::wstring key_path = std::wstring(kUninstallKeyRoot) + key_name;
  const std::wstring both[] = {L"uninstall.dat", L"install_manifest.txt"};
  const RegisteredCase cases[] = {
      {"complete", {both[0], both[1]}, true, true, true, FolderOwnership::kRegistered},
      {"no manifest", {both[0]}, true, true, false, FolderOwnership::kEarlier},
      {"no uninstall.dat", {both[1]}, true, true, false, FolderOwnership::kForeign},
      {"uninstall.dat a folder",
       {L"uninstall.dat\\", both[1]},
       true,
       true,
       false,
       FolderOwnership::kForeign},
      {"planted files only, the key names another folder",
       {both[0], both[1]},
       false,
       true,
       false,
       FolderOwnership::kForeign},
      {"no uninstall key", {both[0], both[1]}, true, false, false, FolderOwnership::kForeign},
      {"empty, the key names another folder", {}, false, true, false, FolderOwnership::kEmpty},
      {"a failed run's temporary files",
       {L"tmp\\", L"tmp\\7z.dll", L"tmp\\InstallationFiles.7z"},
       false,
       true,
       false,
       FolderOwnership::kFailedRun},
      {"a user's file beside them",
       {L"tmp\\", L"tmp\\7z.dll", L"tmp\\mine.txt"},
       false,
       true,
       false,
       FolderOwnership::kForeign},
      {"a killed run's journal",
       {L"zmbr_rollback.journal"},
       false,
       true,
       false,
       FolderOwnership::kInterrupted},
  };
  for (const RegisteredCase& c : cases) {
    test::TempFolder base;
    const std::wstring folder = base / L"a registered installation";
    const std::wstring twin = base / L"the registered twin";
    for (const std::wstring& created : {folder, twin})
      ASSERT_TRUE(CreateDirectoryW(created.c_str(), nullptr));
    for (const std::wstring& name : both)
      ASSERT_TRUE(test::WriteFileBytes(twin + L"\\" + name, "x"));
    for (const std::wstring& name : c.files) {
      if (name.back() == L'\\')
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr));
      else
        ASSERT_TRUE(test::WriteFileBytes(folder + L"\\" + name, "x"));
    }
    wchar_t short_name[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(folder.c_str(), short_name, MAX_PATH), 0u);
    ASSERT_FALSE(SamePath(short_name, folder)) << "no short name here";
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_WOW64_32KEY, 0);
    if (c.key_exists) {
      ScopedRegistryKey key;
      ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.Receive(), nullptr),
                ERROR_SUCCESS);
      const std::wstring location = c.key_names_it ? std::wstring(short_name) : twin;
      ASSERT_EQ(RegSetValueExW(key.Get(), L"InstallLocation", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(location.c_str()),
                               static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    {
      const ScopedHandle handle = OpenFolder(folder);
      ASSERT_TRUE(handle.IsValid());
      EXPECT_EQ(IsRegisteredInstallation(handle.Get(), FinalFolderPath(handle.Get()), key_name),
                c.registered)
          << c.name;
      EXPECT_EQ(JudgeFolderOwnership(handle.Get(), FinalFolderPath(handle.Get()), key_name),
                c.ownership)
          << c.name;
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), KEY_WOW64_32KEY, 0);
  }
}

// What lies below a folder of ours is ours when only an administrator can
// have given it its owner and a DACL that inherits nothing; decided on the
// descriptor, which Wine does not keep for files.
TEST(OwnFolder, AnEntryIsTheAdministratorsWhenTheyOwnItWithAProtectedDacl) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)", true},
      {L"O:SYD:P(A;;FA;;;SY)", true},
      {L"O:BAD:AI(A;ID;FA;;;BA)", false},   // inherits from its parent
      {L"O:WDD:P(A;OICI;FA;;;WD)", false},  // a user's owner
      {L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;BA)", false},
      {L"O:BA", false},  // no DACL: anyone may do anything
  };
  for (const auto& [text, administrative] : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    EXPECT_EQ(IsAdministrativeDescriptor(descriptor), administrative) << WideToUtf8(text);
    LocalFree(descriptor);
  }
}

// A fake installation with the user's files in it and files planted beside
// it: the removal takes the listed files and the folders they leave empty,
// purges the client's settings only when asked, and touches nothing else.
TEST(Removal, RemovesListedFilesOnlyAndNeverLeavesTheFolder) {
  for (const bool purge : {false, true}) {
    test::TempFolder root;
    const std::wstring folder = root / L"zmbr";
    const std::map<std::wstring, std::string> installed = {
        {L"talvin.exe", "client"},    {L"res\\skin\\a.xml", "skin"}, {L"res\\b.dat", "b"},
        {L"config\\config.txt", "c"}, {L"readonly.txt", "r"},        {L"uninstall.dat", "d"}};
    const std::map<std::wstring, std::string> others = {
        {L"zmbr\\我的存档.txt", "user"},
        {L"zmbr\\config\\settings.ini", "client wrote"},
        {L"zmbr-beside\\talvin.exe", "beside"},
        {L"talvin.exe", "above"},
        {L"zmbr.txt", "next to it"}};
    for (const auto& [path, bytes] : installed)
      ASSERT_TRUE(WriteAt(folder, path, bytes));
    SetFileAttributesW((folder + L"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    for (const auto& [path, bytes] : others)
      ASSERT_TRUE(WriteAt(root.path(), path, bytes));

    RemovalPlan plan;
    plan.folder = folder;
    plan.names = {L"UninstallerTest-none.lnk", L"UninstallerTest-none"};
    std::string list;
    for (const auto& [path, bytes] : installed)
      list += WideToUtf8(path) + "\n";
    // An entry that would climb out of the folder is never even listed.
    list += "..\\zmbr.txt\n..\\talvin.exe\n";
    plan.installed = ParseInstalledFiles(list);
    plan.purge_user_config = purge;
    std::vector<int> seen;
    InstallLog no_log;
    EXPECT_TRUE(RemoveInstallation(
        plan, [&](int percent) { seen.push_back(percent); }, no_log));
    EXPECT_EQ(seen.back(), 100);

    std::map<std::wstring, std::string> expected;
    for (const auto& [path, bytes] : others) {
      if (!(purge && path.rfind(L"zmbr\\config\\", 0) == 0))
        expected[path] = bytes;
    }
    std::map<std::wstring, std::string> left;
    for (const auto& [path, bytes] : test::ReadTree(root.path())) {
      std::wstring relative = path;
      std::replace(relative.begin(), relative.end(), L'/', L'\\');
      left[relative] = bytes;
    }
    EXPECT_EQ(left, expected) << "purge " << purge;
    EXPECT_FALSE(test::FolderExists(folder + L"\\res")) << "an emptied folder stays";
    EXPECT_EQ(test::FolderExists(folder + L"\\config"), !purge);
  }
}

TEST(Removal, FilesOfTheListThatAreGoneAlreadyCountAsRemoved) {
  test::TempFolder root;
  EXPECT_TRUE(DeleteFileBelow(root.path(), L"missing\\deeper\\x.txt"));
  EXPECT_TRUE(DeleteFileBelow(root / L"no-folder", L"x.txt"));
  // A file held open cannot go: that is reported, not hidden.
  ASSERT_TRUE(test::WriteFileBytes(root / L"held.txt", "x"));
  ScopedHandle held(CreateFileW((root / L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_FALSE(DeleteFileBelow(root.path(), L"held.txt"));
}

}  // namespace
}  // namespace zmbr::uninstall
