// Each step of the installation's plan fails in turn, over an installation
// that is there, and a run is killed in the middle of its registration. The
// installer used is built with the step-fault seam (ZMBR_STEP_FAULTS), which
// the shipped installer does not contain: a copy of it gets a resource that
// names the step and what happens there, so nothing the run is given from
// outside (its environment, its command line) can make it fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "engine/InstallRollback.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

constexpr wchar_t kCustomFolder[] = L"C:\\Games\\zmbr";
constexpr wchar_t kOldKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZMBRAcc";

// A copy of the seam's installer whose resource "ZMBR_STEP_FAULT" says
// `action` ("fail" or "kill") at `step`.
std::wstring InstallerWithFault(const test::TempFolder& folder,
                                const std::string& action,
                                const std::string& step) {
  const std::wstring copy = folder / L"ZMBRClientInstaller.exe";
  if (!CopyFileW(InstallerPath(L"step-faults").c_str(), copy.c_str(), FALSE))
    return {};
  std::string instruction = action + "\t" + step;
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  if (update == nullptr)
    return {};
  const bool added = UpdateResourceW(update, MAKEINTRESOURCEW(10), L"ZMBR_STEP_FAULT",
                                     MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), instruction.data(),
                                     static_cast<DWORD>(instruction.size())) != FALSE;
  return EndUpdateResourceW(update, !added) && added ? copy : std::wstring();
}

bool DeleteMachineValue(const std::wstring& key, const wchar_t* value) {
  ScopedRegistryKey opened;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                       opened.Receive()) == ERROR_SUCCESS &&
         RegDeleteValueW(opened.Get(), value) == ERROR_SUCCESS;
}

class StepFaults : public InstallationTest {
 protected:
  StepFaults() : InstallationTest({kDefaultFolder, kCustomFolder}) {}

  // Version 1, installed by the installer itself, with the Run value. The
  // runs after it find it by its uninstall entry, as a deployment upgrades.
  static void InstallVersionOne(const std::wstring& folder) {
    const InstallerRun run =
        RunInstaller(InstallerPath(), L"/s -autoboot=1 \"-path=" + folder + L"\"");
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.exit_code, 0u) << "version 1 did not install";
  }

  // What each registry and link step replaces differs from what it writes,
  // so that putting back the same thing cannot pass for taking back: the
  // old key of earlier releases, another Run value, older values in the
  // uninstall entry and the executable-path key, a file of the user's in
  // the start-menu folder and other bytes in the desktop link.
  static void ChangeWhatTheStepsReplace() {
    ASSERT_TRUE(WriteMachineString(kOldKey, L"DisplayName", L"Zembra加速器 (old)"));
    ASSERT_TRUE(WriteMachineString(kRunKey, kRunValue, L"\"C:\\elsewhere\\talvin.exe\""));
    ASSERT_TRUE(WriteMachineString(kUninstallKey, L"DisplayVersion", L"7.19.0.0"));
    ASSERT_TRUE(DeleteMachineValue(kUninstallKey, L"InstallDate"));
    ASSERT_TRUE(WriteMachineString(kExePathKey, L"path", L"C:\\elsewhere\\talvin.exe"));
    ASSERT_TRUE(test::WriteFileBytes(StartMenuFolder() + L"\\readme.txt", "the user's"));
    ASSERT_TRUE(test::WriteFileBytes(DesktopLink(), "an earlier link"));
  }

  // Runs the seam's installer with `arguments`, killed once the uninstall
  // entry is written and before the links are.
  static void KillInTheRegistration(const test::TempFolder& work, const std::wstring& arguments) {
    const std::wstring killed = InstallerWithFault(work, "kill", "start-menu shortcuts");
    ASSERT_FALSE(killed.empty()) << "the fault cannot be built in: " << GetLastError();
    const InstallerRun half = RunInstaller(killed, arguments);
    ASSERT_TRUE(half.ended);
    ASSERT_EQ(half.exit_code, 0xDEADu) << "not killed where it should have been";
  }
};

struct StepCase {
  const char* name;
  const char* step;
  int exit_code;
  // The temporary files that stay: a failure has always kept them.
  std::set<std::wstring> temporary_files;
};

void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.name;
}

class StepFailure : public StepFaults, public testing::WithParamInterface<StepCase> {};

// The seam fails the step once it has done its work, so that its own undo
// is needed too. A step that stops the run on failure ends it with its
// code; one whose failure the run passes over is stopped as a cancel stops
// a run (8).
TEST_P(StepFailure, LeavesEverythingAsItWas) {
  const StepCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne(kCustomFolder));
  ASSERT_NO_FATAL_FAILURE(ChangeWhatTheStepsReplace());
  const Snapshot before = TakeSnapshot({kCustomFolder});

  test::TempFolder work;
  const std::wstring installer = InstallerWithFault(work, "fail", c.step);
  ASSERT_FALSE(installer.empty()) << "the fault cannot be built in: " << GetLastError();
  const std::wstring log = work / L"fault.log";
  const InstallerRun run = RunInstaller(installer, L"/s -log=" + log);
  ASSERT_TRUE(run.ended) << "the installer hangs";
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(static_cast<int>(run.exit_code), c.exit_code) << text;
  EXPECT_THAT(text, testing::HasSubstr(std::string(c.step) + ": "));

  std::set<std::string> expected;
  for (const std::wstring& file : c.temporary_files)
    expected.insert("new: [" + WideToUtf8(kCustomFolder) + "]tmp\\" + WideToUtf8(file));
  const std::vector<std::string> differences = Differences(before, TakeSnapshot({kCustomFolder}));
  EXPECT_EQ(std::set<std::string>(differences.begin(), differences.end()), expected) << text;
}

const std::set<std::wstring> kNoFiles;
const std::set<std::wstring> kLibrary{L"7z.dll"};
const std::set<std::wstring> kBothFiles{L"7z.dll", L"InstallationFiles.7z"};

INSTANTIATE_TEST_SUITE_P(
    Steps,
    StepFailure,
    testing::Values(
        StepCase{"Creation", "creation of the installation folder", exit_code::kFolderNotCreated,
                 kNoFiles},
        StepCase{"Hold", "holding the installation folder", exit_code::kFolderNotHeld, kNoFiles},
        StepCase{"Protection", "protecting the installation folder", exit_code::kFolderNotCreated,
                 kNoFiles},
        StepCase{"Journal", "starting the rollback journal", exit_code::kFolderNotHeld, kNoFiles},
        StepCase{"Cleanup", "cleanup of stale files", exit_code::kCancelled, kNoFiles},
        StepCase{"Library", "writing the extraction library", exit_code::kLibraryNotWritten,
                 kLibrary},
        StepCase{"Payload", "writing the payload", exit_code::kPayloadNotWritten, kBothFiles},
        StepCase{"Extraction", "extraction", exit_code::kExtractionFailed, kNoFiles},
        StepCase{"EarlierFiles", "removal of the earlier version's files", exit_code::kCancelled,
                 kNoFiles},
        StepCase{"Manifest", "installation manifest", exit_code::kCancelled, kNoFiles},
        StepCase{"OldUninstallKey", "removal of the old uninstall key", exit_code::kCancelled,
                 kNoFiles},
        StepCase{"AutoRun", "autorun value written", exit_code::kCancelled, kNoFiles},
        StepCase{"UninstallData", "uninstall data", exit_code::kCancelled, kNoFiles},
        StepCase{"UninstallRegistration", "uninstall registration", exit_code::kCancelled,
                 kNoFiles},
        StepCase{"StartMenu", "start-menu shortcuts", exit_code::kCancelled, kNoFiles},
        StepCase{"Desktop", "desktop shortcut", exit_code::kCancelled, kNoFiles}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Killed once the uninstall entry is written and before the links are: the
// next run of the same installer takes that run back first and then installs
// whole, as version 1 was installed.
TEST_F(StepFaults, KilledDuringRegistrationThenRunAgainIsComplete) {
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne(kDefaultFolder));
  const Snapshot installed = TakeSnapshot({kDefaultFolder});
  ASSERT_NO_FATAL_FAILURE(ChangeWhatTheStepsReplace());

  test::TempFolder work;
  ASSERT_NO_FATAL_FAILURE(KillInTheRegistration(work, L"/s -autoboot=1"));
  ASSERT_TRUE(test::FileExists(std::wstring(kDefaultFolder) + L"\\" + kRollbackJournal));
  EXPECT_EQ(ReadMachineString(kUninstallKey, L"DisplayVersion").value_or(L""), L"7.20.1104.0")
      << "the registration had not begun";

  const std::wstring log = work / L"again.log";
  const InstallerRun again = RunInstaller(InstallerPath(), L"/s -autoboot=1 -log=" + log);
  ASSERT_TRUE(again.ended);
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(again.exit_code, 0u) << text;
  EXPECT_THAT(text, testing::HasSubstr("an interrupted run is taken back: done"));
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
  // Exactly what version 1's own installation left: what the killed run
  // wrote was taken back (and what was changed before it, by this run's own
  // steps), and nothing of the killed run's journal or backup stays. The
  // links are made anew, as every installation makes them: their bytes may
  // carry the new files' times, so only their content is compared (above).
  std::vector<std::string> differences = Differences(installed, TakeSnapshot({kDefaultFolder}));
  differences.erase(std::remove_if(differences.begin(), differences.end(),
                                   [](const std::string& line) {
                                     return line.rfind("changed: ", 0) == 0 && line.size() > 4 &&
                                            line.compare(line.size() - 4, 4, ".lnk") == 0;
                                   }),
                    differences.end());
  EXPECT_THAT(differences, testing::ElementsAre()) << text;
}

// The same kill, and the next run fails (a damaged payload): it takes the
// killed run back first, its registry values and links too, then its own
// failure. Version 1 stays as it was, with what a failure always keeps.
TEST_F(StepFaults, KilledDuringRegistrationIsTakenBackByAFailingNextRun) {
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne(kCustomFolder));
  ASSERT_NO_FATAL_FAILURE(ChangeWhatTheStepsReplace());
  const Snapshot before = TakeSnapshot({kCustomFolder});

  test::TempFolder work;
  ASSERT_NO_FATAL_FAILURE(KillInTheRegistration(work, L"/s"));
  ASSERT_NE(ReadMachineString(kUninstallKey, L"DisplayVersion").value_or(L""), L"7.19.0.0")
      << "the registration had not begun";

  const std::wstring log = work / L"next.log";
  const InstallerRun next = RunInstaller(InstallerPath(L"damaged"), L"/s -log=" + log);
  ASSERT_TRUE(next.ended);
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(static_cast<int>(next.exit_code), exit_code::kExtractionFailed) << text;
  EXPECT_THAT(text, testing::HasSubstr("an interrupted run is taken back: done"));
  const std::string folder = WideToUtf8(kCustomFolder);
  EXPECT_THAT(Differences(before, TakeSnapshot({kCustomFolder})),
              testing::UnorderedElementsAre("new: [" + folder + "]tmp\\7z.dll",
                                            "new: [" + folder + "]tmp\\InstallationFiles.7z"))
      << text;
}

// The same kill, then the uninstaller: it takes the killed run back, then
// removes version 1. Nothing of either stays.
TEST_F(StepFaults, KilledDuringRegistrationThenUninstalledLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(CreateUninstallRoot());
  const Snapshot before = TakeSnapshot({kDefaultFolder});
  ASSERT_NO_FATAL_FAILURE(InstallVersionOne(kDefaultFolder));
  test::TempFolder work;
  ASSERT_NO_FATAL_FAILURE(KillInTheRegistration(work, L"/s -autoboot=1"));
  UninstallAfterAKilledRun(kDefaultFolder, before);
}

}  // namespace
}  // namespace zmbr::e2e
