// Upgrades that fail, from version 1 installed by the installer itself: each
// ends with its documented exit code and leaves version 1 byte for byte, both
// registry views, the Run value and the links exactly as they were. What the
// failure adds is what a failure has always kept: the temporary files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

using namespace std::chrono_literals;
using testing::UnorderedElementsAre;

constexpr wchar_t kCustomFolder[] = L"C:\\Games\\zmbr";
constexpr wchar_t kFullDriveFolder[] = L"T:\\zmbr";

class FailedUpgrade : public InstallationTest {
 protected:
  FailedUpgrade() : InstallationTest({kDefaultFolder, kCustomFolder, kFullDriveFolder}) {}

  // Version 1 with the Run value, so that its keeping is seen too.
  void InstallVersionOne(const std::wstring& folder) {
    const InstallerRun run = RunInstaller(InstallerPath(), L"/s -autoboot=1 -path=" + folder);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.exit_code, 0u) << "version 1 did not install";
    ASSERT_TRUE(ReadMachineString(kRunKey, kRunValue).has_value());
  }

  // The two temporary files in "tmp", and nothing else.
  static auto OnlyTheTemporaryFiles(const std::wstring& folder) {
    return UnorderedElementsAre("new: [" + WideToUtf8(folder) + "]tmp\\7z.dll",
                                "new: [" + WideToUtf8(folder) + "]tmp\\InstallationFiles.7z");
  }

  // Starts the large payload's installer over version 1 and kills it in the
  // middle of its extraction: once one of its extra files is there, the run
  // has changed the folder and has not ended.
  static void KillAnUpgradeDuringItsExtraction() {
    test::ChildProcess killed = test::ChildProcess::Start(InstallerPath(L"large"), L"/s");
    ASSERT_TRUE(killed.started());
    const bool extracting = test::WaitUntil(
        [] { return test::FileExists(std::wstring(kCustomFolder) + L"\\filler\\block-00.bin"); },
        120s);
    killed.Kill();
    ASSERT_TRUE(extracting) << "the extraction was never seen under way";
  }
};

struct FailureCase {
  const char* name;
  std::wstring folder;
  std::wstring variant;
  int exit_code;
  std::string log_line;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class UpgradeFailure : public FailedUpgrade, public testing::WithParamInterface<FailureCase> {};

// Without a folder on the command line, as a deployment tool upgrades: the
// earlier installation's folder is the one.
TEST_P(UpgradeFailure, LeavesVersionOneAsItWas) {
  const FailureCase& c = GetParam();
  if (c.folder == kFullDriveFolder) {
    ASSERT_TRUE(test::FolderExists(L"T:\\")) << "drive T: is missing: run through ctest";
  }
  InstallVersionOne(c.folder);
  const Snapshot before = TakeSnapshot({c.folder});

  test::TempFolder logs;
  const std::wstring log = logs / L"upgrade.log";
  const InstallerRun run = RunInstaller(InstallerPath(c.variant), L"/s -log=" + log);
  ASSERT_TRUE(run.ended) << "the installer hangs";
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(static_cast<int>(run.exit_code), c.exit_code) << text;
  EXPECT_THAT(text, testing::HasSubstr(c.log_line));
  EXPECT_THAT(text, testing::HasSubstr("rollback: "));
  EXPECT_THAT(Differences(before, TakeSnapshot({c.folder})), OnlyTheTemporaryFiles(c.folder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    UpgradeFailure,
    testing::Values(
        // The payload opens, and its first files fail their checks.
        FailureCase{"DamagedPayload", kCustomFolder, L"damaged", exit_code::kExtractionFailed,
                    "extraction: failed (error "},
        // Most of the next version's files are written before its data fails.
        FailureCase{"PayloadThatFailsLate", kCustomFolder, L"damaged-late",
                    exit_code::kExtractionFailed, "extraction: failed (error "},
        // The drive fills up in the middle of the extraction; taking back
        // needs no room, it only renames.
        FailureCase{"DriveFullDuringExtraction", kFullDriveFolder, L"large", exit_code::kDiskFull,
                    "extraction: failed (error 112)"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// An upgrade killed in the middle of its extraction leaves its journal; the
// next installer takes that run back before its own work. Its own run fails
// (a damaged payload) and is taken back too: version 1 is what stays.
TEST_F(FailedUpgrade, KilledDuringExtractionIsTakenBackByTheNextRun) {
  InstallVersionOne(kCustomFolder);
  const Snapshot before = TakeSnapshot({kCustomFolder});
  ASSERT_NO_FATAL_FAILURE(KillAnUpgradeDuringItsExtraction());
  ASSERT_FALSE(Differences(before, TakeSnapshot({kCustomFolder})).empty());

  test::TempFolder logs;
  const std::wstring log = logs / L"next.log";
  const InstallerRun next = RunInstaller(InstallerPath(L"damaged"), L"/s -log=" + log);
  ASSERT_TRUE(next.ended);
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(static_cast<int>(next.exit_code), exit_code::kExtractionFailed) << text;
  EXPECT_THAT(text, testing::HasSubstr("an interrupted run is taken back: done"));
  EXPECT_THAT(Differences(before, TakeSnapshot({kCustomFolder})),
              OnlyTheTemporaryFiles(kCustomFolder));
}

// The window's road: a user starts the next version over version 1 (the
// window proposes its folder and asks before installing over it), and the
// installation is cancelled in the middle of its extraction: an "end task"
// closes the window, whose question is answered with OK. Each step is a key
// or a message from outside, as another program would send it. Version 1,
// the registry views, the Run value and the links stay exactly as they were.
TEST_F(FailedUpgrade, CancelledFromTheWindowDuringExtractionLeavesVersionOneAsItWas) {
  InstallVersionOne(kCustomFolder);
  const Snapshot before = TakeSnapshot({kCustomFolder});

  test::ChildProcess installer = test::ChildProcess::Start(InstallerPath(L"large"), L"");
  ASSERT_TRUE(installer.started());
  KillOnExit kill{installer};
  const HWND window = test::WaitForProcessWindow(installer.id(), kInstallerWindowTitle);
  ASSERT_NE(window, nullptr) << "no installer window";
  ASSERT_EQ(WaitForInputIdle(installer.handle(), 60000), 0u);
  const auto wait_for_box = [&] {
    return test::WaitForProcessWindow(installer.id(), L"qpmessagebox", L"SOUIHOST", 60s);
  };
  PressEnter(window);
  const HWND install_over = wait_for_box();
  ASSERT_NE(install_over, nullptr) << "no question before installing over version 1";
  PressEnter(install_over);
  ASSERT_TRUE(test::WaitUntil(
      [] { return test::FileExists(std::wstring(kCustomFolder) + L"\\filler\\block-00.bin"); },
      120s))
      << "the extraction was never seen under way";
  {
    // The extraction waits where it is while the question is asked and
    // answered: a user may take any time to answer, and a slow machine takes
    // longer to show the box than to extract the rest.
    test::SuspendedProcess extraction(installer.id(), GetWindowThreadProcessId(window, nullptr));
    ASSERT_TRUE(extraction.ok());
    ASSERT_FALSE(test::FileExists(std::wstring(kCustomFolder) + L"\\filler\\block-11.bin"))
        << "the extraction ended before it could be cancelled";
    // Whatever the window waits for, it does not wait 5 s without a reason:
    // then a held thread keeps a lock that it needs, and the threads breathe.
    const auto until = [&](const std::function<bool()>& done) {
      for (int breaths = 0; breaths < 12; ++breaths) {
        if (test::WaitUntil(done, 5s))
          return true;
        extraction.Breathe();
      }
      return false;
    };
    PostMessageW(window, WM_CLOSE, 0, 0);
    HWND cancel = nullptr;
    ASSERT_TRUE(until([&] {
      const std::vector<HWND> boxes =
          test::FindProcessWindows(installer.id(), L"qpmessagebox", L"SOUIHOST");
      cancel = boxes.empty() ? nullptr : boxes.front();
      return cancel != nullptr;
    })) << "no question before cancelling";
    PressEnter(cancel);
    // Once OK has asked the worker to stop, the window waits for it and
    // handles no more messages: then the extraction may go on. The box goes
    // first: a window busy drawing on a slow machine (one emulated processor)
    // also missed a short time limit while its box was still up, and the
    // extraction, let go too early, ended before OK was taken.
    ASSERT_TRUE(until([&] {
      if (IsWindowVisible(cancel)) {
        return false;
      }
      DWORD_PTR result = 0;
      return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result) == 0;
    })) << "the window never began to wait for the cancelled installation";
  }
  DWORD exit_code = 0;
  ASSERT_TRUE(installer.WaitForExit(exit_code, 120s)) << "the cancelled installer did not end";
  EXPECT_EQ(exit_code, 1u);
  EXPECT_THAT(Differences(before, TakeSnapshot({kCustomFolder})), testing::ElementsAre());
}

// The uninstaller finds the killed run's journal too: it takes that run back
// first, then removes version 1 as it would have. Nothing of either version
// stays: the folder, both registry views and the links are as before
// version 1.
TEST_F(FailedUpgrade, KilledDuringExtractionThenUninstalledLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(CreateUninstallRoot());
  const Snapshot before = TakeSnapshot({kCustomFolder});
  InstallVersionOne(kCustomFolder);
  ASSERT_NO_FATAL_FAILURE(KillAnUpgradeDuringItsExtraction());
  UninstallAfterAKilledRun(kCustomFolder, before);
}

}  // namespace
}  // namespace zmbr::e2e
