// The installer as a deployment tool runs it: folders that must never receive
// an installation, the exit code and the log of a run, and the silent road
// chosen by the configuration alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;

// Files of whatever lives at the root of drive C:, named like the entries of
// the cleanup list, and a client file, which an installation there would
// delete or replace.
const std::pair<const wchar_t*, const char*> kPlanted[] = {
    {L"C:\\tmp\\keep.txt", "keep"},
    {L"C:\\pic\\large\\keep.png", "keep"},
    {L"C:\\config\\config.txt", "keep"},
    {L"C:\\talvin.exe", "somebody else's program"},
};

// Makes a folder the current one for a while: a started installer inherits it.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::wstring& folder) {
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    previous_ = previous;
    SetCurrentDirectoryW(folder.c_str());
  }
  ~CurrentFolder() { SetCurrentDirectoryW(previous_.c_str()); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::wstring previous_;
};

class Deployment : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override {
    RemoveInstallations(folders_);
    for (const wchar_t* folder : {L"C:\\tmp", L"C:\\pic", L"C:\\config"})
      test::ForceRemoveTree(folder);
    DeleteFileW(L"C:\\talvin.exe");
  }

  std::vector<std::wstring> folders_{kDefaultFolder};
  EventListener events_;
};

struct RefusedCase {
  const char* name;
  std::wstring arguments;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.name;
}

class RefusedFolder : public Deployment, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFolder, EndsWithItsCodeAndTouchesNothing) {
  for (const auto& [path, bytes] : kPlanted) {
    ASSERT_FALSE(test::FileExists(path)) << "the test machine already has " << WideToUtf8(path);
    ASSERT_TRUE(test::WriteFileAndFolders(path, bytes));
  }
  test::TempFolder work;
  test::TempFolder logs;
  const std::wstring log = logs / L"refused.log";
  const InstallerRun run = [&] {
    // A relative folder would be taken from the current folder.
    const CurrentFolder here(work.path());
    return RunInstaller(InstallerPath(), GetParam().arguments + L" -log=" + log);
  }();
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kFolderRefused);

  for (const auto& [path, bytes] : kPlanted)
    EXPECT_EQ(test::ReadFileBytes(path), bytes) << WideToUtf8(path);
  EXPECT_FALSE(test::FileExists(L"C:\\uninstall.dat"));
  EXPECT_TRUE(test::ReadTree(work.path()).empty()) << "wrote into the current folder";
  EXPECT_FALSE(test::FolderExists(work / L"zmbr"));
  ExpectNothingRegistered();
  EXPECT_THAT(EventNames(events_.Drain()), ElementsAre("install_pac_open_success"));
  const std::string text = test::ReadFileBytes(log);
  EXPECT_NE(text.find("installation folder refused"), std::string::npos) << text;
  EXPECT_EQ(text.find("cleanup"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RefusedFolder,
    testing::Values(RefusedCase{"DriveRoot", L"/s -path=C:\\"},
                    RefusedCase{"DriveAlone", L"/s -path=C:"},
                    RefusedCase{"DriveRootByTheNextArgument", L"/verysilent /path C:\\zmbr\\.."},
                    RefusedCase{"RelativeFolder", L"/s -path=zmbr"},
                    RefusedCase{"InsideWindows", L"/s -path=C:\\windows\\zmbr"},
                    RefusedCase{"ProgramFilesItself", L"/s \"-path=C:\\Program Files\""},
                    RefusedCase{"AUserProfile", L"/s -path=C:\\users\\Public"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A successful run's log: the settings in effect after the switches, each
// step, the exit code; UTF-8 throughout.
TEST_F(Deployment, LogOfASuccessfulRun) {
  test::TempFolder logs;
  const std::wstring log = logs / L"部署.log";
  const InstallerRun run = RunInstaller(InstallerPath(), L"/s -autoboot=0 /log " + log);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kCompleted);
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);

  const std::string text = test::ReadFileBytes(log);
  std::size_t at = 0;
  for (const char* line :
       {"installer started", "version: 7.20.1104.0", "silent installation",
        "installation folder: C:\\Program Files (x86)\\zmbr", "silent: true, autoboot: false",
        "shortcut name: Zembra\xE5\x8A\xA0\xE9\x80\x9F\xE5\x99\xA8", "cleanup of stale files: done",
        "creation of the installation folder: done", "writing the extraction library: done",
        "writing the payload: done", "extraction: done", "autorun value removed: done",
        "uninstall registration: done", "desktop shortcut: done", "installation ended: completed",
        "exit code: 0"}) {
    const std::size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (found != std::string::npos)
      at = found;
  }
  EXPECT_THAT(EventNames(events_.Drain()),
              ElementsAre("install_pac_open_success", "install_success"));
}

// Without any switch, the configuration's "Silent" alone chooses the silent
// road: no window, the whole installation, exit code 0.
TEST_F(Deployment, SilentRoadChosenByTheConfigurationAlone) {
  const InstallerRun run = RunInstaller(InstallerPath(L"silent-configuration"), L"", 120s);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kCompleted);
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
  const auto events = events_.Drain();
  ASSERT_THAT(EventNames(events), ElementsAre("install_pac_open_success", "install_success"));
  EXPECT_EQ(events[0]["x_source"].asString(), "slience");
  EXPECT_EQ(events[1]["x_source"].asString(), "slience");
}

}  // namespace
}  // namespace zmbr::e2e
