// Taking back one installation's changes in its folder, on real files: by the
// run itself, by the next run after a kill, and keeping them on success.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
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
    ASSERT_TRUE(rollback_.Begin(held_));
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
    ASSERT_TRUE(killed.Begin(held));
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
