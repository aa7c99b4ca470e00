// Silent installations by the real installer under Wine: what a user (or a
// distribution script) gets from "/s" and the other switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

// Exported by user32 (the shell calls it), not declared by the headers.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;

// The sample client's channel files (sample-client/channel): "custom.txt"
// names the spid and no sale_id, so the sale_id comes from "config/config.txt".
constexpr char kSampleSpid[] = "8848";
constexpr char kSampleSaleId[] = "77";

std::wstring RunValueFor(const std::wstring& folder) {
  return L"\"" + folder + L"\\" + kClientExecutable + L"\"";
}

// Waits for the client the installation started, checks that it runs from
// the installed folder, and ends it.
void ExpectClientStartedFromDefaultFolder() {
  std::vector<std::wstring> clients;
  ASSERT_TRUE(test::WaitUntil([&] {
    clients = RunningClientImages();
    return !clients.empty();
  })) << "the client was not started";
  EXPECT_THAT(clients, ElementsAre(std::wstring(kDefaultFolder) + L"\\" + kClientExecutable));
  EndRunningClients();
}

class SilentInstallation : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override { RemoveInstallations(folders_); }

  std::vector<std::wstring> folders_{kDefaultFolder};
  EventListener events_;
};

TEST_F(SilentInstallation, FreshMachineGetsTheWholeInstallationAndBothEvents) {
  ASSERT_FALSE(test::FolderExists(kDefaultFolder));

  const InstallerRun run = RunInstaller(InstallerPath(), L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);

  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
  // AutoBoot is true in the shipped configuration.
  EXPECT_EQ(ReadMachineString(kRunKey, kRunValue).value_or(L"<missing>"),
            RunValueFor(kDefaultFolder));
  EXPECT_EQ(run.children.count(L"cmd.exe"), 0u) << "started the client without being asked to";

  const auto events = events_.Drain();
  ASSERT_THAT(EventNames(events), ElementsAre("install_pac_open_success", "install_success"));
  const Json::Value& opened = events[0];
  const Json::Value& succeeded = events[1];
  EXPECT_EQ(opened["x_source"].asString(), "slience");
  EXPECT_FALSE(opened.isMember("spid")) << "channel identifiers before the installation";
  EXPECT_EQ(succeeded["x_source"].asString(), "slience");
  EXPECT_EQ(succeeded["spid"].asString(), kSampleSpid);
  EXPECT_EQ(succeeded["x_feature"].asString(), kSampleSpid);
  EXPECT_EQ(succeeded["sale_id"].asString(), kSampleSaleId);
  EXPECT_EQ(succeeded["x_page"].asString(), kSampleSaleId);
  EXPECT_EQ(succeeded["cookie_id"], opened["cookie_id"]) << "one visitor per run";
}

struct SwitchCase {
  const char* name;
  std::wstring arguments;
  std::wstring folder;
  bool run_value_before;
  bool run_value_after;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << c.name;
}

class SilentSwitches : public SilentInstallation, public testing::WithParamInterface<SwitchCase> {
 protected:
  void SetUp() override {
    folders_.push_back(GetParam().folder);
    SilentInstallation::SetUp();
  }
};

TEST_P(SilentSwitches, InstallAsTheSwitchesSay) {
  const SwitchCase& c = GetParam();
  if (c.folder.rfind(kSecondDriveRoot, 0) == 0) {
    ASSERT_TRUE(test::FolderExists(kSecondDriveRoot)) << "drive S: is missing: run through ctest";
  }
  if (c.run_value_before) {
    ASSERT_TRUE(WriteMachineString(kRunKey, kRunValue, L"\"C:\\old\\talvin.exe\""));
  }

  const InstallerRun run = RunInstaller(InstallerPath(), c.arguments);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);

  ExpectCompleteInstallation(c.folder, ZMBR_E2E_PAYLOAD_DIR);
  if (c.folder != kDefaultFolder) {
    EXPECT_FALSE(test::FolderExists(kDefaultFolder)) << "installed into the default folder too";
  }
  const auto run_value = ReadMachineString(kRunKey, kRunValue);
  if (c.run_value_after) {
    EXPECT_EQ(run_value.value_or(L"<missing>"), RunValueFor(c.folder));
  } else {
    EXPECT_FALSE(run_value.has_value()) << WideToUtf8(run_value.value_or(L""));
  }
  EXPECT_THAT(EventNames(events_.Drain()),
              ElementsAre("install_pac_open_success", "install_success"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SilentSwitches,
    testing::Values(SwitchCase{"PathOnSecondDrive", L"/s -path=S:\\Zembra加速器",
                               L"S:\\Zembra加速器", false, true},
                    SwitchCase{"PathInNextArgument", L"/verysilent /path \"C:\\Zembra 游戏加速\"",
                               L"C:\\Zembra 游戏加速", false, true},
                    SwitchCase{"AutoBootOffRemovesRunValue", L"-silent=true -autoboot=0",
                               kDefaultFolder, true, false}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// The client runs as the user of the desktop shell, as every later start of
// it does. Wine starts no shell: without one the installer's own token is
// taken and the log says so; with a window of this test made the shell, the
// shell's token (this test's, which Wine does not tell apart) is taken.
TEST_F(SilentInstallation, StartsTheInstalledClientWhenAskedAsTheShellsUser) {
  const bool had_shell = GetShellWindow() != nullptr;
  for (const bool with_shell : {false, true}) {
    SCOPED_TRACE(with_shell ? "with a shell" : "without a shell");
    HWND own_shell = nullptr;
    if (with_shell && !had_shell) {
      own_shell = CreateWindowExW(0, L"STATIC", L"shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
      ASSERT_TRUE(SetShellWindow(own_shell));
    } else if (!with_shell && had_shell) {
      continue;  // a session with a shell cannot be shown without one
    }
    test::TempFolder logs;
    const std::wstring log = logs / L"install.log";
    const InstallerRun run =
        RunInstaller(InstallerPath(), L"/s -start_after_silent_inst=true -log=" + log);
    if (own_shell)
      DestroyWindow(own_shell);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, 0u);
    ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
    // Through the command interpreter, as the client expects to be started.
    EXPECT_EQ(run.children.count(L"cmd.exe"), 1u);
    EXPECT_THAT(test::ReadFileBytes(log),
                testing::HasSubstr(with_shell ? "the client starts as the desktop shell's user"
                                              : "the client starts as the installer's user: no "
                                                "desktop shell's token (error 1168)"));

    ExpectClientStartedFromDefaultFolder();
  }
}

// The installer runs elevated from a download folder, which is also its
// current directory: a "cmd.exe" planted beside it must not be the command
// interpreter that starts the client.
TEST_F(SilentInstallation, StartsTheClientWithTheSystemInterpreterNotOnePlantedBesideIt) {
  test::TempFolder downloads;
  const std::wstring installer = downloads / L"ZMBRClientInstaller.exe";
  ASSERT_TRUE(CopyFileW(InstallerPath().c_str(), installer.c_str(), FALSE));
  // The planted program opens a window of its own and starts no client.
  ASSERT_TRUE(CopyFileW((test::ProgramFolder() + L"NetRepair.exe").c_str(),
                        (downloads / L"cmd.exe").c_str(), FALSE));
  // Should the planted program run after all, it must not outlive the test.
  struct EndPlantedProgram {
    ~EndPlantedProgram() {
      while (HWND window = FindWindowW(nullptr, L"网络修复工具")) {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process)
          break;
        TerminateProcess(process.Get(), 0);
        WaitForSingleObject(process.Get(), 10000);
      }
    }
  } end_planted_program;
  const InstallerRun run = RunInstaller(installer, L"/s -start_after_silent_inst=true");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);

  ExpectClientStartedFromDefaultFolder();
}

TEST_F(SilentInstallation, WithoutTheClientInThePayloadStartsNothingAndStillCompletes) {
  const InstallerRun run =
      RunInstaller(InstallerPath(L"no-client"), L"/s -start_after_silent_inst=true");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);

  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_NO_CLIENT_PAYLOAD_DIR);
  EXPECT_FALSE(test::FileExists(std::wstring(kDefaultFolder) + L"\\" + kClientExecutable));
  EXPECT_EQ(run.children.count(L"cmd.exe"), 0u) << "started the command interpreter";
  EXPECT_TRUE(RunningClientImages().empty());
  EXPECT_THAT(EventNames(events_.Drain()),
              ElementsAre("install_pac_open_success", "install_success"));
}

// An installation over an earlier one that left stale files, temporary files
// and links behind (or that the user added to).
TEST_F(SilentInstallation, ReinstallationReplacesStaleFilesAndLinks) {
  const std::wstring folder = kDefaultFolder;
  ASSERT_EQ(RunInstaller(InstallerPath(), L"/s").exit_code, 0u);
  ExpectCompleteInstallation(folder, ZMBR_E2E_PAYLOAD_DIR);

  const std::string stale = "stale bytes of an earlier installation";
  for (const wchar_t* name :
       {L"tmp\\7z.dll", L"tmp\\InstallationFiles.7z", L"pic\\large\\old.png", L"config\\config.txt",
        L"file_info.json", L"talvin.exe", L"keep-me.txt"}) {
    ASSERT_TRUE(test::WriteFileBytes(folder + L"\\" + name, stale)) << WideToUtf8(name);
  }
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\tmp\\old").c_str(), nullptr));
  ASSERT_TRUE(test::WriteFileBytes(folder + L"\\tmp\\old\\part.bin", stale));
  ASSERT_TRUE(test::WriteFileBytes(StartMenuFolder() + L"\\旧版本.lnk", stale));
  ASSERT_TRUE(test::WriteFileBytes(StartMenuFolder() + L"\\说明.txt", stale));

  const InstallerRun run = RunInstaller(InstallerPath(), L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);

  // Everything listed as stale or in the payload is as the payload has it;
  // a file that is neither is the user's and stays.
  ExpectCompleteInstallation(folder, ZMBR_E2E_PAYLOAD_DIR, {L"keep-me.txt"});
  EXPECT_TRUE(test::ReadFileBytes(folder + L"\\keep-me.txt") == stale);
}

}  // namespace
}  // namespace zmbr::e2e
