// The worker in programs whose payload resources are broken in one way each
// (built three times with a different ZMBR_EXPECTED_FAILURE): exactly one
// failure message, after progress 3 (and, for a damaged payload, the
// extraction's progress up to the damage), with nothing after it.
#include "engine/InstallationWorker.h"

#include <gtest/gtest.h>

#include "tests/support/EngineTestSupport.h"
#include "tests/support/WorkerTestSupport.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

// 1: no 7-Zip library resource; 2: no payload resource; 3: a damaged payload.
constexpr int kFailure = ZMBR_EXPECTED_FAILURE;

TEST(InstallationWorkerFailure, OneFailureMessageAndNothingAfter) {
  test::RemoveInstallationTraces();
  test::TempFolder folder;
  const std::wstring installed = folder / L"zmbr";
  InstallationSettings settings = InstallationConfigure().Snapshot();
  settings.installation_path = installed;
  test::WorkerMessageWindow window;

  StartInstallationThread(window.handle(), /*wait=*/true, settings, test::ReportingServices());
  window.Drain();

  const std::wstring texts[] = {L"获取安装文件失败（-1）！", L"获取安装文件失败（-2）！",
                                L"解压安装文件失败（-3）！"};
  const auto& messages = window.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front().message, WM_INSTALL_PROGRESS);
  EXPECT_EQ(messages.front().progress, 3);
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(kFailure, 3) << "only the extraction posts before failing";
    EXPECT_EQ(messages[i].message, WM_INSTALL_PROGRESS);
    EXPECT_LE(messages[i].progress, 93);
  }
  EXPECT_EQ(messages.back().message, WM_INSTALL_FAILED);
  EXPECT_EQ(messages.back().failure, texts[kFailure - 1]);

  // The temporary files written before the failure stay for the next
  // installation's cleanup; nothing was registered.
  EXPECT_EQ(test::FileExists(installed + L"\\tmp\\7z.dll"), kFailure >= 2);
  EXPECT_EQ(test::FileExists(installed + L"\\tmp\\InstallationFiles.7z"), kFailure == 3);
  EXPECT_FALSE(test::FileExists(installed + L"\\uninstall.dat"));
  // Everything else the run did is taken back: none of the client's files
  // stays, and the folder it made goes when the temporary files do not hold it.
  for (const auto& [name, bytes] : test::ReadTree(installed))
    EXPECT_EQ(name.rfind(L"tmp\\", 0), 0u) << "left behind: " << testing::PrintToString(name);
  EXPECT_EQ(test::FolderExists(installed), kFailure >= 2);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zembra加速器",
                          0, KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  if (key)
    RegCloseKey(key);
  test::RemoveInstallationTraces();
}

}  // namespace
}  // namespace zmbr
