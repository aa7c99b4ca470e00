// Taking back one installation's changes in its folder, on real files: by the
// run itself, by the next run after a kill, and keeping them on success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <map>
#include <string>
#include <utility>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "engine/FolderOwnership.h"
#include "engine/InstallLog.h"
#include "engine/InstallRollback.h"
#include "engine/RollbackOutside.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr {
namespace {

using test::TempFolder;

// Files with their bytes, and folders as "<folder>", by relative path.
std::map<std::wstring, std::string> Entries(const std::wstring& root,
                                            const std::wstring& prefix = L"") {
  std::map<std::wstring, std::string> entries;
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW((root + L"\\*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE)
    return entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..")
      continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entries[prefix + name + L"\\"] = "<folder>";
      for (auto& [path, bytes] : Entries(root + L"\\" + name, prefix + name + L"\\"))
        entries[path] = bytes;
    } else {
      entries[prefix + name] = test::ReadFileBytes(root + L"\\" + name);
    }
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return entries;
}

class InstallRollbackTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, bytes] :
         std::map<std::wstring, std::string>{{L"talvin.exe", "v1 client"},
                                             {L"sub\\b.txt", "v1 b"},
                                             {L"sub\\deep\\c.txt", "v1 c"},
                                             {L"pic\\large\\x.png", "v1 picture"},
                                             {L"config\\config.txt", "v1 channel"},
                                             {L"notes.txt", "the user's"}})
      ASSERT_TRUE(test::WriteFileAndFolders(folder_ / path, bytes));
    ASSERT_TRUE(SetFileAttributesW((folder_ / L"sub\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    before_ = Entries(folder_.path());
  }

  void Write(const std::wstring& relative, const std::string& bytes) {
    ASSERT_TRUE(rollback_.BeforeWrite(relative, false)) << GetLastError();
    ASSERT_TRUE(test::WriteFileAndFolders(folder_ / relative, bytes));
  }

  // What an upgrade does: the cleanup moves a folder and a file aside, the
  // extraction replaces files, adds some in new folders and rewrites a
  // folder the cleanup took away, and a file the next version dropped goes.
  void RunTheSteps() {
    ASSERT_TRUE(held_.HoldRoot(folder_.path()));
    ASSERT_TRUE(rollback_.Begin(held_, log_));
    ASSERT_EQ(rollback_.MoveAside(L"pic\\large"), EntryOutcome::kDone);
    ASSERT_EQ(rollback_.MoveAside(L"config\\config.txt"), EntryOutcome::kDone);
    ASSERT_EQ(rollback_.MoveAside(L"not\\there.txt"), EntryOutcome::kNotThere);
    Write(L"talvin.exe", "v2 client");
    Write(L"sub\\b.txt", "v2 b");
    ASSERT_TRUE(rollback_.BeforeWrite(L"new\\empty", true));
    ASSERT_TRUE(CreateDirectoryW((folder_ / L"new").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder_ / L"new\\empty").c_str(), nullptr));
    Write(L"new\\deeper\\n.txt", "v2 n");
    Write(L"pic\\large\\y.png", "v2 picture");
    Write(L"config\\config.txt", "v2 channel");
    ASSERT_EQ(rollback_.MoveAside(L"sub\\deep\\c.txt"), EntryOutcome::kDone);
  }

  TempFolder folder_;
  HeldFolders held_;  // the installation folder, as the worker holds it
  InstallRollback rollback_;
  InstallLog log_;
  std::map<std::wstring, std::string> before_;
};

TEST_F(InstallRollbackTest, RollbackReturnsTheFolderToTheByte) {
  RunTheSteps();
  ASSERT_NE(Entries(folder_.path()), before_);
  EXPECT_TRUE(rollback_.Rollback(log_));
  // Also no backup folder and no journal.
  EXPECT_EQ(Entries(folder_.path()), before_);
  EXPECT_NE(GetFileAttributesW((folder_ / L"sub\\b.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// A run that ended without committing or rolling back (killed) leaves its
// journal; the next run takes it back, and only once.
TEST_F(InstallRollbackTest, TheNextRunTakesBackAKilledOne) {
  {
    HeldFolders held;
    ASSERT_TRUE(held.HoldRoot(folder_.path()));
    InstallRollback killed;
    ASSERT_TRUE(killed.Begin(held, log_));
    ASSERT_EQ(killed.MoveAside(L"pic\\large"), EntryOutcome::kDone);
    ASSERT_TRUE(killed.BeforeWrite(L"talvin.exe", false));
    ASSERT_TRUE(test::WriteFileBytes(folder_ / L"talvin.exe", "v2 client, half written"));
    ASSERT_TRUE(killed.BeforeWrite(L"new\\n.txt", false));
    ASSERT_TRUE(test::WriteFileAndFolders(folder_ / L"new\\n.txt", "v2 n"));
  }
  // The line being written when it died names a step never made.
  {
    ScopedHandle journal(CreateFileW((folder_ / kRollbackJournal).c_str(), FILE_APPEND_DATA, 0,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(journal.IsValid());
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(journal.Get(), "new-file\tnotes.txt", 18, &written, nullptr));
  }
  EXPECT_TRUE(RecoverInterruptedRun(folder_.path(), log_));
  EXPECT_EQ(Entries(folder_.path()), before_);
  EXPECT_FALSE(RecoverInterruptedRun(folder_.path(), log_));
}

TEST_F(InstallRollbackTest, CommitKeepsTheRunAndRemovesTheBackup) {
  RunTheSteps();
  auto expected = Entries(folder_.path());
  size_t rollback_entries = 0;
  for (auto it = expected.begin(); it != expected.end();) {
    const bool ours = it->first.rfind(L"zmbr_rollback.", 0) == 0;
    rollback_entries += ours;
    it = ours ? expected.erase(it) : std::next(it);
  }
  ASSERT_GE(rollback_entries, 5u) << "the journal, the backup and what it holds";
  EXPECT_FALSE(rollback_.Commit(log_)) << "nothing was held: no restart is needed";
  EXPECT_EQ(Entries(folder_.path()), expected);
  EXPECT_EQ(expected[L"talvin.exe"], "v2 client");
  EXPECT_EQ(expected.count(L"sub\\deep\\c.txt"), 0u);
  EXPECT_FALSE(RecoverInterruptedRun(folder_.path(), log_));
}

// A journal this installer did not write takes nothing back: the folder
// stays as it is, and the journal stops no later run.
TEST_F(InstallRollbackTest, AForeignJournalTakesNothingBack) {
  ASSERT_TRUE(
      test::WriteFileBytes(folder_ / kRollbackJournal,
                           "zmbr rollback journal 1\t..\\..\\Windows\nnew-file\tnotes.txt\n"));
  EXPECT_FALSE(RecoverInterruptedRun(folder_.path(), log_));
  EXPECT_EQ(Entries(folder_.path()), before_);
}

// A journal whose backup folder has a name that no run gives moves nothing
// back, though its lines would be harmless paths: a user's file in the
// folder it names stays there, and the journal goes; backup-like folders
// with such names are left as they are, while one of a run's names goes.
TEST_F(InstallRollbackTest, FoldersWithNamesNoRunGivesAreLeftUnread) {
  for (const wchar_t* backup : {L"zmbr_rollback.9", L"zmbr_rollback.x.1", L"zmbr_rollback.01.2"}) {
    ASSERT_TRUE(test::WriteFileAndFolders(folder_ / (std::wstring(backup) + L"\\0"), "planted"));
    ASSERT_TRUE(test::WriteFileBytes(
        folder_ / kRollbackJournal,
        "zmbr rollback journal 1\t" + WideToUtf8(backup) + "\naside\t0\tversion.dll\n"));
    EXPECT_FALSE(RecoverInterruptedRun(folder_.path(), log_)) << WideToUtf8(backup);
    EXPECT_FALSE(test::FileExists(folder_ / L"version.dll")) << WideToUtf8(backup);
    EXPECT_FALSE(test::FileExists(folder_ / kRollbackJournal)) << WideToUtf8(backup);
  }
  ASSERT_TRUE(test::WriteFileAndFolders(folder_ / L"zmbr_rollback.12.34\\0", "an orphan"));
  const auto planted = Entries(folder_.path());
  RemoveOrphanedBackups(folder_.path(), log_);
  auto expected = planted;
  expected.erase(L"zmbr_rollback.12.34\\");
  expected.erase(L"zmbr_rollback.12.34\\0");
  EXPECT_EQ(Entries(folder_.path()), expected);
}

// Only the names that a run gives its folders: the prefix, the process id
// and the tick, each as a decimal 32-bit number is written.
TEST(RunFolderNames, AreExactlyWhatARunGives) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"zmbr_rollback.4242.1234567", true},
      {L"zmbr_rollback.1.0", true},
      {L"zmbr_rollback.4294967295.4294967295", true},
      {L"zmbr_rollback.9", false},
      {L"zmbr_rollback.9.", false},
      {L"zmbr_rollback..9", false},
      {L"zmbr_rollback.1.2.3", false},
      {L"zmbr_rollback.01.2", false},
      {L"zmbr_rollback.4294967296.1", false},
      {L"zmbr_rollback.+1.2", false},
      {L"zmbr_rollback.1.2 ", false},
      {L"zmbr_rollback.1.2\\d", false},
      {L"zmbr_rollback.journal", false},
      {L"ZMBR_ROLLBACK.1.2", false},
      {L"zmbr_restart.1.2", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(IsRunFolderName(name, kRollbackPrefix), expected) << WideToUtf8(name);
}

// Who may change a journal or a backup folder, decided on its descriptor
// (Wine keeps none for files): nobody but administrators, SYSTEM and
// TrustedInstaller may write, delete or re-permission it, and it inherits
// nothing unless its folder passes the same test.
TEST(RunFolderTrust, OnlyAdministratorsMayChangeIt) {
  constexpr bool kInAdministratorsFolder = true;
  struct Case {
    const wchar_t* sddl;
    bool parent_administrators_only;
    bool trusted;
  };
  const Case cases[] = {
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", false, true},
      {L"O:SYD:P(A;;FA;;;SY)", false, true},
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)(A;;FR;;;WD)", false, true},  // others read
      {L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;"
       L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
       false, true},                                             // TrustedInstaller
      {L"O:BAD:P(A;OICIIO;FA;;;CO)(A;;FA;;;BA)", false, true},   // the creator, inherited only
      {L"O:BAD:P(D;;FA;;;BU)(A;;FA;;;BA)", false, true},         // denied to users
      {L"O:BAD:P", false, true},                                 // nobody but its owner
      {L"O:BAD:P(A;;FA;;;CO)(A;;FA;;;BA)", false, false},        // the creator, on itself
      {L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;BU)", false, false},        // users
      {L"O:BAD:P(A;;0x2;;;WD)(A;;FA;;;BA)", false, false},       // everyone adds files
      {L"O:BAD:P(A;;SD;;;AU)(A;;FA;;;BA)", false, false},        // authenticated users delete
      {L"O:BAD:P(A;;WD;;;BU)(A;;FA;;;BA)", false, false},        // users re-permission
      {L"O:BAD:P(A;;WO;;;BU)(A;;FA;;;BA)", false, false},        // users take ownership
      {L"O:BAD:P(A;;GW;;;S-1-5-21-1-2-3-1001)", false, false},   // the user
      {L"O:BAD:P(A;;GA;;;IU)", false, false},                    // interactive users
      {L"O:BAD:P(A;;0x2000000;;;WD)", false, false},             // everyone, all allowed
      {L"O:BAD:P(A;OICIIO;FA;;;BU)(A;;FA;;;BA)", false, false},  // users, on what comes
      {L"O:S-1-5-21-1-2-3-1001D:P(A;;FA;;;BA)", false, false},   // a user's
      {L"O:WDD:P(A;;FA;;;BA)", false, false},                    // everyone's
      {L"O:BAD:(A;;FA;;;BA)", false, false},                     // inherits, from anywhere
      {L"O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)", kInAdministratorsFolder, true},
      {L"O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)", false, false},
      {L"O:BAD:AI(A;ID;FA;;;BA)(A;;FA;;;BU)", kInAdministratorsFolder, false},
      {L"O:BA", kInAdministratorsFolder, false},  // no DACL
  };
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << WideToUtf8(c.sddl);
    EXPECT_EQ(IsAdministratorsOnlyDescriptor(descriptor, c.parent_administrators_only), c.trusted)
        << WideToUtf8(c.sddl)
        << (c.parent_administrators_only ? " in an administrators' folder" : "");
    LocalFree(descriptor);
  }
}

// What a killed run's journal says to write back into the registry: the
// product's own value comes back; another program's Run value and a value
// of Windows' own keys are never written, whatever the journal says (on a
// volume without permissions any user could have written it).
TEST_F(InstallRollbackTest, AKilledRunsRegistryValuesComeBackOnlyWhereTheProductWrites) {
  const std::wstring run_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  // On the way to the uninstall entries, Windows' own.
  const std::wstring windows_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  const auto value_line = [](const std::wstring& key, const std::wstring& name) {
    // REG_SZ "old" with its terminator, as hexadecimal UTF-16.
    return "reg-value\t0\t1\t1\t" + WideToUtf8(key) + "\t" + WideToUtf8(name) +
           "\t6f006c0064000000\n";
  };
  ASSERT_TRUE(test::WriteFileBytes(folder_ / kRollbackJournal,
                                   "zmbr rollback journal 1\tzmbr_rollback.1.2\n" +
                                       value_line(run_key, L"ZMBRAcc") +
                                       value_line(run_key, L"zmbr-rollback-test") +
                                       value_line(windows_key, L"zmbr-rollback-test")));
  EXPECT_TRUE(RecoverInterruptedRun(folder_.path(), log_));
  InstallRollback::Step value;
  ASSERT_TRUE(ReadRegistryValue(run_key, L"ZMBRAcc", value));
  EXPECT_TRUE(value.present);
  EXPECT_EQ(value.data, std::string("o\0l\0d\0\0\0", 8));
  ASSERT_TRUE(ReadRegistryValue(run_key, L"zmbr-rollback-test", value));
  EXPECT_FALSE(value.present) << "another program's Run value was written";
  ASSERT_TRUE(ReadRegistryValue(windows_key, L"zmbr-rollback-test", value));
  EXPECT_FALSE(value.present) << "a value of Windows' own keys was written";
  for (const auto& [key, name] : {std::pair<std::wstring, const wchar_t*>{run_key, L"ZMBRAcc"},
                                  {run_key, L"zmbr-rollback-test"},
                                  {windows_key, L"zmbr-rollback-test"}}) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                      &opened) == ERROR_SUCCESS) {
      RegDeleteValueW(opened, name);
      RegCloseKey(opened);
    }
  }
}

}  // namespace
}  // namespace zmbr
