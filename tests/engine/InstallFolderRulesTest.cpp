// Which folders may receive an installation: the rules alone, against a fixed
// set of protected folders, and against this machine's own folders.
#include "engine/InstallFolderRules.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <utility>

#include "common/TextConversion.h"

namespace zmbr {
namespace {

const ProtectedFolders kFolders{L"C:\\Windows",
                                {L"C:\\Program Files", L"C:\\Program Files (x86)",
                                 L"C:\\ProgramData", L"C:\\Users", L"D:\\Profiles\\admin"},
                                {L"C:\\Users"}};

struct Case {
  std::wstring path;
  FolderVerdict verdict;
};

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
      // Folders of their own are fine, also below those roots.
      {L"C:\\Program Files (x86)\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\Program Files\\Zembra加速器", FolderVerdict::kAcceptable},
      {L"C:\\Users\\someone\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\ProgramData\\zmbr", FolderVerdict::kAcceptable},
      {L"C:\\WindowsApps", FolderVerdict::kAcceptable},
      {L"D:\\Games\\zmbr\\", FolderVerdict::kAcceptable},
      {L"S:/Zembra加速器", FolderVerdict::kAcceptable},
      {L"\\\\server\\share\\zmbr", FolderVerdict::kAcceptable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeInstallFolder(c.path, kFolders), c.verdict)
        << WideToUtf8(c.path) << ": " << FolderVerdictName(JudgeInstallFolder(c.path, kFolders));
  }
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
  const ProtectedFolders folders = SystemProtectedFolders();
  for (const Case& c : cases)
    EXPECT_EQ(JudgeInstallFolder(c.path, folders), c.verdict) << WideToUtf8(c.path);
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
