// Silent installations that cannot succeed: each ends with its own documented
// exit code, a defined state on disk, no "install_success" and, when asked
// for, a log of its steps; an interrupted one is repaired by the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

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
  int exit_code;
  // What the log says about the failure.
  std::string log_line;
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

  test::TempFolder logs;
  const std::wstring log = logs / L"安装.log";
  const InstallerRun run =
      RunInstaller(InstallerPath(c.variant), c.arguments + L" /log \"" + log + L"\"");
  ASSERT_TRUE(run.ended) << "the installer hangs";
  EXPECT_EQ(static_cast<int>(run.exit_code), c.exit_code);
  const std::string text = test::ReadFileBytes(log);
  EXPECT_NE(text.find(c.log_line), std::string::npos) << text;
  EXPECT_NE(text.find("exit code: " + std::to_string(c.exit_code)), std::string::npos) << text;

  EXPECT_EQ(FolderEntries(c.folder + L"\\tmp"), c.temporary_files);
  EXPECT_FALSE(test::FileExists(c.folder + L"\\uninstall.dat"));
  ExpectNothingRegistered();
  EXPECT_EQ(run.children.count(L"cmd.exe"), 0u) << "started the client";
  if (c.folder.rfind(kFullDriveRoot, 0) == 0) {
    // The drive filled up (error 112 above); what the extraction wrote is
    // taken back, so the room beside the temporary files is free again.
    ULARGE_INTEGER free_bytes{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(kFullDriveRoot, &free_bytes, nullptr, nullptr));
    EXPECT_GT(free_bytes.QuadPart, 15u * 1024u * 1024u) << "the extracted files stayed";
  }
  EXPECT_THAT(EventNames(events_.Drain()), ElementsAre("install_pac_open_success"));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         InstallationFailure,
                         testing::Values(
                             // Failure -3: the payload opens but its data fails the checks.
                             FailureCase{"DamagedPayload",
                                         L"damaged",
                                         L"/s",
                                         kDefaultFolder,
                                         {L"7z.dll", L"InstallationFiles.7z"},
                                         exit_code::kExtractionFailed,
                                         "extraction: failed (error "},
                             // Failure -2: there is no payload to write.
                             FailureCase{"MissingPayloadResource",
                                         L"no-payload",
                                         L"/s",
                                         kDefaultFolder,
                                         {L"7z.dll"},
                                         exit_code::kPayloadNotWritten,
                                         "writing the payload: failed (error "},
                             // The drive has room for the temporary files, not for the extracted
                             // client as well: a full disk, not a damaged payload.
                             FailureCase{"DriveFullDuringExtraction",
                                         L"large",
                                         L"/s -path=T:\\zmbr",
                                         L"T:\\zmbr",
                                         {L"7z.dll", L"InstallationFiles.7z"},
                                         exit_code::kDiskFull,
                                         "extraction: failed (error 112)"}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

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

  test::TempFolder logs;
  const std::wstring log = logs / L"killed.log";
  test::ChildProcess installer =
      test::ChildProcess::Start(InstallerPath(L"large"), L"/s -log=" + log);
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
  // The log holds the steps up to the extraction, written as they happened.
  const std::string text = test::ReadFileBytes(log);
  for (const char* line :
       {"installer started", "installation folder: C:\\Program Files (x86)\\zmbr", "silent: true",
        "writing the extraction library: done", "writing the payload: done"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("exit code"), std::string::npos) << text;

  const InstallerRun run = RunInstaller(InstallerPath(L"large"), L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);
  ExpectCompleteInstallation(folder, ZMBR_E2E_LARGE_PAYLOAD_DIR);
  // The killed run opened; only the second one succeeded.
  EXPECT_THAT(
      EventNames(events_.Drain()),
      ElementsAre("install_pac_open_success", "install_pac_open_success", "install_success"));
}

// A folder that cannot be created (a file of that name is in the way): its
// own exit code, nothing written or registered.
TEST_F(FailedInstallation, FolderThatCannotBeCreated) {
  const std::wstring blocker = L"C:\\zmbr-blocker";
  folders_.push_back(blocker);
  ASSERT_TRUE(test::WriteFileBytes(blocker, "a file, not a folder"));
  const InstallerRun run = RunInstaller(InstallerPath(), L"/s -path=" + blocker + L"\\zmbr");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(static_cast<int>(run.exit_code), exit_code::kFolderNotCreated);
  EXPECT_EQ(test::ReadFileBytes(blocker), "a file, not a folder");
  EXPECT_FALSE(test::FolderExists(kDefaultFolder));
  ExpectNothingRegistered();
  EXPECT_THAT(EventNames(events_.Drain()), ElementsAre("install_pac_open_success"));
}

}  // namespace
}  // namespace zmbr::e2e
