// The worker in this process, with the installer's real payload resources,
// posting to a real window.
#include "engine/InstallationWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "engine/InstallCancellation.h"
#include "engine/SystemRegistration.h"

#include "tests/support/EngineTestSupport.h"
#include "tests/support/WorkerTestSupport.h"
#include "common/TextConversion.h"
#include "tests/support/TestSupport.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

using test::WorkerMessage;

class InstallationWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    test::RemoveInstallationTraces();
    settings_.installation_path = folder_ / L"zmbr";
  }
  void TearDown() override { test::RemoveInstallationTraces(); }

  // The worker on the window road, as the window starts it.
  InstallOutcome Run() {
    return StartInstallationThread(window_.handle(), /*wait=*/true, settings_, services_);
  }

  test::TempFolder folder_;
  test::WorkerMessageWindow window_;
  // The built-in defaults, not silent; each test changes its own copy.
  InstallationSettings settings_ = InstallationConfigure().Snapshot();
  InstallationServices services_ = test::ReportingServices();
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

TEST_F(InstallationWorkerTest, JoinedRunPostsTheWholeSequence) {
  Run();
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
  StartInstallationThread(window_.handle(), /*wait=*/false, settings_, services_);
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
  settings_.installation_path = file + L"\\zmbr";
  test::DebugOutputCapture capture;
  Run();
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

std::optional<std::wstring> ReadAutoRunValue() {
  ScopedRegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                    key.Receive()) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t data[512] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  if (RegQueryValueExW(key.Get(), kAutoRunValueName, nullptr, nullptr,
                       reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

bool MachineKeyExists(const std::wstring& key) {
  ScopedRegistryKey opened;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                       opened.Receive()) == ERROR_SUCCESS;
}

// On the window road the worker leaves the auto-start entry to the
// completion page, also when one exists and the configuration says off.
// The old "ZMBRAcc" uninstall key goes whatever the configured key is called.
TEST_F(InstallationWorkerTest, InteractiveRunKeepsTheAutoRunValueAndRemovesTheOldKey) {
  settings_.auto_boot = false;
  ASSERT_TRUE(SetAutoRun(true, L"C:\\old"));
  const std::wstring old_key = std::wstring(kUninstallKeyRoot) + kLegacyUninstallKeyName;
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, old_key.c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, &created, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(created);
  ASSERT_NE(settings_.reg_sub_key_uninstall, kLegacyUninstallKeyName);

  EXPECT_EQ(Run(), InstallOutcome::kCompleted);
  EXPECT_EQ(ReadAutoRunValue().value_or(L"<missing>"), L"\"C:\\old\\talvin.exe\"");
  EXPECT_FALSE(MachineKeyExists(old_key));
}

// A client's file that another process still holds for a moment after the
// client was ended: the extraction waits for it instead of failing.
TEST_F(InstallationWorkerTest, AFileHeldForAMomentIsWaitedFor) {
  const std::wstring installed = folder_ / L"zmbr";
  const std::wstring held_file = installed + L"\\NetRepair.exe";
  ASSERT_TRUE(CreateDirectoryW(installed.c_str(), nullptr));
  ASSERT_TRUE(test::WriteFileBytes(held_file, "the old tool"));
  // The earlier installation's tool: the installer takes only a folder of its
  // own that holds files.
  ASSERT_TRUE(test::MakeEarlierInstallation(installed, settings_.reg_sub_key_uninstall));
  std::thread holder([&] {
    ScopedHandle held(
        CreateFileW(held_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(held);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const InstallOutcome outcome = Run();
  holder.join();
  EXPECT_EQ(outcome, InstallOutcome::kCompleted);
  window_.Drain();
  ASSERT_FALSE(window_.messages().empty());
  EXPECT_EQ(window_.messages().back().message, WM_INSTALL_COMPLETE);
  EXPECT_NE(test::ReadFileBytes(held_file), "the old tool");
}

bool UninstallEntryHasValue(const wchar_t* name) {
  ScopedRegistryKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                       (std::wstring(kUninstallKeyRoot) + kProductDisplayName).c_str(), 0,
                       KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Receive()) == ERROR_SUCCESS &&
         RegQueryValueExW(key.Get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// A cancel while the extraction runs (held here at a file that another
// process keeps open): the run stops, posts nothing more, registers nothing,
// and takes back every change it made, in an installation from before the
// manifest as in one with its manifest: the files it replaced return, the
// ones it added go. (The installer takes no folder with files that is no
// installation of its own, so both hold an earlier one.)
TEST_F(InstallationWorkerTest, ACancelledRunTakesBackWhatItAdded) {
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade ? "upgrade" : "installation from before the manifest");
    const std::wstring installed = folder_ / (upgrade ? L"upgrade" : L"earlier");
    settings_.installation_path = installed;
    ASSERT_TRUE(CreateDirectoryW(installed.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((installed + L"\\notes").c_str(), nullptr));
    for (const auto& [name, bytes] : std::map<std::wstring, std::string>{
             {L"NetRepair.exe", "the user's own file"}, {L"notes\\mine.txt", "notes"}})
      ASSERT_TRUE(test::WriteFileBytes(installed + L"\\" + name, bytes));
    ASSERT_TRUE(test::MakeEarlierInstallation(installed, settings_.reg_sub_key_uninstall,
                                              /*manifest=*/upgrade));
    const std::map<std::wstring, std::string> before = test::ReadTree(installed);
    ScopedHandle held(CreateFileW((installed + L"\\NetRepair.exe").c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    InstallOutcome outcome = InstallOutcome::kCompleted;
    InstallCancellation cancellation;
    InstallationServices services = services_;
    services.cancellation = &cancellation;
    std::thread worker = LaunchInstallationThread(window_.handle(), settings_, services, &outcome);
    const std::string archive = test::ReadFileBytes(ZMBR_PAYLOAD_ARCHIVE_FILE);
    const bool extracting = test::WaitUntil([&] {
      return test::ReadFileBytes(installed + L"\\tmp\\InstallationFiles.7z").size() ==
             archive.size();
    });
    cancellation.Request();
    worker.join();
    held.Reset();
    ASSERT_TRUE(extracting) << "the payload was never written";

    EXPECT_EQ(outcome, InstallOutcome::kCancelled);
    EXPECT_EQ(test::ReadTree(installed), before);
    EXPECT_FALSE(test::FolderExists(installed + L"\\tmp"));
    EXPECT_FALSE(UninstallEntryHasValue(L"UninstallString"));
    window_.Drain();
    for (const auto& message : window_.messages()) {
      EXPECT_EQ(message.message, WM_INSTALL_PROGRESS) << "posted an ending after the cancel";
      EXPECT_LE(message.progress, 93);
    }
  }
}

}  // namespace
}  // namespace zmbr
