// Upgrades by the real installers under Wine, as a deployment tool runs
// them: version 1 installed by the installer itself into a folder of the
// administrator's choice, then the next version (the "upgrade" variant: a
// file added, one dropped, one changed) run over it without a folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
