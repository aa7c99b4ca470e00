// An installation folder that users can write to may hold links that they
// put there: the installer must write, extract and delete nothing through a
// link anywhere inside it, and must not use it for its temporary files. The
// links are made on the Linux side by test-links.sh, which Wine starts like
// any program; Wine shows them as reparse points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/NoFollowFiles.h"
#include "common/TextConversion.h"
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

// Runs test-links.sh (a Linux program) and waits until `done` holds: Wine
// does not wait for the end of a Linux program.
bool RunLinksScript(const char* action, const std::function<bool()>& done) {
  std::wstring command = L"Z:\\bin\\bash \"" + Utf8ToWide(ZMBR_E2E_LINKS_SCRIPT) + L"\" " +
                         Utf8ToWide(action) + L" \"" + Utf8ToWide(ZMBR_E2E_LINKS_STATE) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Wine finds a Linux program through the command line only.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info))
    return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return test::WaitUntil(done, 20s);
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

}  // namespace
}  // namespace zmbr::e2e
