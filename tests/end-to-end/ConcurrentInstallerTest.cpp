// A second installer started while a silent installation runs.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;

constexpr wchar_t kReminderCaption[] = L"安装提醒";
constexpr DWORD kExitAnotherInstallerRuns = static_cast<DWORD>(-1);

// Ends the installer if the test stops early, so that no later test meets
// its single-instance mutex.
class ConcurrentInstaller : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override { RemoveInstallations(folders_); }

  const std::wstring second_folder_ = L"C:\\zmbr-second";
  std::vector<std::wstring> folders_{kDefaultFolder, second_folder_};
  EventListener events_;
};

TEST_F(ConcurrentInstaller, SecondInstallerShowsReminderAndInstallsNothing) {
  const std::wstring folder = kDefaultFolder;
  test::ChildProcess first = test::ChildProcess::Start(InstallerPath(L"large"), L"/s");
  ASSERT_TRUE(first.started());
  KillOnExit kill_first{first};
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        return test::FileExists(folder + L"\\tmp\\InstallationFiles.7z") || !first.IsRunning();
      },
      120s));
  ASSERT_TRUE(first.IsRunning()) << "the first installer ended before it could be caught";

  {
    test::SuspendedProcess paused(first.id());
    ASSERT_TRUE(paused.ok());

    // A deployment tool's run, where nobody could close a box: it ends at
    // once, shows nothing and says why in its log.
    test::TempFolder logs;
    const std::wstring log = logs / L"second.log";
    const auto start = std::chrono::steady_clock::now();
    const InstallerRun suppressed =
        RunInstaller(InstallerPath(),
                     L"/s -suppressmsgboxes=true -path=" + second_folder_ + L" -log=" + log, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    RecordProperty("suppressed_second_installer_ms", static_cast<int>(took.count()));
    std::printf("the suppressed second installer ended after %lld ms\n",
                static_cast<long long>(took.count()));
    ASSERT_TRUE(suppressed.ended) << "the second installer waited";
    EXPECT_EQ(suppressed.exit_code, kExitAnotherInstallerRuns);
    EXPECT_THAT(suppressed.windows, testing::IsEmpty());
    EXPECT_TRUE(test::FindWindowsOfClass(L"#32770").empty());
    // Its own time stamps tell its time from start to end apart from the
    // time Wine takes to start a process.
    const std::string text = test::ReadFileBytes(log);
    std::printf("%s", text.c_str());
    EXPECT_NE(text.find("another installer is running"), std::string::npos) << text;
    EXPECT_NE(text.find("no reminder box: message boxes are suppressed"), std::string::npos)
        << text;
    EXPECT_NE(text.find("exit code: -1"), std::string::npos) << text;
    EXPECT_FALSE(test::FolderExists(second_folder_));

    // Without the switch the box is shown, as it always was.
    test::ChildProcess second =
        test::ChildProcess::Start(InstallerPath(), L"/s -path=" + second_folder_);
    ASSERT_TRUE(second.started());
    KillOnExit kill_second{second};
    HWND reminder = test::WaitForProcessWindow(second.id(), kReminderCaption, L"#32770");
    ASSERT_NE(reminder, nullptr) << "no reminder box";
    EXPECT_TRUE(second.IsRunning()) << "the second must wait for the box to be closed";
    test::PressMessageBoxButton(reminder, IDOK);
    DWORD exit_code = 0;
    ASSERT_TRUE(second.WaitForExit(exit_code));
    EXPECT_EQ(exit_code, kExitAnotherInstallerRuns);
    EXPECT_FALSE(test::FolderExists(second_folder_)) << "the second installer installed";
    EXPECT_TRUE(first.IsRunning());
  }

  DWORD exit_code = 1;
  ASSERT_TRUE(first.WaitForExit(exit_code, 180s)) << "the first installer did not end";
  EXPECT_EQ(exit_code, 0u);
  ExpectCompleteInstallation(folder, ZMBR_E2E_LARGE_PAYLOAD_DIR);
  // The second installer reported nothing.
  EXPECT_THAT(EventNames(events_.Drain()),
              ElementsAre("install_pac_open_success", "install_success"));

  // Once the first has ended, the next one installs normally.
  RemoveInstallations(folders_);
  const InstallerRun next = RunInstaller(InstallerPath(), L"/s");
  ASSERT_TRUE(next.ended);
  EXPECT_EQ(next.exit_code, 0u);
  ExpectCompleteInstallation(folder, ZMBR_E2E_PAYLOAD_DIR);
  EXPECT_THAT(EventNames(events_.Drain()),
              ElementsAre("install_pac_open_success", "install_success"));
}

}  // namespace
}  // namespace zmbr::e2e
