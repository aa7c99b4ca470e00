// The installer as a deployment tool runs it: folders that must never receive
// an installation, the exit code and the log of a run, and the silent road
// chosen by the configuration alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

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
                    RefusedCase{"AUserProfile", L"/s -path=C:\\users\\Public"},
                    // Folders that the shell gives users and programs to share
                    // (the public Documents: Wine links the user's own to the
                    // Unix home folder, which no test may write into).
                    RefusedCase{"PublicDocuments", L"/s -path=C:\\users\\Public\\Documents"},
                    RefusedCase{"ProgramDataMicrosoft", L"/s -path=C:\\ProgramData\\Microsoft"},
                    RefusedCase{"CommonFiles", L"/s \"-path=C:\\Program Files\\Common Files\""},
                    RefusedCase{"PublicDesktop", L"/s -path=C:\\users\\Public\\Desktop"},
                    RefusedCase{"InsideCommonFiles",
                                L"/s \"-path=C:\\Program Files (x86)\\Common Files\\zmbr\""}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// An earlier installation whose registered folder the rules refuse (the
// client is there): the silent run refuses it (2) instead of installing into
// the default folder, which would leave the client in two places.
TEST_F(Deployment, AnEarlierInstallationInARefusedFolderIsRefused) {
  for (const std::wstring folder : {L"C:\\users\\Public", L"C:\\users\\Public\\Documents",
                                    L"C:\\ProgramData\\Microsoft\\zmbr"}) {
    SCOPED_TRACE(WideToUtf8(folder));
    const std::wstring client = folder + L"\\" + kClientExecutable;
    ASSERT_TRUE(test::WriteFileAndFolders(client, "the earlier client"));
    ASSERT_TRUE(WriteMachineString(kUninstallKey, L"InstallLocation", folder + L"\\"));
    test::TempFolder logs;
    const std::wstring log = logs / L"refused.log";
    const InstallerRun run = RunInstaller(InstallerPath(), L"/s -log=" + log);
    DeleteFileW(client.c_str());
    ASSERT_TRUE(run.ended);
    const std::string text = test::ReadFileBytes(log);
    EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kFolderRefused) << text;
    EXPECT_THAT(text, testing::HasSubstr("earlier installation found in a refused folder"));
    EXPECT_FALSE(test::FolderExists(kDefaultFolder)) << "installed elsewhere instead";
    EXPECT_THAT(EventNames(events_.Drain()), ElementsAre("install_pac_open_success"));
  }
  RemoveDirectoryW(L"C:\\ProgramData\\Microsoft\\zmbr");
}

// An earlier installation's entry that names a network folder is not
// followed on the silent road: only the command line may name one there. Wine
// serves \\server\share from the prefix's dosdevices\unc\server\share.
TEST_F(Deployment, NetworkFolderOfAnEarlierInstallationIsRefused) {
  std::wstring prefix = _wgetenv(L"WINEPREFIX") ? _wgetenv(L"WINEPREFIX") : L"";
  ASSERT_FALSE(prefix.empty()) << "no Wine prefix named";
  for (wchar_t& c : prefix)
    c = c == L'/' ? L'\\' : c;
  const std::wstring server = L"Z:" + prefix + L"\\dosdevices\\unc\\zmbrserver";
  const std::wstring network = L"\\\\zmbrserver\\share\\zmbr";
  ASSERT_TRUE(test::WriteFileAndFolders(server + L"\\share\\zmbr\\talvin.exe", "earlier"));
  ASSERT_EQ(test::ReadFileBytes(network + L"\\talvin.exe"), "earlier") << "Wine serves no share";
  ASSERT_TRUE(WriteMachineString(kUninstallKey, L"InstallLocation", network));
  const Snapshot before = TakeSnapshot({server});
  test::TempFolder logs;
  const std::wstring log = logs / L"network.log";

  const InstallerRun run = RunInstaller(InstallerPath(), L"/s -log=" + log);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kFolderRefused);
  EXPECT_THAT(Differences(before, TakeSnapshot({server})), ElementsAre());
  EXPECT_THAT(EventNames(events_.Drain()), ElementsAre("install_pac_open_success"));
  const std::string text = test::ReadFileBytes(log);
  EXPECT_NE(text.find("installation folder refused: a network path"), std::string::npos) << text;
  test::ForceRemoveTree(server);
}

// Spellings of one folder: it is installed and registered under its one
// canonical path, and an uninstallation then leaves no registry value behind
// (each value is removed only while it names the uninstaller's folder).
constexpr wchar_t kSpellingsRoot[] = L"C:\\zmbr-spelling";

struct SpellingCase {
  const char* name;
  const wchar_t* given;      // below kSpellingsRoot
  const wchar_t* canonical;  // below kSpellingsRoot
};

void PrintTo(const SpellingCase& c, std::ostream* out) {
  *out << c.name;
}

class FolderSpelling : public Deployment {
 protected:
  void TearDown() override {
    Deployment::TearDown();
    test::ForceRemoveTree(kSpellingsRoot);
  }

  // Installs into `given` and expects everything registered under
  // `canonical`, then uninstalls from there.
  void InstallAndUninstall(const std::wstring& given, const std::wstring& canonical) {
    folders_.push_back(canonical);
    const InstallerRun run =
        RunInstaller(InstallerPath(), L"/s -autoboot=1 \"-path=" + given + L"\"");
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.exit_code, 0u);
    EXPECT_EQ(ReadMachineString(kUninstallKey, L"InstallLocation").value_or(L""), canonical);
    EXPECT_EQ(ReadMachineString(kRunKey, kRunValue).value_or(L""),
              L"\"" + canonical + L"\\talvin.exe\"");
    const std::wstring uninstaller = canonical + L"\\Uninstall.exe";
    ASSERT_TRUE(test::FileExists(uninstaller));
    const InstallerRun removal = RunInstaller(uninstaller, L"/s");
    ASSERT_TRUE(removal.ended);
    EXPECT_EQ(removal.exit_code, 0u);
    EXPECT_TRUE(test::WaitUntil([&] { return !test::FolderExists(canonical); }));
    ExpectNothingRegistered();
  }
};

class FolderSpellings : public FolderSpelling, public testing::WithParamInterface<SpellingCase> {};

TEST_P(FolderSpellings, InstalledUnderTheCanonicalPathAndUninstalledWithoutTrace) {
  ASSERT_TRUE(CreateDirectoryW(kSpellingsRoot, nullptr));
  InstallAndUninstall(std::wstring(kSpellingsRoot) + L"\\" + GetParam().given,
                      std::wstring(kSpellingsRoot) + L"\\" + GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         FolderSpellings,
                         testing::Values(SpellingCase{"TrailingDotFolder", L"dot\\.", L"dot"},
                                         SpellingCase{"DotDot", L"x\\..\\up", L"up"},
                                         SpellingCase{"DoubledSeparator", L"\\doubled", L"doubled"},
                                         SpellingCase{"TrailingDot", L"trail.", L"trail"},
                                         SpellingCase{"TrailingSpace", L"space ", L"space"}),
                         [](const testing::TestParamInfo<SpellingCase>& info) {
                           return std::string(info.param.name);
                         });

std::wstring ShortName(const std::wstring& path) {
  wchar_t short_name[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), short_name, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(short_name, length) : std::wstring();
}

// A short (8.3) name of an existing folder is that folder.
TEST_F(FolderSpelling, ShortNameOfAFolderIsItsLongName) {
  const std::wstring parent = std::wstring(kSpellingsRoot) + L"\\A Long Folder Name";
  ASSERT_TRUE(CreateDirectoryW(kSpellingsRoot, nullptr));
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  const std::wstring short_parent = ShortName(parent);
  ASSERT_FALSE(short_parent.empty());
  ASSERT_NE(short_parent, parent) << "no short name here";
  InstallAndUninstall(short_parent + L"\\zmbr", parent + L"\\zmbr");
}

// The short name of Program Files is Program Files: refused, nothing written.
TEST_F(Deployment, ShortNameOfProgramFilesIsRefused) {
  const std::wstring program_files = L"C:\\Program Files";
  const std::wstring short_name = ShortName(program_files);
  ASSERT_FALSE(short_name.empty());
  ASSERT_NE(short_name, program_files) << "no short name here";
  const auto before = test::FolderEntries(program_files);
  const InstallerRun run = RunInstaller(InstallerPath(), L"/s -path=" + short_name);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kFolderRefused);
  EXPECT_EQ(test::FolderEntries(program_files), before);
  ExpectNothingRegistered();
}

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
        "shortcut name: Zembra\xE5\x8A\xA0\xE9\x80\x9F\xE5\x99\xA8",
        "earlier installation manifest: none", "creation of the installation folder: done",
        "cleanup of stale files: done", "writing the extraction library: done",
        "writing the payload: done", "extraction: done", "installation manifest: done",
        "removal of the old uninstall key: done", "autorun value removed: done",
        "uninstall registration: done", "desktop shortcut: done", "installation ended: completed",
        "exit code: 0"}) {
    const std::size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (found != std::string::npos)
      at = found;
  }
  // The plan comes first, whole, before any step has changed anything: one
  // line per step in order, then the steps' own lines.
  const std::size_t first_step = text.find(": done");
  ASSERT_NE(first_step, std::string::npos) << text;
  std::size_t plan_at = text.find("plan: 16 steps");
  EXPECT_LT(plan_at, first_step) << text;
  int number = 0;
  for (const char* step :
       {"creation of the installation folder", "holding the installation folder",
        "protecting the installation folder", "starting the rollback journal",
        "cleanup of stale files", "writing the extraction library", "writing the payload",
        "extraction", "removal of the earlier version's files", "installation manifest",
        "removal of the old uninstall key", "autorun value removed", "uninstall data",
        "uninstall registration", "start-menu shortcuts", "desktop shortcut"}) {
    const std::string line = "plan " + std::to_string(++number) + ": " + step + ";";
    plan_at = text.find(line, plan_at);
    EXPECT_LT(plan_at, first_step) << "not in the plan before the first step: " << line;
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
