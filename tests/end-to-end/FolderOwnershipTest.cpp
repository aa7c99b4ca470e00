// Whose folder the installer takes, by the real installers under Wine: an
// existing folder with someone else's entries is refused (2) and keeps its
// files and permissions; a registered installation is made the
// administrators' over its whole tree, also what a user put there before.
// The security descriptors are read back as the system keeps them: Windows
// keeps them whole; Wine 8 keeps a DACL's Everyone entry (as the Unix file's
// mode for others) and neither owner nor protection, so under Wine what the
// tests see is whether Everyone may still write.
#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <functional>
#include <set>
#include <string>

#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

constexpr wchar_t kGamesFolder[] = L"C:\\Games";
constexpr wchar_t kCustomFolder[] = L"C:\\Games\\zmbr";
// What a user gives an entry of their own: Everyone owns it and may do
// anything with it, whatever its parent says.
constexpr wchar_t kUsersOwnSecurity[] = L"O:WDD:P(A;OICI;FA;;;WD)";

bool SetSecurity(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD result = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

// The owner and DACL of `path` as SDDL text, read back from the system.
std::wstring SecurityText(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return L"<unreadable>";
  wchar_t* text = nullptr;
  std::wstring result = L"<unconvertible>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
          &text, nullptr)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

// `path` gives Everyone nothing; where the system keeps owners and the
// protection of a DACL (`kept_whole`), the administrators own it and its
// DACL is not protected (it has only what it inherits).
void ExpectResetBelowTheFolder(const std::wstring& path, bool kept_whole) {
  const std::wstring text = SecurityText(path);
  SCOPED_TRACE(WideToUtf8(path + L": " + text));
  EXPECT_EQ(text.find(L";WD)"), std::wstring::npos) << "Everyone keeps access";
  if (!kept_whole)
    return;
  EXPECT_EQ(text.rfind(L"O:BA", 0), 0u) << "not the administrators'";
  const size_t dacl = text.find(L"D:");
  ASSERT_NE(dacl, std::wstring::npos);
  const std::wstring flags = text.substr(dacl + 2, text.find(L'(', dacl) - dacl - 2);
  EXPECT_EQ(flags.find(L'P'), std::wstring::npos) << "a protected DACL of its own";
}

class FolderOwnership : public InstallationTest {
 protected:
  FolderOwnership() : InstallationTest({kDefaultFolder, kCustomFolder}) {}

  static void InstallVersionOne() {
    const InstallerRun first =
        RunInstaller(InstallerPath(), std::wstring(L"/s -path=") + kCustomFolder);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.exit_code, 0u) << "version 1 did not install";
  }

  // The next version, silently over version 1: it ends with 0; its log.
  static std::string UpgradeSilently() {
    test::TempFolder logs;
    const std::wstring log = logs / L"upgrade.log";
    const InstallerRun run = RunInstaller(InstallerPath(L"upgrade"), L"/s -log=" + log);
    const std::string text = test::ReadFileBytes(log);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0u) << text;
    return text;
  }
};

// How the installer comes to a folder of a user's, which holds a program
// called like the client (so that an earlier installation's entry naming it
// is taken as an earlier folder) and the user's notes.
enum class NamedBy { kCommandLine, kEarlierInstallation };

class ForeignFolder : public FolderOwnership, public testing::WithParamInterface<NamedBy> {};

TEST_P(ForeignFolder, IsRefusedAndKeepsItsFilesAndPermissions) {
  const std::wstring folder = std::wstring(kGamesFolder) + L"\\tools";
  const std::wstring notes = folder + L"\\notes\\mine.txt";
  ASSERT_TRUE(CreateDirectoryW(kGamesFolder, nullptr));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\notes").c_str(), nullptr));
  ASSERT_TRUE(test::WriteFileBytes(notes, "the user's"));
  ASSERT_TRUE(test::WriteFileBytes(folder + L"\\" + kClientExecutable, "the user's program"));
  for (const std::wstring& path : {folder, folder + L"\\notes", notes})
    ASSERT_TRUE(SetSecurity(path, kUsersOwnSecurity)) << WideToUtf8(path);
  const std::map<std::wstring, std::string> files = test::ReadTree(folder);
  const std::vector<std::wstring> security = {
      SecurityText(folder), SecurityText(folder + L"\\notes"), SecurityText(notes)};
  for (const std::wstring& text : security)
    ASSERT_NE(text.find(L";WD)"), std::wstring::npos) << "Everyone's access was not kept";

  std::wstring arguments = L"/s";
  if (GetParam() == NamedBy::kCommandLine)
    arguments += L" -path=" + folder;
  else
    ASSERT_TRUE(WriteMachineString(kUninstallKey, L"InstallLocation", folder));
  test::TempFolder logs;
  const std::wstring log = logs / L"install.log";
  const InstallerRun run = RunInstaller(InstallerPath(), arguments + L" -log=" + log);
  ASSERT_TRUE(run.ended);
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kFolderRefused) << text;
  EXPECT_THAT(text, testing::HasSubstr("installation folder refused: an existing folder"));
  EXPECT_TRUE(test::ReadTree(folder) == files) << "the folder's files changed";
  EXPECT_EQ((std::vector<std::wstring>{SecurityText(folder), SecurityText(folder + L"\\notes"),
                                       SecurityText(notes)}),
            security);
  EXPECT_FALSE(test::FolderExists(kDefaultFolder)) << "installed elsewhere instead";
}

INSTANTIATE_TEST_SUITE_P(Named,
                         ForeignFolder,
                         testing::Values(NamedBy::kCommandLine, NamedBy::kEarlierInstallation),
                         [](const testing::TestParamInfo<NamedBy>& info) {
                           return std::string(info.param == NamedBy::kCommandLine
                                                  ? "CommandLine"
                                                  : "EarlierInstallation");
                         });

// A folder and a file that a user made in the installation before the
// upgrade, each with its own owner and protected DACL: after the upgrade both
// are the administrators', with only what they inherit, and so is the folder.
TEST_F(FolderOwnership, AnUpgradeResetsOwnerAndPermissionsOverTheWholeTree) {
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne());
  const std::wstring mods = std::wstring(kCustomFolder) + L"\\mods";
  const std::wstring mine = mods + L"\\mine.txt";
  const std::wstring beside = std::wstring(kCustomFolder) + L"\\config\\beside.txt";
  ASSERT_TRUE(CreateDirectoryW(mods.c_str(), nullptr));
  ASSERT_TRUE(test::WriteFileBytes(mine, "the user's"));
  ASSERT_TRUE(test::WriteFileBytes(beside, "the user's"));
  for (const std::wstring& path : {mods, mine, beside})
    ASSERT_TRUE(SetSecurity(path, kUsersOwnSecurity)) << WideToUtf8(path);
  ASSERT_TRUE(SetSecurity(kCustomFolder, kUsersOwnSecurity));
  for (const std::wstring& path : {mods, mine, beside})
    ASSERT_NE(SecurityText(path).find(L";WD)"), std::wstring::npos) << "not kept";
  const bool kept_whole = SecurityText(mine) == kUsersOwnSecurity;

  UpgradeSilently();
  const std::wstring root = SecurityText(kCustomFolder);
  EXPECT_EQ(root.find(L";WD)"), std::wstring::npos) << WideToUtf8(root);
  if (kept_whole) {
    EXPECT_EQ(root.rfind(L"O:BAD:P", 0), 0u) << WideToUtf8(root);
  }
  for (const std::wstring& path : {mods, mine, beside, std::wstring(kCustomFolder) + L"\\config"})
    ExpectResetBelowTheFolder(path, kept_whole);
  EXPECT_EQ(test::ReadFileBytes(mine), "the user's");
}

// The Linux path that Wine maps `path` to (Wine's own export), in UTF-8.
std::string UnixPath(const std::wstring& path) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix_path = to_unix ? to_unix(path.c_str()) : nullptr;
  if (unix_path == nullptr)
    return {};
  std::string result = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

// Makes `link` a symbolic link to `target` on the Linux side: Wine makes none
// itself, and shows a link to a file as that file.
bool MakeSymbolicLink(const std::wstring& target, const std::wstring& link) {
  const std::string from = UnixPath(target);
  const std::string to = UnixPath(link);
  return !from.empty() && !to.empty() &&
         RunLinuxProgram("Z:\\bin\\ln -s \"" + from + "\" \"" + to + "\"",
                         [&] { return test::FileExists(link); });
}

// Removes the link itself (deleting it through Wine would delete its target).
bool RemoveSymbolicLink(const std::wstring& link) {
  const std::string path = UnixPath(link);
  return !path.empty() && RunLinuxProgram("Z:\\bin\\rm -f \"" + path + "\"", [&] {
    return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES;
  });
}

// A symbolic link to a file outside, which a user left in the installation:
// the reset passes it over (and says so), and the file it names keeps its
// permissions and bytes.
TEST_F(FolderOwnership, AnUpgradeLeavesWhatALinkInTheTreeNamesAsItWas) {
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne());
  test::TempFolder outside;
  const std::wstring target = outside / L"precious.txt";
  ASSERT_TRUE(test::WriteFileBytes(target, "precious"));
  ASSERT_TRUE(SetSecurity(target, kUsersOwnSecurity));
  const std::wstring target_security = SecurityText(target);
  ASSERT_NE(target_security.find(L";WD)"), std::wstring::npos) << "not kept";
  const std::wstring link = std::wstring(kCustomFolder) + L"\\mods\\link.txt";
  ASSERT_TRUE(CreateDirectoryW((std::wstring(kCustomFolder) + L"\\mods").c_str(), nullptr));
  ASSERT_TRUE(MakeSymbolicLink(target, link)) << "the link was not made";

  const std::string text = UpgradeSilently();
  EXPECT_THAT(text, testing::HasSubstr("protecting the installation folder: a link, passed over: " +
                                       WideToUtf8(link)));
  EXPECT_EQ(SecurityText(target), target_security);
  EXPECT_EQ(test::ReadFileBytes(target), "precious");
  EXPECT_TRUE(RemoveSymbolicLink(link));
}

// A first installation that failed keeps its temporary files (as failures
// always have): its folder holds nothing of anyone else's, and the next run
// installs there.
TEST_F(FolderOwnership, AFailedFirstInstallationsFolderIsTakenByTheNextRun) {
  const std::wstring arguments = std::wstring(L"/s -path=") + kCustomFolder;
  const InstallerRun failed = RunInstaller(InstallerPath(L"no-payload"), arguments);
  ASSERT_TRUE(failed.ended);
  ASSERT_EQ(static_cast<int>(failed.exit_code), exit_code::kPayloadNotWritten);
  ASSERT_EQ(FolderEntries(kCustomFolder), (std::set<std::wstring>{L"tmp"}));
  test::TempFolder logs;
  const std::wstring log = logs / L"again.log";
  const InstallerRun again = RunInstaller(InstallerPath(), arguments + L" -log=" + log);
  ASSERT_TRUE(again.ended);
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(again.exit_code, 0u) << text;
  EXPECT_THAT(text, testing::HasSubstr("a failed installation's"));
}

// An installation from before the manifest (its folder holds uninstall.dat,
// and the uninstall entry names it) is an earlier installation: upgraded,
// not refused.
TEST_F(FolderOwnership, AnInstallationFromBeforeTheManifestIsUpgraded) {
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne());
  ASSERT_TRUE(DeleteFileW((std::wstring(kCustomFolder) + L"\\install_manifest.txt").c_str()));
  const std::string text = UpgradeSilently();
  EXPECT_THAT(text, testing::HasSubstr("an installation from before the manifest"));
  EXPECT_TRUE(test::FileExists(std::wstring(kCustomFolder) + L"\\install_manifest.txt"));
}

}  // namespace
}  // namespace zmbr::e2e
