// What a user who can write to the installation folder may place or change
// there between two steps must not decide what the installer loads, reads,
// writes or deletes. Wine makes no junctions and shows no symbolic link to a
// file; what it can do is used here: a second folder, a renamed folder, hard
// links, replaced files, and (in the end-to-end tests) folder links made on
// the Linux side, which it reports as reparse points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "common/NoFollowFiles.h"
#include "engine/PayloadExtraction.h"
#include "engine/ProtectedFolder.h"
#include "sevenzip/Bit7zLibrary.h"
#include "sevenzip/BitException.h"
#include "common/PlainFileName.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr {
namespace {

using test::TempFolder;

TEST(ItemNames, OnlyPlainNamesMayBecomeFilesOrFolders) {
  for (const wchar_t* name : {L"talvin.exe", L"界面配置.xml", L"a.b.c", L".hidden", L"con1",
                              L"console.txt", L"COM10", L"LPT0", L"nul_", L"auxiliary", L"a b"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << testing::PrintToString(std::wstring(name));
  }
  for (const wchar_t* name :
       {L"",      L".",     L"..",       L"CON",       L"con",    L"Aux.txt",   L"nul.tar.gz",
        L"PRN",   L"com1",  L"LPT9.log", L"COM1 .txt", L"conin$", L"CONOUT$",   L"com\u00B9",
        L"name.", L"name ", L"name. .",  L"a:b",       L"a*b",    L"a?b",       L"a|b",
        L"a<b",   L"a>b",   L"a\"b",     L"a\\b",      L"a/b",    L"tab\tname", L"stream::$DATA"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << testing::PrintToString(std::wstring(name));
  }
}

// An archive item named after a device, anywhere in its path, is refused
// before anything of it is written.
TEST(ExtractArchive, RefusesItemsNamedAfterDevices) {
  TempFolder folder;
  const std::wstring library = folder / L"tmp\\7z.dll";
  const std::wstring archive = folder / L"tmp\\devices.7z";
  ScopedHandle locked;
  ASSERT_TRUE(WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, library, locked));
  ASSERT_TRUE(WriteResourceToFile(L"TEST_DEVICES_7Z", kPayloadResourceType, archive));
  test::DebugOutputCapture debug;
  EXPECT_FALSE(ExtractArchive(library, archive, folder / L"out"));
  EXPECT_THAT(debug.lines(), testing::Contains(testing::HasSubstr("Invalid item path")));
  EXPECT_FALSE(test::FolderExists(folder / L"out\\aux"));
}

// A hard link to a file elsewhere, left where the installer writes, is
// replaced by a new file: the file elsewhere keeps its bytes.
TEST(CreateFreshFile, ReplacesAHardLinkInsteadOfWritingThroughIt) {
  TempFolder folder;
  const std::wstring victim = folder / L"victim.dll";
  const std::wstring planted = folder / L"planted.dll";
  ASSERT_TRUE(test::WriteFileBytes(victim, "victim's bytes"));
  ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr));

  ASSERT_TRUE(WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, planted));
  EXPECT_EQ(test::ReadFileBytes(victim), "victim's bytes");
  EXPECT_TRUE(test::ReadFileBytes(planted) == test::OwnResource(kLibraryResourceName));
}

TEST(HeldFolders, CannotBeRenamedOrReplacedWhileHeld) {
  TempFolder folder;
  ASSERT_TRUE(CreateDirectoryW((folder / L"install").c_str(), nullptr));
  HeldFolders held;
  ASSERT_TRUE(held.HoldRoot(folder / L"install"));
  ASSERT_TRUE(held.Hold(L"tmp\\deeper", /*create=*/true));
  EXPECT_TRUE(test::FolderExists(folder / L"install\\tmp\\deeper"));

  for (const wchar_t* name : {L"install", L"install\\tmp", L"install\\tmp\\deeper"}) {
    EXPECT_FALSE(MoveFileW((folder / name).c_str(), (folder / L"moved").c_str()))
        << testing::PrintToString(std::wstring(name));
  }
  // Let go of one branch (named in another case), the rest stays held.
  held.Release(L"TMP");
  EXPECT_TRUE(MoveFileW((folder / L"install\\tmp").c_str(), (folder / L"moved").c_str()));
  EXPECT_FALSE(MoveFileW((folder / L"install").c_str(), (folder / L"moved-root").c_str()));
  held.Release();
  EXPECT_TRUE(MoveFileW((folder / L"install").c_str(), (folder / L"moved-root").c_str()));
}

TEST(HeldFolders, RefusesAFileWhereAFolderShouldBe) {
  TempFolder folder;
  ASSERT_TRUE(test::WriteFileBytes(folder / L"tmp", "a file"));
  HeldFolders held;
  ASSERT_TRUE(held.HoldRoot(folder.path()));
  EXPECT_FALSE(held.Hold(L"tmp", /*create=*/true));
  EXPECT_FALSE(held.Hold(L"missing", /*create=*/false));
}

// The library written and locked by the worker is the only one it loads: a
// library of the same name in a second folder (as after "tmp" was renamed
// and another put in its place) is refused, before its code could run.
TEST(Bit7zLibrary, LoadsOnlyTheFileThatWasWritten) {
  TempFolder folder;
  const std::wstring written = folder / L"tmp\\7z.dll";
  ScopedHandle locked;
  ASSERT_TRUE(WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, written, locked));

  const std::wstring second = folder / L"second\\7z.dll";
  ScopedHandle second_locked;
  ASSERT_TRUE(
      WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, second, second_locked));
  try {
    Bit7zLibrary library(second, locked.Get());
    ADD_FAILURE() << "loaded a library that was not the written one";
  } catch (const BitException& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr("not the written file"));
  }
  // A hard link is the same file, and the written one itself loads.
  const std::wstring linked = folder / L"second\\linked.dll";
  ASSERT_TRUE(CreateHardLinkW(linked.c_str(), written.c_str(), nullptr));
  EXPECT_NO_THROW(Bit7zLibrary library(linked, locked.Get()));
  EXPECT_NO_THROW(Bit7zLibrary library(written, locked.Get()));
}

// The archive is read through the handle that wrote it: what the name means
// afterwards does not matter.
TEST(ExtractArchive, ReadsTheArchiveThroughTheWritingHandle) {
  TempFolder folder;
  const std::wstring library = folder / L"tmp\\7z.dll";
  ScopedHandle locked;
  ASSERT_TRUE(WriteLibraryToFile(kLibraryResourceName, kPayloadResourceType, library, locked));
  const std::wstring archive = folder / L"tmp\\InstallationFiles.7z";
  ScopedHandle written;
  ASSERT_TRUE(
      WriteResourceToOpenFile(kPackageResourceName, kPayloadResourceType, archive, written));
  // Others may read it, but neither change, replace nor rename it.
  EXPECT_FALSE(MoveFileW(archive.c_str(), (folder / L"tmp\\moved.7z").c_str()));
  EXPECT_FALSE(test::WriteFileBytes(archive, "not an archive"));

  ExtractProgressState progress;
  ASSERT_TRUE(
      ExtractArchive(library, locked.Get(), written.Get(), archive, folder / L"out", &progress));
  EXPECT_EQ(test::ReadTree(folder / L"out"), test::ReadTree(ZMBR_TEST_PAYLOAD_DIR));
  // And it is deleted through that handle too.
  EXPECT_TRUE(DeleteByHandle(written.Get()));
  written.Reset();
  EXPECT_FALSE(test::FileExists(archive));
}

TEST(ProtectedFolder, SecurityIsProtectedAndGivesOnlyAdministratorsAndSystemWriteAccess) {
  ProtectedFolderSecurity security;
  ASSERT_TRUE(security.ok());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(
      GetSecurityDescriptorControl(security.get()->lpSecurityDescriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherits its parent's permissions";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(
      GetSecurityDescriptorDacl(security.get()->lpSecurityDescriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  struct Expected {
    WELL_KNOWN_SID_TYPE sid;
    ACCESS_MASK mask;
  };
  const Expected expected[] = {{WinBuiltinAdministratorsSid, FILE_ALL_ACCESS},
                               {WinLocalSystemSid, FILE_ALL_ACCESS},
                               {WinBuiltinUsersSid, GENERIC_READ | GENERIC_EXECUTE}};
  ASSERT_EQ(dacl->AceCount, 3u) << "only these three may have access";
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &raw));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
        << i;
    EXPECT_TRUE(IsWellKnownSid(const_cast<DWORD*>(&ace->SidStart), expected[i].sid)) << i;
    EXPECT_EQ(ace->Mask, expected[i].mask) << i;
  }
}

std::wstring DescriptorText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts,
                                                            &text, nullptr))
    return {};
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// Every installation folder, fresh or there before, gets the Administrators
// group as its owner (a user who created it would otherwise keep the right
// to change its permissions) and the protected DACL of a folder made fresh.
// Wine keeps no permissions of files: what it shows is the descriptor that
// is set, that it is set on the held folder only, and that setting it works.
TEST(ProtectedFolder, AnInstallationFolderIsTheAdministratorsWithTheProtectedDacl) {
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      kInstallationFolderSecurity, SDDL_REVISION_1, &wanted, nullptr));
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(wanted, &owner, &defaulted));
  ASSERT_NE(owner, nullptr);
  EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  ProtectedFolderSecurity fresh;
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(DescriptorText(wanted, DACL_SECURITY_INFORMATION),
            DescriptorText(fresh.get()->lpSecurityDescriptor, DACL_SECURITY_INFORMATION));
  LocalFree(wanted);

  TempFolder folder;
  TempFolder other;
  ASSERT_TRUE(test::WriteFileBytes(folder / L"kept.txt", "kept"));
  HeldFolders held;
  HeldFolders held_other;
  ASSERT_TRUE(held.HoldRoot(folder.path()));
  ASSERT_TRUE(held_other.HoldRoot(other.path()));
  std::vector<std::wstring> links;
  EXPECT_FALSE(ProtectInstallationFolder(folder.path(), held_other.root_handle(), links))
      << "set on a folder that is not the held one";
  EXPECT_TRUE(ProtectInstallationFolder(folder.path(), held.root_handle(), links))
      << GetLastError();
  EXPECT_EQ(test::ReadFileBytes(folder / L"kept.txt"), "kept");
}

// Wine keeps no permissions of files, so what it can show is which folders
// are made: the missing ones, up from the first that exists.
TEST(ProtectedFolder, CreatesTheMissingFoldersAndKeepsExistingOnes) {
  TempFolder folder;
  ASSERT_TRUE(test::WriteFileBytes(folder / L"kept.txt", "kept"));
  EXPECT_TRUE(CreateProtectedFolderTree(folder / L"a\\b\\c"));
  EXPECT_TRUE(test::FolderExists(folder / L"a\\b\\c"));
  EXPECT_TRUE(CreateProtectedFolderTree(folder.path()));
  EXPECT_EQ(test::ReadFileBytes(folder / L"kept.txt"), "kept");
  EXPECT_TRUE(CreateProtectedFolderTree(folder.path() + L"/d/e"));
  EXPECT_TRUE(test::FolderExists(folder / L"d\\e"));
  EXPECT_FALSE(CreateProtectedFolderTree(L"relative\\folder"));
  ASSERT_TRUE(test::WriteFileBytes(folder / L"file", "x"));
  EXPECT_FALSE(CreateProtectedFolderTree(folder / L"file\\below"));
}

}  // namespace
}  // namespace zmbr
