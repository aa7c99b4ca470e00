// Which folders may receive an installation: the rules alone, against a fixed
// set of protected folders, and against this machine's own folders.
#include "engine/InstallFolderRules.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <utility>

#include "common/TextConversion.h"

namespace zmbr {
namespace {

const ProtectedFolders kFolders{
    L"C:\\Windows",
    {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\ProgramData", L"C:\\Users",
     L"D:\\Profiles\\admin"},
    {L"C:\\Users", L"C:\\Users\\Public"},
    {L"C:\\ProgramData\\Microsoft", L"C:\\Program Files\\Common Files",
     L"C:\\Program Files\\WindowsApps"},
    {L"D:\\Profiles\\admin\\Documents", L"C:\\Users\\Public\\Documents"},
    {L"AppData\\Roaming", L"Documents"}};

struct Case {
  std::wstring path;
  FolderVerdict verdict;
};

// Each case's verdict against `folders`, named in a failure.
template <size_t N>
void ExpectVerdicts(const Case (&cases)[N], const ProtectedFolders& folders) {
  for (const Case& c : cases) {
    const FolderVerdict verdict = JudgeInstallFolder(c.path, folders);
    EXPECT_EQ(verdict, c.verdict) << WideToUtf8(c.path) << ": " << FolderVerdictName(verdict);
  }
}

TEST(InstallFolderRules, RefusesRootsSystemFoldersAndRelativePaths) {
  const Case cases[] = {
      // Drive and share roots, however written.
      {L"C:\\", FolderVerdict::kRoot},
      {L"C:", FolderVerdict::kRoot},
      {L"c:/", FolderVerdict::kRoot},
      {L"C:\\zmbr\\..", FolderVerdict::kRoot},
      {L"C:\\.", FolderVerdict::kRoot},
      {L"\\\\server\\share", FolderVerdict::kRoot},
      {L"\\\\server\\share\\", FolderVerdict::kRoot},
      {L"\\\\server", FolderVerdict::kRoot},
      // Not a full path: Windows would resolve these against whatever the
      // current folder or drive is.
      {L"zmbr", FolderVerdict::kNotAbsolute},
      {L".\\zmbr", FolderVerdict::kNotAbsolute},
      {L"C:zmbr", FolderVerdict::kNotAbsolute},
      {L"\\zmbr", FolderVerdict::kNotAbsolute},
      {L"\\\\?\\C:\\zmbr", FolderVerdict::kNotAbsolute},
      {L"\\\\.\\C:\\zmbr", FolderVerdict::kNotAbsolute},
      {L"", FolderVerdict::kNotAbsolute},
      // The Windows folder and everything below it.
      {L"C:\\Windows", FolderVerdict::kWindowsFolder},
      {L"c:\\windows\\System32\\zmbr", FolderVerdict::kWindowsFolder},
      {L"C:\\zmbr\\..\\Windows\\zmbr", FolderVerdict::kWindowsFolder},
      {L"C:/WINDOWS/", FolderVerdict::kWindowsFolder},
      // Roots of shared folders and of user profiles.
      {L"C:\\Program Files", FolderVerdict::kSharedRoot},
      {L"c:\\program files (x86)\\", FolderVerdict::kSharedRoot},
      {L"C:\\ProgramData", FolderVerdict::kSharedRoot},
      {L"C:\\Users", FolderVerdict::kSharedRoot},
      {L"C:\\Users\\someone", FolderVerdict::kSharedRoot},
      {L"D:\\Profiles\\Admin", FolderVerdict::kSharedRoot},
      {L"C:\\Users\\Public\\Desktop", FolderVerdict::kSharedRoot},
      // Trees the system manages, with everything inside them.
      {L"C:\\ProgramData\\Microsoft", FolderVerdict::kSystemTree},
      {L"C:\\programdata\\microsoft\\Windows\\zmbr", FolderVerdict::kSystemTree},
      {L"C:\\Program Files\\Common Files\\zmbr", FolderVerdict::kSystemTree},
      {L"C:\\Program Files\\WindowsApps\\zmbr", FolderVerdict::kSystemTree},
      // Known folders, and a user's own in every profile.
      {L"D:\\Profiles\\admin\\Documents", FolderVerdict::kKnownFolder},
      {L"C:\\Users\\someone\\documents\\", FolderVerdict::kKnownFolder},
      {L"C:\\Users\\someone\\AppData\\Roaming", FolderVerdict::kKnownFolder},
      // Folders of their own are fine, also below those roots.
      {L"C:\\Program Files (x86)\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\Program Files\\Zembra加速器", FolderVerdict::kAcceptable},
      {L"C:\\Users\\someone\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\Users\\someone\\Documents\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\Users\\someone\\AppData\\Roaming\\zmbr", FolderVerdict::kAcceptable},
      {L"D:\\Documents", FolderVerdict::kAcceptable},
      {L"C:\\ProgramData\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\WindowsApps", FolderVerdict::kAcceptable},
      {L"D:\\Games\\zmbr\\", FolderVerdict::kAcceptable},
      {L"S:/Zembra加速器", FolderVerdict::kAcceptable},
      {L"\\\\server\\share\\zmbr", FolderVerdict::kAcceptable},
  };
  ExpectVerdicts(cases, kFolders);
}

// This machine's folders come from the system.
TEST(InstallFolderRules, KnowsThisMachinesSystemFolders) {
  const Case cases[] = {
      {L"C:\\windows\\system32", FolderVerdict::kWindowsFolder},
      {L"C:\\Program Files", FolderVerdict::kSharedRoot},
      {L"C:\\Program Files (x86)", FolderVerdict::kSharedRoot},
      {L"C:\\ProgramData", FolderVerdict::kSharedRoot},
      {L"C:\\users", FolderVerdict::kSharedRoot},
      {L"C:\\users\\Public", FolderVerdict::kSharedRoot},
      {L"C:\\Program Files (x86)\\zmbr", FolderVerdict::kAcceptable},
  };
  ExpectVerdicts(cases, SystemProtectedFolders());
}

std::wstring KnownFolderPath(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
    result = path;
  CoTaskMemFree(path);
  return result;
}

// Every known folder that the shell names here is refused as a folder of its
// own, and so is anything inside the trees the system manages; the same
// folder of another user's profile is refused by its place. Folders of their
// own inside them stay acceptable.
TEST(InstallFolderRules, RefusesTheKnownFoldersOfThisMachine) {
  const struct {
    const char* name;
    REFKNOWNFOLDERID id;
  } known[] = {
      {"Documents", FOLDERID_Documents},
      {"Desktop", FOLDERID_Desktop},
      {"Downloads", FOLDERID_Downloads},
      {"Music", FOLDERID_Music},
      {"Pictures", FOLDERID_Pictures},
      {"Videos", FOLDERID_Videos},
      {"Favorites", FOLDERID_Favorites},
      {"Templates", FOLDERID_Templates},
      {"RoamingAppData", FOLDERID_RoamingAppData},
      {"LocalAppData", FOLDERID_LocalAppData},
      {"LocalAppDataLow", FOLDERID_LocalAppDataLow},
      {"StartMenu", FOLDERID_StartMenu},
      {"Programs", FOLDERID_Programs},
      {"Startup", FOLDERID_Startup},
      {"Public", FOLDERID_Public},
      {"PublicDesktop", FOLDERID_PublicDesktop},
      {"PublicDocuments", FOLDERID_PublicDocuments},
      {"PublicDownloads", FOLDERID_PublicDownloads},
      {"PublicMusic", FOLDERID_PublicMusic},
      {"ProgramData", FOLDERID_ProgramData},
      {"CommonStartMenu", FOLDERID_CommonStartMenu},
      {"CommonPrograms", FOLDERID_CommonPrograms},
      {"CommonTemplates", FOLDERID_CommonTemplates},
      {"ProgramFilesCommon", FOLDERID_ProgramFilesCommon},
      {"ProgramFilesCommonX86", FOLDERID_ProgramFilesCommonX86},
      {"Fonts", FOLDERID_Fonts},
  };
  const ProtectedFolders folders = SystemProtectedFolders();
  for (const auto& [name, id] : known) {
    const std::wstring path = KnownFolderPath(id);
    ASSERT_FALSE(path.empty()) << name << ": the shell does not name it here";
    const FolderVerdict verdict = JudgeInstallFolder(path, folders);
    EXPECT_NE(verdict, FolderVerdict::kAcceptable) << name << ": " << WideToUtf8(path);
    // A folder of its own inside a user's folder (not a system tree) is fine.
    if (verdict == FolderVerdict::kKnownFolder) {
      EXPECT_EQ(JudgeInstallFolder(path + L"\\zmbr", folders), FolderVerdict::kAcceptable) << name;
    }
  }

  const std::wstring documents = KnownFolderPath(FOLDERID_Documents);
  const std::wstring profile = KnownFolderPath(FOLDERID_Profile);
  const std::wstring profiles = KnownFolderPath(FOLDERID_UserProfiles);
  ASSERT_EQ(documents.rfind(profile + L"\\", 0), 0u) << "Documents lies outside the profile";
  const std::wstring other_user = profiles + L"\\someone-else";
  const Case cases[] = {
      // The four folders that an installation once took over.
      {documents, FolderVerdict::kKnownFolder},
      {L"C:\\ProgramData\\Microsoft", FolderVerdict::kSystemTree},
      {L"C:\\Program Files\\Common Files", FolderVerdict::kSystemTree},
      {L"C:\\users\\Public\\Desktop", FolderVerdict::kSharedRoot},
      // Inside the managed trees.
      {L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\zmbr",
       FolderVerdict::kSystemTree},
      {L"C:\\Program Files (x86)\\Common Files\\zmbr", FolderVerdict::kSystemTree},
      {L"C:\\Program Files\\WindowsApps\\zmbr", FolderVerdict::kSystemTree},
      // Another user's folders, by their place in the profile.
      {other_user + documents.substr(profile.size()), FolderVerdict::kKnownFolder},
      {other_user + KnownFolderPath(FOLDERID_LocalAppData).substr(profile.size()),
       FolderVerdict::kKnownFolder},
      {other_user + L"\\AppData", FolderVerdict::kKnownFolder},
      // Folders of their own.
      {other_user + documents.substr(profile.size()) + L"\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\ProgramData\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\Program Files (x86)\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\Program Files\\Common Files Of Mine", FolderVerdict::kAcceptable},
  };
  ExpectVerdicts(cases, folders);
}

// On the silent road a network folder is used only when the command line
// names it; every other rule is the same on both roads.
TEST(InstallFolderRules, SilentRoadTakesANetworkFolderOnlyFromTheCommandLine) {
  const struct {
    const wchar_t* path;
    bool given;
    FolderVerdict verdict;
  } cases[] = {
      {L"\\\\server\\share\\zmbr", false, FolderVerdict::kNetworkPath},
      {L"//server/share/zmbr", false, FolderVerdict::kNetworkPath},
      {L"\\\\server\\share\\zmbr", true, FolderVerdict::kAcceptable},
      {L"\\\\server\\share", true, FolderVerdict::kRoot},
      {L"D:\\Games\\zmbr", false, FolderVerdict::kAcceptable},
      {L"C:\\Program Files\\Common Files", true, FolderVerdict::kSystemTree},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeSilentInstallFolder(c.path, c.given), c.verdict)
        << WideToUtf8(c.path) << (c.given ? " given" : " not given");
  }
}

// One folder, one spelling: resolved, collapsed and trimmed as Windows reads
// the path, with long names where the folders exist; what is not a full path
// stays as it was, to be refused.
TEST(InstallFolderRules, CanonicalFolderIsTheOneSpellingOfTheFolder) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\zmbrdot\\.", L"C:\\zmbrdot"},
      {L"C:\\Games\\\\zmbr", L"C:\\Games\\zmbr"},
      {L"C:/Games//zmbr/", L"C:\\Games\\zmbr"},
      {L"C:\\Games\\x\\..\\zmbr", L"C:\\Games\\zmbr"},
      {L"C:\\Games\\zmbr.", L"C:\\Games\\zmbr"},
      {L"C:\\Games\\zmbr ", L"C:\\Games\\zmbr"},
      {L"C:\\zmbr\\..", L"C:\\"},
      {L"zmbr", L"zmbr"},
      {L"C:zmbr", L"C:zmbr"},
      {L"\\\\server\\share\\zmbr\\.", L"\\\\server\\share\\zmbr"},
  };
  for (const auto& [given, canonical] : cases)
    EXPECT_EQ(CanonicalInstallFolder(given), canonical) << WideToUtf8(given);

  // A short name of an existing folder is the folder's long name, also
  // with a part below it that does not exist yet.
  wchar_t short_name[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(L"C:\\Program Files", short_name, MAX_PATH);
  ASSERT_GT(length, 0u);
  ASSERT_NE(std::wstring(short_name), L"C:\\Program Files") << "no short name here";
  EXPECT_EQ(CanonicalInstallFolder(short_name), L"C:\\Program Files");
  EXPECT_EQ(CanonicalInstallFolder(std::wstring(short_name) + L"\\new\\zmbr"),
            L"C:\\Program Files\\new\\zmbr");
  EXPECT_EQ(JudgeInstallFolder(short_name), FolderVerdict::kSharedRoot);
}

}  // namespace
}  // namespace zmbr
