// Shortcuts written into the real all-users start menu and desktop and read
// back through the shell's own link object.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <set>

#include "common/ScopedCom.h"
#include "common/TextConversion.h"
#include "engine/Shortcuts.h"
#include "tests/support/EngineTestSupport.h"
#include "common/ShellLinkReader.h"
#include "tests/support/TestSupport.h"

namespace zmbr {
namespace {

using test::FileExists;
using test::TempFolder;

using test::FolderEntries;

// Each test works on the machine's real all-users folders, so CleanUp runs on both sides of it.
// install_ plays the installed folder, and ExpectLink compares what a link stores with paths
// inside it.
class Shortcuts : public testing::Test {
 protected:
  void SetUp() override {
    // SetUp only works out this path. The tests themselves decide whether a folder, a file or
    // nothing stands there before the links are made.
    start_menu_ = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"\\" + kStartMenuFolderName;
    desktop_ = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
    ASSERT_FALSE(desktop_.empty());
    // Both paths must be set by now, because CleanUp builds the names it deletes from them.
    CleanUp();
    // Real targets, so that the shell resolves them like installed files.
    for (const wchar_t* name : {L"talvin.exe", L"NetRepair.exe", L"Uninstall.exe"})
      ASSERT_TRUE(test::WriteFileBytes(install_ / name, "MZ"));
  }
  void TearDown() override { CleanUp(); }

  void CleanUp() {
    test::ForceRemoveTree(start_menu_);
    // On the shared desktop just these two names are removed. A missing file makes DeleteFileW
    // fail, which is fine here.
    DeleteFileW((desktop_ + L"\\Zembra加速器.lnk").c_str());
    DeleteFileW((desktop_ + L"\\其他程序.lnk").c_str());
  }

  // Fits links whose target lies directly in install_, because the working folder must equal that
  // folder. The target is checked twice, as the stored path and through the item list.
  void ExpectLink(const std::wstring& link,
                  const std::wstring& target,
                  const std::wstring& arguments) {
    const auto content = ReadShellLink(link);
    // A fatal failure here leaves only this helper; the calling test carries on with its next
    // line.
    ASSERT_TRUE(content) << WideToUtf8(link);
    EXPECT_EQ(content->target, target);
    EXPECT_EQ(content->item_list_path, target);
    EXPECT_EQ(content->arguments, arguments);
    EXPECT_EQ(content->working_folder, install_.path());
    EXPECT_EQ(content->show_command, SW_SHOWNORMAL);
  }

  TempFolder install_;
  std::wstring start_menu_;
  std::wstring desktop_;
};

TEST_F(Shortcuts, InstallationWritesThreeStartMenuLinksAndTheDesktopLink) {
  // What an earlier installation or the user left in the folder goes.
  ASSERT_TRUE(CreateDirectoryW(start_menu_.c_str(), nullptr));
  // A folder with a file in it, so that clearing the start menu folder has to go below the first
  // level.
  ASSERT_TRUE(CreateDirectoryW((start_menu_ + L"\\旧文件夹").c_str(), nullptr));
  ASSERT_TRUE(test::WriteFileBytes(start_menu_ + L"\\旧文件夹\\old.txt", "old"));
  ASSERT_TRUE(test::WriteFileBytes(start_menu_ + L"\\旧的快捷方式.lnk", "old"));
  // A desktop link of the same name is replaced, another one stays.
  ASSERT_TRUE(test::WriteFileBytes(desktop_ + L"\\Zembra加速器.lnk", "not a link"));
  ASSERT_TRUE(test::WriteFileBytes(desktop_ + L"\\其他程序.lnk", "someone else's"));

  ASSERT_TRUE(CreateStartMenuShortcuts(install_.path(), L"Zembra加速器"));
  EXPECT_TRUE(CreateDesktopShortcut(install_ / L"talvin.exe", L"Zembra加速器", L"", L"-e=1", L""));

  // Comparing the whole set catches leftovers as well as missing links, whatever order the folder
  // is listed in.
  EXPECT_EQ(FolderEntries(start_menu_),
            (std::set<std::wstring>{L"Zembra加速器.lnk", L"网络修复工具.lnk", L"卸载.lnk"}));
  ExpectLink(start_menu_ + L"\\Zembra加速器.lnk", install_ / L"talvin.exe", L"-e=4");
  ExpectLink(start_menu_ + L"\\网络修复工具.lnk", install_ / L"NetRepair.exe", L"");
  ExpectLink(start_menu_ + L"\\卸载.lnk", install_ / L"Uninstall.exe", L"");
  ExpectLink(desktop_ + L"\\Zembra加速器.lnk", install_ / L"talvin.exe", L"-e=1");
  EXPECT_EQ(test::ReadFileBytes(desktop_ + L"\\其他程序.lnk"), "someone else's");
}

TEST_F(Shortcuts, FolderKeptByAReadOnlyFileStillGetsTheLinks) {
  ASSERT_TRUE(CreateDirectoryW(start_menu_.c_str(), nullptr));
  ASSERT_TRUE(test::WriteFileBytes(start_menu_ + L"\\说明.txt", "read-only"));
  // DeleteFileW refuses a read-only file, so the folder cannot be emptied and has to be used again
  // as it is.
  ASSERT_TRUE(SetFileAttributesW((start_menu_ + L"\\说明.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(test::WriteFileBytes(start_menu_ + L"\\旧的快捷方式.lnk", "old"));

  ASSERT_TRUE(CreateStartMenuShortcuts(install_.path(), L"Zembra加速器"));

  // Four entries: the three new links and the read-only file. The old link beside it is gone.
  EXPECT_EQ(FolderEntries(start_menu_), (std::set<std::wstring>{L"说明.txt", L"Zembra加速器.lnk",
                                                                L"网络修复工具.lnk", L"卸载.lnk"}));
  ExpectLink(start_menu_ + L"\\Zembra加速器.lnk", install_ / L"talvin.exe", L"-e=4");
}

TEST_F(Shortcuts, ConfiguredShortcutNameNamesTheClientLinks) {
  const InstallationSettings settings =
      test::SettingsFrom(R"({"InstallationConfig": {"ShortcutName": "加速器测试版"}})");
  ASSERT_TRUE(CreateStartMenuShortcuts(install_.path(), settings.shortcut_name));
  EXPECT_TRUE(CreateDesktopShortcut(install_ / L"talvin.exe", L"加速器测试版", L"", L"-e=1", L""));
  // The configured name changes the client's link only; the other two keep their fixed names.
  EXPECT_EQ(FolderEntries(start_menu_),
            (std::set<std::wstring>{L"加速器测试版.lnk", L"网络修复工具.lnk", L"卸载.lnk"}));
  ExpectLink(desktop_ + L"\\加速器测试版.lnk", install_ / L"talvin.exe", L"-e=1");
  // CleanUp does not know this configured name, so the test removes its desktop link itself.
  DeleteFileW((desktop_ + L"\\加速器测试版.lnk").c_str());
}

// With no backslash to cut at, the whole target text ends up as the working folder.
TEST_F(Shortcuts, TargetWithoutBackslashIsItsOwnWorkingFolder) {
  const std::wstring link = install_ / L"bare.lnk";
  ASSERT_TRUE(CreateShellLink(L"talvin.exe", link, L"", L"", L""));
  const auto content = ReadShellLink(link);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->working_folder, L"talvin.exe");
}

TEST_F(Shortcuts, NoLinksWhenTheStartMenuFolderCannotBeCreated) {
  // A file of the folder's name: the folder can be neither removed nor made.
  ASSERT_TRUE(test::WriteFileBytes(start_menu_, "in the way"));
  // An empty path reports the failure to the caller.
  EXPECT_EQ(RecreateStartMenuFolder(kStartMenuFolderName), L"");

  wchar_t root[MAX_PATH] = {};
  // Resolves to the root of the current drive. An empty folder path joined with a backslash and a
  // link name would put the links there, so its entries are compared before and after.
  GetFullPathNameW(L"\\", MAX_PATH, root, nullptr);
  const std::set<std::wstring> root_before = FolderEntries(root);
  EXPECT_FALSE(CreateStartMenuShortcuts(install_.path(), L"Zembra加速器"));
  EXPECT_EQ(FolderEntries(root), root_before) << "nothing written to " << WideToUtf8(root);
  EXPECT_FALSE(FileExists(std::wstring(root) + L"Zembra加速器.lnk"));
  EXPECT_EQ(test::ReadFileBytes(start_menu_), "in the way");
  // start_menu_ is a plain file in this test, so it is deleted as one.
  DeleteFileW(start_menu_.c_str());
}

TEST_F(Shortcuts, SavingIntoAMissingFolderFails) {
  EXPECT_FALSE(
      CreateShellLink(install_ / L"talvin.exe", install_ / L"missing\\x.lnk", L"", L"", L""));
  EXPECT_FALSE(FileExists(install_ / L"missing\\x.lnk"));
}

}  // namespace
}  // namespace zmbr
