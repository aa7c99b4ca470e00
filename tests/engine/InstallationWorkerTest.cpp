// The worker in this process, with the installer's real payload resources,
// posting to a real window.
#include "engine/InstallationWorker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/WorkerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

using test::WorkerMessage;

class InstallationWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    test::RemoveInstallationTraces();
    auto configure = InstallationConfigure::GetInstance();
    configure->SetInstallationPath(folder_ / L"zmbr");
    configure->SetSilent(false);
  }
  void TearDown() override { test::RemoveInstallationTraces(); }

  test::TempFolder folder_;
  test::WorkerMessageWindow window_;
};

// Progress 3, the extraction's non-decreasing values from 3 to exactly 93,
// then 95, 98, 99, 100 and the completion; no failure.
void ExpectSuccessfulSequence(const std::vector<WorkerMessage>& messages) {
  ASSERT_GE(messages.size(), 7u);
  EXPECT_EQ(messages.front().message, WM_INSTALL_PROGRESS);
  EXPECT_EQ(messages.front().progress, 3);
  const size_t tail = messages.size() - 5;
  std::vector<int> extraction;
  for (size_t i = 1; i < tail; ++i) {
    ASSERT_EQ(messages[i].message, WM_INSTALL_PROGRESS) << "message " << i;
    extraction.push_back(messages[i].progress);
  }
  ASSERT_FALSE(extraction.empty()) << "no extraction progress";
  EXPECT_TRUE(std::is_sorted(extraction.begin(), extraction.end()));
  EXPECT_GE(extraction.front(), 3);
  EXPECT_EQ(extraction.back(), 93);
  const int after[] = {95, 98, 99, 100};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(messages[tail + i].message, WM_INSTALL_PROGRESS);
    EXPECT_EQ(messages[tail + i].progress, after[i]);
  }
  EXPECT_EQ(messages.back().message, WM_INSTALL_COMPLETE);
}

// The worker takes its values from the copy it is given, not from the
// process-wide configuration.
TEST_F(InstallationWorkerTest, WorksFromTheSettingsItIsGiven) {
  InstallationSettings settings = InstallationConfigure::GetInstance()->Snapshot();
  settings.installation_path = folder_ / L"given";
  StartInstallationThread(window_.handle(), /*wait=*/true, settings);
  window_.Drain();
  ExpectSuccessfulSequence(window_.messages());
  EXPECT_TRUE(test::FileExists(folder_ / L"given\\talvin.exe"));
  EXPECT_FALSE(test::FolderExists(folder_ / L"zmbr"));
}

TEST_F(InstallationWorkerTest, JoinedRunPostsTheWholeSequence) {
  StartInstallationThread(window_.handle(), /*wait=*/true);
  window_.Drain();
  ExpectSuccessfulSequence(window_.messages());

  const std::wstring installed = folder_ / L"zmbr";
  EXPECT_TRUE(test::ReadTree(installed + L"\\config").size() > 0);
  EXPECT_TRUE(test::FileExists(installed + L"\\talvin.exe"));
  EXPECT_TRUE(test::FileExists(installed + L"\\uninstall.dat"));
  // The temporary files are gone, the folder stays.
  EXPECT_TRUE(test::FolderExists(installed + L"\\tmp"));
  EXPECT_FALSE(test::FileExists(installed + L"\\tmp\\7z.dll"));
  EXPECT_FALSE(test::FileExists(installed + L"\\tmp\\InstallationFiles.7z"));
}

TEST_F(InstallationWorkerTest, DetachedRunReachesTheWindow) {
  StartInstallationThread(window_.handle(), /*wait=*/false);
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        window_.Drain();
        return !window_.messages().empty() &&
               window_.messages().back().message == WM_INSTALL_COMPLETE;
      },
      std::chrono::seconds(120)));
  ExpectSuccessfulSequence(window_.messages());
}

// The interactive road creates the folder before it starts the worker, so
// this happens only when the folder vanishes or the disk refuses: the window
// must still get a way off its progress page.
TEST_F(InstallationWorkerTest, FolderThatCannotBeCreatedFailsOnce) {
  const std::wstring file = folder_ / L"a-file";
  ASSERT_TRUE(test::WriteFileBytes(file, "x"));
  InstallationConfigure::GetInstance()->SetInstallationPath(file + L"\\zmbr");
  test::DebugOutputCapture capture;
  StartInstallationThread(window_.handle(), /*wait=*/true);
  window_.Drain();
  const auto& messages = window_.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].progress, 3);
  EXPECT_EQ(messages[1].message, WM_INSTALL_FAILED);
  EXPECT_EQ(messages[1].failure, L"安装路径创建失败！");
  const auto lines = capture.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "\xb0\xb2\xd7\xb0\xc2\xb7\xbe\xb6\xb4\xb4\xbd\xa8"
                      "\xca\xa7\xb0\xdc\xa3\xa1"),
            lines.end());
}

}  // namespace
}  // namespace zmbr
