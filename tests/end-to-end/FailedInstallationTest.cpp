// Silent installations that cannot succeed: each ends, with exit code 0, a
// defined state on disk and no "install_success"; an interrupted one is
// repaired by the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/TextConversion.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/engine/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;

class FailedInstallation : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override { RemoveInstallations(folders_); }

  std::vector<std::wstring> folders_{kDefaultFolder};
  EventListener events_;
};

struct FailureCase {
  const char* name;
  std::wstring variant;
  std::wstring arguments;
  std::wstring folder;
  // What "tmp" holds afterwards: the temporary files written before the failure.
  std::set<std::wstring> temporary_files;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class InstallationFailure : public FailedInstallation,
                            public testing::WithParamInterface<FailureCase> {
 protected:
  void SetUp() override {
    folders_.push_back(GetParam().folder);
    FailedInstallation::SetUp();
  }
};

TEST_P(InstallationFailure, EndsWithoutSuccessAndKeepsTheTemporaryFiles) {
  const FailureCase& c = GetParam();
  if (c.folder.rfind(kFullDriveRoot, 0) == 0) {
    ASSERT_TRUE(test::FolderExists(kFullDriveRoot)) << "drive T: is missing: run through ctest";
  }

  const InstallerRun run = RunInstaller(InstallerPath(c.variant), c.arguments);
  ASSERT_TRUE(run.ended) << "the installer hangs";
  EXPECT_EQ(run.exit_code, 0u) << "a silent installer ends with 0 whatever happened";

  EXPECT_EQ(FolderEntries(c.folder + L"\\tmp"), c.temporary_files);
  EXPECT_FALSE(test::FileExists(c.folder + L"\\uninstall.dat"));
  ExpectNothingRegistered();
  EXPECT_EQ(run.children.count(L"cmd.exe"), 0u) << "started the client";
  if (c.folder.rfind(kFullDriveRoot, 0) == 0) {
    ULARGE_INTEGER free_bytes{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(kFullDriveRoot, &free_bytes, nullptr, nullptr));
    EXPECT_LT(free_bytes.QuadPart, 1024u * 1024u) << "the drive never filled up";
  }
  EXPECT_THAT(EventNames(events_.Drain()), ElementsAre("install_pac_open_success"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InstallationFailure,
    testing::Values(
        // Failure -3: the payload opens but its data fails the checks.
        FailureCase{"DamagedPayload",
                    L"damaged",
                    L"/s",
                    kDefaultFolder,
                    {L"7z.dll", L"InstallationFiles.7z"}},
        // Failure -2: there is no payload to write.
        FailureCase{"MissingPayloadResource", L"no-payload", L"/s", kDefaultFolder, {L"7z.dll"}},
        // Failure -3: the drive has room for the temporary files, not for the
        // extracted client as well.
        FailureCase{"DriveFullDuringExtraction",
                    L"large",
                    L"/s -path=T:\\zmbr",
                    L"T:\\zmbr",
                    {L"7z.dll", L"InstallationFiles.7z"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

std::optional<ULONGLONG> FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return std::nullopt;
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

TEST_F(FailedInstallation, KilledInTheMiddleOfExtractionThenRunAgain) {
  const std::wstring folder = kDefaultFolder;
  const auto archive_size = FileSize(ZMBR_E2E_LARGE_ARCHIVE);
  ASSERT_TRUE(archive_size.has_value());

  test::ChildProcess installer = test::ChildProcess::Start(InstallerPath(L"large"), L"/s");
  ASSERT_TRUE(installer.started());
  // The extraction has begun once the whole archive is in "tmp" and the first
  // of the client's files has appeared beside it.
  bool extracting = false;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!extracting && installer.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    const auto entries = FolderEntries(folder);
    extracting = FileSize(folder + L"\\tmp\\InstallationFiles.7z") == archive_size &&
                 std::any_of(entries.begin(), entries.end(),
                             [](const std::wstring& name) { return name != L"tmp"; });
    if (!extracting)
      std::this_thread::sleep_for(1ms);
  }
  installer.Kill();
  ASSERT_TRUE(extracting) << "the extraction was never seen under way";
  ASSERT_FALSE(test::FileExists(folder + L"\\uninstall.dat"))
      << "the installer got past the extraction before it was killed";
  const auto payload = test::ReadTree(ZMBR_E2E_LARGE_PAYLOAD_DIR);
  const auto partial = test::ReadTree(folder);
  const auto extracted = std::count_if(payload.begin(), payload.end(), [&](const auto& file) {
    const auto found = partial.find(file.first);
    return found != partial.end() && found->second == file.second;
  });
  ASSERT_LT(static_cast<size_t>(extracted), payload.size()) << "the extraction had already ended";

  const InstallerRun run = RunInstaller(InstallerPath(L"large"), L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);
  ExpectCompleteInstallation(folder, ZMBR_E2E_LARGE_PAYLOAD_DIR);
  // The killed run opened; only the second one succeeded.
  EXPECT_THAT(
      EventNames(events_.Drain()),
      ElementsAre("install_pac_open_success", "install_pac_open_success", "install_success"));
}

}  // namespace
}  // namespace zmbr::e2e
