// Upgrades by the real installers under Wine, as a deployment tool runs
// them: version 1 installed by the installer itself into a folder of the
// administrator's choice, then the next version (the "upgrade" variant: a
// file added, one dropped, one changed, a folder dropped) run over it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

constexpr wchar_t kGamesFolder[] = L"C:\\Games";
constexpr wchar_t kCustomFolder[] = L"C:\\Games\\zmbr";

// Every file of `payload_dir` is in `folder`, byte for byte.
void ExpectPayloadFiles(const std::wstring& folder, const std::wstring& payload_dir) {
  const auto payload = test::ReadTree(payload_dir);
  ASSERT_FALSE(payload.empty());
  const auto installed = test::ReadTree(folder);
  for (const auto& [name, bytes] : payload) {
    const auto found = installed.find(name);
    if (found == installed.end()) {
      ADD_FAILURE() << "missing: " << WideToUtf8(name);
      continue;
    }
    EXPECT_TRUE(found->second == bytes) << "not the next version's: " << WideToUtf8(name);
  }
}

class Upgrade : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    test::ForceRemoveTree(kGamesFolder);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
    const InstallerRun first =
        RunInstaller(InstallerPath(), std::wstring(L"/s -path=") + kCustomFolder);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.exit_code, 0u) << "version 1 did not install";
    ASSERT_TRUE(test::FileExists(std::wstring(kCustomFolder) + L"\\" + kClientExecutable));
  }
  void TearDown() override {
    RemoveInstallations(folders_);
    test::ForceRemoveTree(kGamesFolder);
  }

  // The registration and the links name the folder of version 1.
  void ExpectRegisteredIn(const std::wstring& folder) {
    EXPECT_EQ(ReadMachineString(kUninstallKey, L"InstallLocation").value_or(L"<missing>"), folder);
    EXPECT_EQ(ReadMachineString(kRunKey, kRunValue).value_or(L"<missing>"),
              L"\"" + folder + L"\\" + kClientExecutable + L"\"");
    const auto link = ReadShellLink(DesktopLink());
    ASSERT_TRUE(link.has_value()) << "no desktop link";
    EXPECT_EQ(link->target, folder + L"\\" + kClientExecutable);
  }

  std::vector<std::wstring> folders_{kDefaultFolder, kCustomFolder};
  EventListener events_;
};

TEST_F(Upgrade, SilentUpgradeWithoutAFolderStaysInTheEarlierFolder) {
  const InstallerRun run = RunInstaller(InstallerPath(L"upgrade"), L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_FALSE(test::FolderExists(kDefaultFolder)) << "a second copy in the default folder";
  ExpectPayloadFiles(kCustomFolder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR);
  ExpectRegisteredIn(kCustomFolder);
}

// A folder given on the command line still wins over the earlier one.
TEST_F(Upgrade, AGivenFolderWinsOverTheEarlierOne) {
  // The default folder has blanks: one argument, quoted.
  const InstallerRun run = RunInstaller(InstallerPath(L"upgrade"),
                                        std::wstring(L"/s \"-path=") + kDefaultFolder + L"\"");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);
  ExpectPayloadFiles(kDefaultFolder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR);
  ExpectRegisteredIn(kDefaultFolder);
}

// What the next version no longer carries goes, as the earlier installation's
// manifest lists it; what no manifest lists is the user's and stays, also in
// a folder that the next version dropped.
TEST_F(Upgrade, TheEarlierVersionsDroppedFilesGoAndTheUsersStay) {
  const std::wstring folder = kCustomFolder;
  ASSERT_TRUE(test::WriteFileBytes(folder + L"\\notes.txt", "mine"));
  ASSERT_TRUE(test::WriteFileBytes(folder + L"\\docs\\my-copy.txt", "mine"));
  ASSERT_TRUE(test::FileExists(folder + L"\\readme.txt"));
  test::TempFolder logs;
  const std::wstring log = logs / L"upgrade.log";
  const InstallerRun run = RunInstaller(InstallerPath(L"upgrade"), L"/s -log=" + log);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << test::ReadFileBytes(log);
  // Exactly the next version's files, its manifest and the user's two.
  ExpectCompleteInstallation(folder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR,
                             {L"notes.txt", L"docs\\my-copy.txt"});
  EXPECT_THAT(test::ReadFileBytes(log),
              testing::AllOf(testing::HasSubstr("earlier version's file removed: readme.txt"),
                             testing::HasSubstr("installation manifest: done")));
}

// A program of the client that is not the client (so not closed first) still
// runs: its image can be renamed, not deleted. It is moved aside, the new one
// takes its place, the old one goes at the next restart, and the run ends
// with 3010, "installed, restart needed".
TEST_F(Upgrade, AProgramStillRunningIsReplacedAndGoesAtTheNextRestart) {
  RestartDeletesPendingFiles();
  const std::wstring tool = std::wstring(kCustomFolder) + L"\\NetRepair.exe";
  test::ChildProcess running = test::ChildProcess::Start(tool, L"");
  ASSERT_TRUE(running.started());
  test::TempFolder logs;
  const std::wstring log = logs / L"upgrade.log";
  const InstallerRun run = RunInstaller(InstallerPath(L"upgrade"), L"/s -log=" + log);
  const bool still_running = running.IsRunning();
  running.Kill();
  ASSERT_TRUE(run.ended);
  ASSERT_TRUE(still_running) << "the tool ended before the upgrade did";
  EXPECT_EQ(run.exit_code, 3010u) << test::ReadFileBytes(log);
  ExpectPayloadFiles(kCustomFolder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR);
  EXPECT_THAT(PendingDeletions(), testing::Contains(testing::HasSubstr(L"\\zmbr_restart.")));
  // After the restart, exactly the next version is there.
  RestartDeletesPendingFiles();
  ExpectCompleteInstallation(kCustomFolder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR);
}

// A killed run's journal whose backup folder has a name that no run gives,
// with a library in it, and a backup-like folder of a user's, planted in the
// installation folder (under Wine, which keeps no permissions, anyone can):
// neither the upgrade nor the uninstaller reads them. Nothing lands beside
// the client, and the planted folders stay as they were.
TEST_F(Upgrade, APlantedJournalOrBackupWithANameNoRunGivesMovesNothing) {
  const std::wstring folder = kCustomFolder;
  const auto plant = [&] {
    ASSERT_TRUE(test::WriteFileAndFolders(folder + L"\\zmbr_rollback.9\\0", "planted library"));
    ASSERT_TRUE(test::WriteFileAndFolders(folder + L"\\zmbr_rollback.x.1\\f", "the user's"));
    ASSERT_TRUE(
        test::WriteFileBytes(folder + L"\\zmbr_rollback.journal",
                             "zmbr rollback journal 1\tzmbr_rollback.9\naside\t0\tversion.dll\n"));
  };
  const auto expect_unread = [&](const char* after) {
    EXPECT_FALSE(test::FileExists(folder + L"\\version.dll")) << after;
    EXPECT_EQ(test::ReadFileBytes(folder + L"\\zmbr_rollback.9\\0"), "planted library") << after;
    EXPECT_EQ(test::ReadFileBytes(folder + L"\\zmbr_rollback.x.1\\f"), "the user's") << after;
  };
  ASSERT_NO_FATAL_FAILURE(plant());
  test::TempFolder logs;
  const std::wstring log = logs / L"upgrade.log";
  const InstallerRun run = RunInstaller(InstallerPath(L"upgrade"), L"/s -log=" + log);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << test::ReadFileBytes(log);
  expect_unread("upgrade");
  EXPECT_THAT(test::ReadFileBytes(log),
              testing::AllOf(testing::HasSubstr("an interrupted run's journal is unreadable"),
                             testing::HasSubstr("left unread, not a name that a run gives: "
                                                "zmbr_rollback.x.1")));

  ASSERT_NO_FATAL_FAILURE(plant());
  const InstallerRun uninstall = RunInstaller(folder + L"\\Uninstall.exe", L"/s");
  ASSERT_TRUE(uninstall.ended);
  test::WaitUntil([&] { return !test::FileExists(folder + L"\\Uninstall.exe"); });
  expect_unread("uninstallation");
}

// What the restart deletes, SYSTEM deletes by path: nothing of a folder that
// a user made is scheduled there, for by then one of its folders may be a
// junction. An earlier installation's folder (one from before the folder was
// protected, so its users could write to it) prepared with a backup-like
// folder, a file they hold open and a program they run from it: the restart
// is given only names in a folder of the run's own (where the program was
// renamed to), each once, also after the uninstaller has looked at the
// folder twice.
TEST(PlantedBackup, TheRestartDeletesNothingOutsideAFolderOfTheRunsOwn) {
  const std::wstring folder = std::wstring(kGamesFolder) + L"\\prepared";
  RemoveInstallations({folder});
  test::ForceRemoveTree(kGamesFolder);
  RestartDeletesPendingFiles();
  const std::wstring planted = folder + L"\\zmbr_rollback.9.9\\d";
  ASSERT_TRUE(test::WriteFileAndFolders(planted + L"\\f", "the user's"));
  ASSERT_TRUE(CopyFileW((std::wstring(ZMBR_E2E_PAYLOAD_DIR) + L"\\NetRepair.exe").c_str(),
                        (planted + L"\\tool.exe").c_str(), TRUE));
  ASSERT_TRUE(test::WriteFileBytes(folder + L"\\uninstall.dat", std::string(192, '\0')));
  ASSERT_TRUE(WriteMachineString(kUninstallKey, L"InstallLocation", folder));
  ScopedHandle held(CreateFileW((planted + L"\\f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  test::ChildProcess running = test::ChildProcess::Start(planted + L"\\tool.exe", L"");
  ASSERT_TRUE(running.started());
  // Ended however the test ends: it holds the test's output open.
  struct EndAtExit {
    test::ChildProcess& process;
    ~EndAtExit() { process.Kill(); }
  } end_running{running};

  const auto expect_only_own_folder = [&](const char* after) {
    const std::vector<std::wstring> pending = PendingDeletions();
    EXPECT_EQ(std::set<std::wstring>(pending.begin(), pending.end()).size(), pending.size())
        << after << ": scheduled twice";
    const std::wstring own = L"\\??\\" + folder + L"\\zmbr_restart.";
    for (const std::wstring& path : pending) {
      if (path.find(folder) == std::wstring::npos)
        continue;
      // The restart folder itself, or a name directly in it.
      const size_t below = path.find(L'\\', own.size());
      EXPECT_TRUE(path.rfind(own, 0) == 0 && (below == std::wstring::npos ||
                                              path.find(L'\\', below + 1) == std::wstring::npos))
          << after << ": " << WideToUtf8(path);
    }
  };
  const InstallerRun run = RunInstaller(InstallerPath(), L"/s \"-path=" + folder + L"\"");
  ASSERT_TRUE(run.ended);
  expect_only_own_folder("installation");
  const InstallerRun uninstall = RunInstaller(folder + L"\\Uninstall.exe", L"/s");
  ASSERT_TRUE(uninstall.ended);
  test::WaitUntil([&] { return !test::FileExists(folder + L"\\Uninstall.exe"); });
  expect_only_own_folder("uninstallation");
  EXPECT_EQ(test::ReadFileBytes(planted + L"\\f"), "the user's");

  running.Kill();
  held.Reset();
  RestartDeletesPendingFiles();
  RemoveInstallations({folder});
  test::ForceRemoveTree(kGamesFolder);
}

TEST_F(Upgrade, SilentUpgradeClosesTheRunningClientFirst) {
  test::ChildProcess client =
      test::ChildProcess::Start(std::wstring(kCustomFolder) + L"\\" + kClientExecutable, L"");
  ASSERT_TRUE(client.started());
  ASSERT_TRUE(test::WaitUntil([] { return !RunningClientImages().empty(); }))
      << "the client did not start";

  test::TempFolder logs;
  const std::wstring log = logs / L"upgrade.log";
  // The folder is given, so that only the running client is in the way.
  const InstallerRun run = RunInstaller(
      InstallerPath(L"upgrade"), std::wstring(L"/s -path=") + kCustomFolder + L" -log=" + log);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u) << test::ReadFileBytes(log);
  EXPECT_FALSE(client.IsRunning()) << "the client still runs";
  EXPECT_TRUE(RunningClientImages().empty());
  ExpectPayloadFiles(kCustomFolder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR);
  EXPECT_THAT(test::ReadFileBytes(log), testing::HasSubstr("closing the running client: done"));
}

}  // namespace
}  // namespace zmbr::e2e
