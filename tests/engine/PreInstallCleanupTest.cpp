// Pre-install cleanup on real folders.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "engine/PreInstallCleanup.h"
#include "settings/InstallationConfigure.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr {
namespace {

using test::FileExists;
using test::FolderExists;
using test::TempFolder;

// ASSERT_TRUE returns from the function it stands in, so the helper must be void, and a failure
// ends only the helper. The folder of the file must already exist.
void MakeFile(const std::wstring& path) {
  ASSERT_TRUE(test::WriteFileBytes(path, "content")) << "cannot write the fixture";
}

// CreateDirectoryW makes one level only, so parents come first. Its result is ignored; a missing
// folder shows up when MakeFile fails.
void MakeFolder(const std::wstring& path) {
  CreateDirectoryW(path.c_str(), nullptr);
}

// The shipped list, and two entries of other forms: a folder named without
// its slash, and an empty entry.
std::vector<std::wstring> CleanupList() {
  // The real configuration is parsed, so the tests below also fail when an entry they rely on is
  // dropped from the shipped list.
  InstallationConfigure shipped;
  EXPECT_TRUE(shipped.Parse(test::ReadFileBytes(ZMBR_CONFIGURATION_JSON)));
  std::vector<std::wstring> entries = shipped.GetPreDeletedFiles();
  entries.push_back(L"cache");
  // Joined to the installation folder, an empty entry would name that folder itself. It must be
  // skipped, and the surviving talvin.exe shows that it is.
  entries.push_back(L"");
  return entries;
}

TEST(DeletePreDeletedFiles, RemovesListedEntriesOnly) {
  TempFolder folder;
  MakeFolder(folder / L"tmp");
  MakeFolder(folder / L"tmp\\inner");
  MakeFile(folder / L"tmp\\7z.dll");
  MakeFile(folder / L"tmp\\inner\\left.bin");
  MakeFile(folder / L"file_info.json");
  MakeFolder(folder / L"config");
  // The "config" and "pic" folders each hold one listed entry and one neighbour, so deleting a
  // whole folder instead of the entry would be noticed.
  MakeFile(folder / L"config\\config.txt");
  MakeFile(folder / L"config\\user.ini");
  MakeFolder(folder / L"pic");
  MakeFolder(folder / L"pic\\large");
  MakeFile(folder / L"pic\\large\\banner.png");
  MakeFile(folder / L"pic\\small.png");
  MakeFolder(folder / L"cache");
  MakeFile(folder / L"cache\\old.dat");
  MakeFile(folder / L"talvin.exe");

  DeletePreDeletedFiles(folder.path(), CleanupList());

  EXPECT_FALSE(FolderExists(folder / L"tmp"));
  EXPECT_FALSE(FileExists(folder / L"file_info.json"));
  EXPECT_FALSE(FileExists(folder / L"config\\config.txt"));
  EXPECT_TRUE(FileExists(folder / L"config\\user.ini"));
  EXPECT_FALSE(FolderExists(folder / L"pic\\large"));
  EXPECT_TRUE(FileExists(folder / L"pic\\small.png"));
  EXPECT_FALSE(FolderExists(folder / L"cache")) << "entry without its slash";
  EXPECT_TRUE(FileExists(folder / L"talvin.exe"));
}

TEST(DeletePreDeletedFiles, MissingEntriesAreSkipped) {
  TempFolder folder;
  MakeFile(folder / L"talvin.exe");
  DeletePreDeletedFiles(folder.path(), CleanupList());
  EXPECT_TRUE(FileExists(folder / L"talvin.exe"));
}

TEST(DeleteDirectoryTree, ReadOnlyFileKeepsItsFolders) {
  TempFolder folder;
  MakeFolder(folder / L"tree");
  MakeFolder(folder / L"tree\\kept");
  MakeFolder(folder / L"tree\\gone");
  MakeFile(folder / L"tree\\kept\\locked.txt");
  MakeFile(folder / L"tree\\kept\\normal.txt");
  MakeFile(folder / L"tree\\gone\\normal.txt");
  MakeFile(folder / L"tree\\top.txt");
  // DeleteFileW refuses read-only files, so locked.txt stays, and the folders above it stay
  // because they are not empty. The files around it must still go: one failure does not stop the
  // rest.
  ASSERT_TRUE(
      SetFileAttributesW((folder / L"tree\\kept\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));

  DeleteDirectoryTree(folder / L"tree");

  EXPECT_TRUE(FileExists(folder / L"tree\\kept\\locked.txt"));
  EXPECT_FALSE(FileExists(folder / L"tree\\kept\\normal.txt"));
  EXPECT_FALSE(FolderExists(folder / L"tree\\gone"));
  EXPECT_FALSE(FileExists(folder / L"tree\\top.txt"));
}

TEST(DeleteDirectoryTree, MissingFolderTouchesNothing) {
  TempFolder folder;
  MakeFile(folder / L"neighbour.txt");
  // The folder next to the missing one must not be touched, nor the parent that holds them.
  DeleteDirectoryTree(folder / L"missing");
  EXPECT_TRUE(FileExists(folder / L"neighbour.txt"));
  EXPECT_TRUE(FolderExists(folder.path()));
}

TEST(DeleteDirectoryTree, FolderLinkIsRemovedWithoutFollowingIt) {
  TempFolder folder;
  MakeFolder(folder / L"outside");
  MakeFile(folder / L"outside\\precious.txt");
  MakeFolder(folder / L"tree");
  // Creating a link needs a right that not every account has, so the test is skipped rather than
  // failed without it.
  if (!CreateSymbolicLinkW((folder / L"tree\\link").c_str(), (folder / L"outside").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no folder links on this system (error " << GetLastError() << ")";
  }
  // The fault shows only where the link leads somewhere and says what it is.
  const DWORD attributes = GetFileAttributesW((folder / L"tree\\link").c_str());
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !FileExists(folder / L"tree\\link\\precious.txt"))
    GTEST_SKIP() << "folder links are not followed here (attributes " << std::hex << attributes
                 << ")";
  // The link has to be removed as an entry of its own. Following it would delete precious.txt, and
  // leaving it would keep "tree" from being empty, so the two checks below cover both mistakes.
  DeleteDirectoryTree(folder / L"tree");
  EXPECT_TRUE(FileExists(folder / L"outside\\precious.txt"));
  EXPECT_FALSE(FolderExists(folder / L"tree"));
}

}  // namespace
}  // namespace zmbr
