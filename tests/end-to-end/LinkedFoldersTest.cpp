// An installation folder that users can write to may hold links that they
// put there: the installer must write, extract and delete nothing through a
// link anywhere inside it, and must not use it for its temporary files. The
// links are made on the Linux side by test-links.sh, which Wine starts like
// any program; Wine shows them as reparse points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

std::wstring LinksFolder() {
  std::wstring folder = Utf8ToWide(ZMBR_E2E_LINKS_DIR);
  for (wchar_t& c : folder) {
    if (c == L'/')
      c = L'\\';
  }
  return folder;
}

struct LinkCase {
  const char* name;
  const wchar_t* folder;  // the installation folder, below the links folder
  const wchar_t* link;    // the link inside it
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.name;
}

// Runs test-links.sh (a Linux program) with `more` arguments after the state
// folder, and waits until `done` holds: Wine does not wait for the end of a
// Linux program.
bool RunLinksScript(const char* action,
                    const std::function<bool()>& done,
                    const std::wstring& more = {}) {
  const std::string command = "Z:\\bin\\bash \"" + std::string(ZMBR_E2E_LINKS_SCRIPT) + "\" " +
                              action + " \"" + ZMBR_E2E_LINKS_STATE + "\" " + WideToUtf8(more);
  return RunLinuxProgram(command, done);
}

class LinkedFolder : public testing::TestWithParam<LinkCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RunLinksScript("setup", [] {
      return IsReparsePoint(GetFileAttributesW((LinksFolder() + L"\\linked-folder").c_str()));
    })) << "the links were not made";
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(RunLinksScript("cleanup", [] { return !test::FolderExists(LinksFolder()); }));
  }

  void SetUp() override {
    ASSERT_TRUE(test::FolderExists(LinksFolder() + L"\\elsewhere"));
    folder_ = LinksFolder() + L"\\" + GetParam().folder;
    RemoveInstallations({});
  }
  void TearDown() override {
    // Registry entries and links, should an installation have got that far;
    // the fixture removes the folders.
    RemoveInstallations({});
  }

  std::wstring folder_;
};

TEST_P(LinkedFolder, NothingIsWrittenOrDeletedThroughTheLink) {
  const std::wstring elsewhere = LinksFolder() + L"\\elsewhere";
  const auto before = test::ReadTree(elsewhere);
  ASSERT_EQ(before.size(), 3u);
  const std::wstring link = folder_ + (*GetParam().link ? L"\\" : L"") + GetParam().link;
  ASSERT_TRUE(IsReparsePoint(GetFileAttributesW(link.c_str())))
      << "Wine does not show the link as a reparse point";

  // Quoted: the build folder, and with it the links, may have blanks in its path.
  const InstallerRun run = RunInstaller(InstallerPath(), L"/s \"-path=" + folder_ + L"\"");
  ASSERT_TRUE(run.ended);

  EXPECT_EQ(test::ReadTree(elsewhere), before) << "written or deleted through the link";
  // Either refused, or completed after the link itself was removed (the
  // cleanup removes a "tmp" link as a link).
  const bool completed = test::FileExists(folder_ + L"\\uninstall.dat");
  if (completed) {
    EXPECT_FALSE(IsReparsePoint(GetFileAttributesW(link.c_str()))) << "completed through the link";
  } else {
    EXPECT_FALSE(ReadMachineString(kUninstallKey, L"InstallLocation").has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links,
    LinkedFolder,
    testing::Values(LinkCase{"TemporaryFilesFolder", L"linked-tmp", L"tmp"},
                    LinkCase{"PayloadFolder", L"linked-sub", L"res"},
                    LinkCase{"FolderTheCleanupEmpties", L"linked-cleanup", L"pic"},
                    LinkCase{"InstallationFolder", L"linked-folder", L""}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The log named by -log= may be a link or a second name of another file,
// put there by a user: nothing is written through it, the run goes on as if
// no log had been asked for (same exit code), and its standard error says
// why there is no log.
struct LogCase {
  const char* name;
  const wchar_t* file;    // in log-links
  const wchar_t* target;  // in log-target: what it names, and nothing else does
  const char* content;
};

void PrintTo(const LogCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkedLog : public testing::TestWithParam<LogCase> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RunLinksScript("setup", [] {
      return test::FileExists(LinksFolder() + L"\\log-links\\hard.log");
    })) << "the links were not made";
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(RunLinksScript("cleanup", [] { return !test::FolderExists(LinksFolder()); }));
  }
};

TEST_P(LinkedLog, NothingIsWrittenThroughIt) {
  const std::wstring target = LinksFolder() + L"\\log-target\\" + GetParam().target;
  const std::string before = test::ReadFileBytes(target);
  ASSERT_EQ(before, GetParam().content);
  const std::wstring log = LinksFolder() + L"\\log-links\\" + GetParam().file;

  test::TempFolder work;
  const std::wstring error_file = work / L"stderr.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  ScopedHandle error(CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(error);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error.Get();
  // A relative folder: refused at once (exit code 2) after the log is opened.
  std::wstring command = L"\"" + InstallerPath() + L"\" /s -path=zmbr \"-log=" + log + L"\"";
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             work.path().c_str(), &startup, &info));
  CloseHandle(info.hThread);
  ScopedHandle process(info.hProcess);
  error.Reset();
  ASSERT_EQ(WaitForSingleObject(process.Get(), 120000), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.Get(), &exit_code);

  EXPECT_EQ(static_cast<int>(exit_code), exit_code::kFolderRefused);
  EXPECT_EQ(test::ReadFileBytes(target), before) << "written through the link";
  EXPECT_NE(test::ReadFileBytes(error_file).find("install log not written"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Links,
    LinkedLog,
    testing::Values(LogCase{"SymbolicLink", L"symbolic.log", L"precious.log", "precious log\n"},
                    LogCase{"HardLink", L"hard.log", L"shared.log", "shared log\n"}),
    [](const testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

// A file of the installation folder that a user replaced by a symbolic link
// to a file elsewhere (outside the prefix, of one name only: Wine shows the
// link as a plain file, and deletes or renames what it names): installing,
// upgrading, a failing upgrade, uninstalling and taking back a killed run's
// journal each leave that file byte for byte as it was.
enum class Earlier { kNone, kInstalled };
struct FileLinkCase {
  const char* name;
  Earlier earlier;       // an installation there before the link is made
  const wchar_t* entry;  // the link, below the installation folder
  const wchar_t*
      run;  // the installer variant that runs ("" the built one), or null: the uninstaller
  const char* journal;  // a killed run's journal's step lines planted beside it, or null
};

void PrintTo(const FileLinkCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkedFile : public testing::TestWithParam<FileLinkCase> {
 protected:
  static void TearDownTestSuite() {
    EXPECT_TRUE(RunLinksScript("cleanup", [] { return !test::FolderExists(LinksFolder()); }));
  }
  void SetUp() override {
    folder_ = std::wstring(L"C:\\zmbr-file-links\\") + Utf8ToWide(GetParam().name);
    RemoveInstallations({folder_});
  }
  void TearDown() override {
    // The link goes first, by a Linux program: the test support's own
    // removal would delete what it names.
    RemoveLink();
    RemoveInstallations({folder_});
  }

  std::wstring Target() const {
    return LinksFolder() + L"\\outside\\" + Utf8ToWide(GetParam().name) + L".txt";
  }
  std::wstring Link() const { return folder_ + L"\\" + GetParam().entry; }
  // The link's path below drive C, as the Linux side spells it.
  std::wstring BelowDrive() const {
    std::wstring path = Link().substr(3);
    for (wchar_t& c : path) {
      if (c == L'\\')
        c = L'/';
    }
    return L"\"" + path + L"\"";
  }
  // The link, made on the Linux side (Wine makes none).
  bool MakeLink() {
    DeleteFileW(Link().c_str());
    return RunLinksScript(
        "file-link", [&] { return test::FileExists(Target()) && test::FileExists(Link()); },
        Utf8ToWide(GetParam().name) + L" " + BelowDrive());
  }
  void RemoveLink() {
    if (!test::FileExists(Link()))
      return;
    EXPECT_TRUE(RunLinksScript(
        "unlink", [&] { return !test::FileExists(Link()); }, BelowDrive()));
  }

  std::wstring folder_;
};

TEST_P(LinkedFile, WhatItNamesStaysAsItWas) {
  const FileLinkCase& c = GetParam();
  if (c.earlier == Earlier::kInstalled) {
    const InstallerRun first = RunInstaller(InstallerPath(), L"/s \"-path=" + folder_ + L"\"");
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.exit_code, 0u);
  }
  ASSERT_TRUE(MakeLink()) << "the link was not made";
  const std::string before = test::ReadFileBytes(Target());
  ASSERT_EQ(before, "precious " + std::string(c.name) + "\n");
  if (c.journal) {
    const std::string journal =
        std::string("zmbr rollback journal 1\tzmbr_rollback.1.1\n") + c.journal;
    ASSERT_TRUE(test::WriteFileBytes(folder_ + L"\\zmbr_rollback.journal", journal));
  }

  test::TempFolder logs;
  const std::wstring log = logs / L"install.log";
  const InstallerRun run = c.run
                               ? RunInstaller(InstallerPath(c.run), L"/s \"-path=" + folder_ +
                                                                        L"\" \"-log=" + log + L"\"")
                               : RunInstaller(folder_ + L"\\Uninstall.exe", L"/s");
  ASSERT_TRUE(run.ended);
  // The uninstaller's copy goes on after the original has ended.
  if (!c.run) {
    test::WaitUntil([&] { return !test::FileExists(folder_ + L"\\Uninstall.exe"); });
  }
  EXPECT_EQ(test::ReadFileBytes(Target()), before) << "acted on through the link";
  // The log says what happened to it: it was not removed.
  EXPECT_THAT(
      test::ReadFileBytes(log),
      testing::Not(testing::HasSubstr("earlier version's file removed: " + WideToUtf8(c.entry))));
}

INSTANTIATE_TEST_SUITE_P(
    Links,
    LinkedFile,
    testing::Values(FileLinkCase{"PayloadFileOnInstallation", Earlier::kNone, L"talvin.exe", L"",
                                 nullptr},
                    FileLinkCase{"CleanupEntryOnInstallation", Earlier::kNone,
                                 L"config\\config.txt", L"", nullptr},
                    FileLinkCase{"ManifestEntryOnUpgrade", Earlier::kInstalled, L"readme.txt",
                                 L"upgrade", nullptr},
                    FileLinkCase{"PayloadFileOnFailingUpgrade", Earlier::kInstalled,
                                 L"file_info.json", L"upgrade", nullptr},
                    FileLinkCase{"ManifestEntryOnUninstallation", Earlier::kInstalled,
                                 L"readme.txt", nullptr, nullptr},
                    FileLinkCase{"JournalEntryOnUpgrade", Earlier::kInstalled, L"planted.txt",
                                 L"upgrade", "new-file\tplanted.txt\n"}),
    [](const testing::TestParamInfo<FileLinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zmbr::e2e
