// The patch installer, from version 1 installed by its full installer: the
// patch leaves what a full upgrade to version 2 leaves (the folder file by
// file, both registry views, the links), its uninstallation leaves nothing,
// and a patch that does not apply (no installation, another version, a file
// changed since) or that is damaged changes nothing. A patch cancelled
// from the window while it makes its files leaves version 1 as it was; one
// killed in its work is taken back and completed by the next run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <shlobj.h>

#include "common/ScopedOwner.h"
#include "common/ShellLinkReader.h"
#include "common/TextConversion.h"
#include "engine/InstallOutcome.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/EngineTestSupport.h"

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr wchar_t kFolder[] = L"C:\\Games\\zmbr";
constexpr wchar_t kVersionOne[] = L"patch-v1";
constexpr wchar_t kVersionTwo[] = L"patch-v2";
constexpr wchar_t kPatch[] = L"patch";
constexpr int kKilledExitCode = 0xDEAD;

using ScopedModule = ScopedOwner<OwnerTraits<HMODULE, FreeLibrary>>;

// A copy of `variant` in `folder` with `change` made to its resources.
std::wstring ChangedCopy(
    const test::TempFolder& folder,
    const std::wstring& variant,
    const std::function<bool(HANDLE update, const std::wstring& copy)>& change) {
  const std::wstring copy = folder / L"ZMBRClientPatch.exe";
  if (!CopyFileW(InstallerPath(variant).c_str(), copy.c_str(), FALSE))
    return {};
  HANDLE update = BeginUpdateResourceW(copy.c_str(), FALSE);
  if (update == nullptr)
    return {};
  const bool changed = change(update, copy);
  return EndUpdateResourceW(update, !changed) && changed ? copy : std::wstring();
}

bool ReplaceResource(HANDLE update, const wchar_t* type, const wchar_t* name, std::string bytes) {
  return UpdateResourceW(update, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         bytes.data(), static_cast<DWORD>(bytes.size())) != FALSE;
}

// The patch with the step-fault seam, told `fault` ("kill<TAB>step", ...).
std::wstring PatchWithStepFault(const test::TempFolder& folder, const std::string& fault) {
  return ChangedCopy(folder, L"patch-step-faults", [&](HANDLE update, const std::wstring&) {
    return ReplaceResource(update, MAKEINTRESOURCEW(10), L"ZMBR_STEP_FAULT", fault);
  });
}

// The new files that a patch has made in `folder` and its folders, beside
// the installed ones.
std::vector<std::wstring> MadeNewFiles(const std::wstring& folder) {
  std::vector<std::wstring> made;
  for (const std::wstring& name : test::FolderEntries(folder)) {
    const std::wstring path = folder + L"\\" + name;
    if (test::FolderExists(path)) {
      for (const std::wstring& inner : MadeNewFiles(path))
        made.push_back(name + L"\\" + inner);
    } else if (name.size() > 11 && name.compare(name.size() - 11, 11, L".zmbr_patch") == 0) {
      made.push_back(name);
    }
  }
  return made;
}

BOOL CALLBACK KeepHighest(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR highest) {
  if (IS_INTRESOURCE(name))
    *reinterpret_cast<WORD*>(highest) = std::max(
        *reinterpret_cast<WORD*>(highest), static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  return TRUE;
}

// The patch with one byte in the middle of its last frame (the last file it
// makes, after the others are made) changed.
std::wstring PatchWithADamagedFrame(const test::TempFolder& folder) {
  return ChangedCopy(folder, kPatch, [](HANDLE update, const std::wstring& copy) {
    std::string frame;
    WORD last = 0;
    {
      ScopedModule image(LoadLibraryExW(copy.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
      if (!image ||
          !EnumResourceNamesW(image.Get(), L"PATCH_FRAME", KeepHighest,
                              reinterpret_cast<LONG_PTR>(&last)) ||
          last == 0)
        return false;
      const HRSRC found = FindResourceW(image.Get(), MAKEINTRESOURCEW(last), L"PATCH_FRAME");
      const HGLOBAL loaded = found ? LoadResource(image.Get(), found) : nullptr;
      if (loaded == nullptr)
        return false;
      frame.assign(static_cast<const char*>(LockResource(loaded)),
                   SizeofResource(image.Get(), found));
    }
    if (frame.size() < 16)
      return false;
    frame[frame.size() / 2] ^= 0x5A;
    return ReplaceResource(update, L"PATCH_FRAME", MAKEINTRESOURCEW(last), frame);
  });
}

std::wstring CommonFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? path
                                                                                        : L"";
}

// The snapshot of the test's folder, with each link as what it holds: its
// bytes also have the times of the folders on its target's way (C:\Games,
// which every installation here changes), in two-second steps.
Snapshot SnapshotWithLinksByContent() {
  Snapshot snapshot = TakeSnapshot({kFolder});
  const std::pair<std::wstring, std::wstring> places[] = {
      {L"[desktop]", CommonFolder(CSIDL_COMMON_DESKTOPDIRECTORY)},
      {L"[start menu]", CommonFolder(CSIDL_COMMON_STARTMENU)}};
  for (auto& [entry, bytes] : snapshot.entries) {
    for (const auto& [label, folder] : places) {
      if (entry.rfind(label, 0) != 0 || entry.size() < 4 ||
          entry.compare(entry.size() - 4, 4, L".lnk") != 0)
        continue;
      const std::optional<ShellLinkContent> link =
          ReadShellLink(folder + L"\\" + entry.substr(label.size()));
      bytes = link ? WideToUtf8(link->target + L"|" + link->item_list_path + L"|" +
                                link->arguments + L"|" + link->working_folder + L"|" +
                                std::to_wstring(link->show_command))
                   : "no link";
    }
  }
  return snapshot;
}

class PatchInstallation : public InstallationTest {
 protected:
  PatchInstallation() : InstallationTest({kFolder, kDefaultFolder}) {}

  void SetUp() override {
    InstallationTest::SetUp();
    CreateUninstallRoot();
  }

  // A full installer's silent run into the test's folder; its exit code.
  static DWORD InstallFull(const std::wstring& variant) {
    const InstallerRun run =
        RunInstaller(InstallerPath(variant), L"/s -path=" + std::wstring(kFolder));
    EXPECT_TRUE(run.ended);
    return run.exit_code;
  }

  // The patch's silent run with a log; its exit code and the log's text.
  static std::pair<DWORD, std::string> RunPatch(const std::wstring& program) {
    test::TempFolder logs;
    const std::wstring log = logs / L"patch.log";
    const InstallerRun run = RunInstaller(program, L"/s -log=" + log);
    EXPECT_TRUE(run.ended) << "the patch hangs";
    return {run.exit_code, test::ReadFileBytes(log)};
  }

  // What a full upgrade from version 1 to version 2 leaves: the patch must
  // leave the same.
  Snapshot FullUpgrade() {
    EXPECT_EQ(InstallFull(kVersionOne), 0u);
    EXPECT_EQ(InstallFull(kVersionTwo), 0u);
    const Snapshot upgraded = SnapshotWithLinksByContent();
    RemoveInstallations(folders_);
    return upgraded;
  }
};

TEST_F(PatchInstallation, OverVersionOneLeavesWhatAFullUpgradeLeaves) {
  const Snapshot upgraded = FullUpgrade();
  ASSERT_EQ(InstallFull(kVersionOne), 0u);
  const auto [code, log] = RunPatch(InstallerPath(kPatch));
  EXPECT_EQ(code, 0u) << log;
  EXPECT_THAT(log, HasSubstr("patch applies: version 7.20.1103.0"));
  ExpectCompleteInstallation(kFolder, ZMBR_E2E_PATCH_PAYLOAD_DIR);
  EXPECT_THAT(Differences(upgraded, SnapshotWithLinksByContent()), ElementsAre());
  EXPECT_EQ(ReadMachineString(kUninstallKey, L"DisplayVersion"), L"7.20.1104.0");
}

TEST_F(PatchInstallation, ThenUninstallationLeavesNothing) {
  const Snapshot before = TakeSnapshot({kFolder});
  ASSERT_EQ(InstallFull(kVersionOne), 0u);
  ASSERT_EQ(RunPatch(InstallerPath(kPatch)).first, 0u);
  const InstallerRun uninstall = RunInstaller(std::wstring(kFolder) + L"\\Uninstall.exe", L"/s");
  ASSERT_TRUE(uninstall.ended);
  EXPECT_EQ(uninstall.exit_code, 0u);
  RestartDeletesPendingFiles();
  ExpectNothingRegistered();
  EXPECT_THAT(Differences(before, TakeSnapshot({kFolder})), ElementsAre());
}

struct NotApplicableCase {
  const char* name;
  const wchar_t* installed;  // the full installer run first, or none
  const wchar_t* changed;    // a file changed after it, or none
  const char* log_line;
};

void PrintTo(const NotApplicableCase& c, std::ostream* out) {
  *out << c.name;
}

class PatchNotApplicable : public PatchInstallation,
                           public testing::WithParamInterface<NotApplicableCase> {};

TEST_P(PatchNotApplicable, EndsWithItsCodeAndChangesNothing) {
  const NotApplicableCase& c = GetParam();
  if (c.installed) {
    ASSERT_EQ(InstallFull(c.installed), 0u);
  }
  if (c.changed) {
    const std::wstring changed = std::wstring(kFolder) + L"\\" + c.changed;
    ASSERT_TRUE(test::WriteFileBytes(changed, test::ReadFileBytes(changed) + "a user's edit"));
  }
  const Snapshot before = TakeSnapshot({kFolder});
  const auto [code, log] = RunPatch(InstallerPath(kPatch));
  EXPECT_EQ(static_cast<int>(code), exit_code::kPatchNotApplicable) << log;
  EXPECT_THAT(log, HasSubstr(c.log_line));
  EXPECT_THAT(Differences(before, TakeSnapshot({kFolder})), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PatchNotApplicable,
    testing::Values(
        NotApplicableCase{"NoInstallation", nullptr, nullptr,
                          "patch does not apply: no installation of this product is registered"},
        // The shipped installer is version 2 already.
        NotApplicableCase{"AnotherVersion", L"", nullptr,
                          "patch does not apply: version 7.20.1104.0 is installed, the patch is "
                          "for 7.20.1103.0"},
        NotApplicableCase{"ChangedFile", kVersionOne, L"data\\nodes.dat",
                          "patch does not apply: the installed data\\nodes.dat differs from "
                          "version 7.20.1103.0's"}),
    [](const testing::TestParamInfo<NotApplicableCase>& info) {
      return std::string(info.param.name);
    });

// Its last frame fails once the other new files are made: all of them go,
// and version 1 stays byte for byte.
TEST_F(PatchInstallation, DamagedPatchFailsAndLeavesVersionOneAsItWas) {
  ASSERT_EQ(InstallFull(kVersionOne), 0u);
  const Snapshot before = TakeSnapshot({kFolder});
  test::TempFolder copies;
  const std::wstring damaged = PatchWithADamagedFrame(copies);
  ASSERT_FALSE(damaged.empty()) << "no damaged copy of the patch";
  const auto [code, log] = RunPatch(damaged);
  EXPECT_EQ(static_cast<int>(code), exit_code::kExtractionFailed) << log;
  EXPECT_THAT(log,
              HasSubstr("patch: talvin.exe: delta does not decode against the installed file"));
  EXPECT_THAT(log, HasSubstr("rollback: 4 new entries removed"));
  EXPECT_THAT(Differences(before, TakeSnapshot({kFolder})), ElementsAre());
}

// The window's road, as a user cancels the patch while it makes its new
// files: one is made beside its installed file and the others are not (the
// seam holds the step there until the cancel), the window is closed and its
// question answered with OK, each as another program would send it. The
// made file goes with the rest of the run: version 1, both registry views
// and the links stay byte for byte, and the window ends as a cancelled full
// upgrade's does.
TEST_F(PatchInstallation, CancelledFromTheWindowWhileMakingItsFilesLeavesVersionOneAsItWas) {
  ASSERT_EQ(InstallFull(kVersionOne), 0u);
  const Snapshot before = TakeSnapshot({kFolder});
  test::TempFolder copies;
  const std::wstring held = PatchWithStepFault(copies, "hold\tmaking the new files");
  ASSERT_FALSE(held.empty());
  const std::wstring log = copies / L"patch.log";

  test::ChildProcess patch = test::ChildProcess::Start(held, L"-log=" + log);
  ASSERT_TRUE(patch.started());
  KillOnExit kill{patch};
  const HWND window = test::WaitForProcessWindow(patch.id(), kInstallerWindowTitle);
  ASSERT_NE(window, nullptr) << "no installer window";
  ASSERT_EQ(WaitForInputIdle(patch.handle(), 60000), 0u);
  PressEnter(window);
  ASSERT_TRUE(test::WaitUntil([] { return !MadeNewFiles(kFolder).empty(); }, 120s))
      << "the patch was never seen making its files";
  EXPECT_EQ(MadeNewFiles(kFolder).size(), 1u) << "the patch was not held after its first file";
  PostMessageW(window, WM_CLOSE, 0, 0);
  const HWND cancel = test::WaitForProcessWindow(patch.id(), L"qpmessagebox", L"SOUIHOST", 60s);
  ASSERT_NE(cancel, nullptr) << "no question before cancelling";
  PressEnter(cancel);

  DWORD code = 0;
  ASSERT_TRUE(patch.WaitForExit(code, 120s)) << "the cancelled patch did not end";
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(static_cast<int>(code), exit_code::kWindowRoad) << text;
  EXPECT_THAT(text, HasSubstr("rollback: 1 new entries removed"));
  EXPECT_THAT(text, HasSubstr("cancelled: every change of this run is taken back"));
  EXPECT_THAT(Differences(before, TakeSnapshot({kFolder})), ElementsAre());
}

class KilledPatch : public PatchInstallation, public testing::WithParamInterface<const char*> {};

// Killed after its new files are made, or after they are in place and the
// manifest is written: the next run takes the killed one back and completes.
TEST_P(KilledPatch, IsTakenBackAndCompletedByTheNextRun) {
  const Snapshot upgraded = FullUpgrade();
  ASSERT_EQ(InstallFull(kVersionOne), 0u);
  test::TempFolder copies;
  const std::wstring killed = PatchWithStepFault(copies, std::string("kill\t") + GetParam());
  ASSERT_FALSE(killed.empty());
  const auto [killed_code, killed_log] = RunPatch(killed);
  ASSERT_EQ(static_cast<int>(killed_code), kKilledExitCode) << killed_log;

  const auto [code, log] = RunPatch(InstallerPath(kPatch));
  EXPECT_EQ(code, 0u) << log;
  EXPECT_THAT(log, HasSubstr("an interrupted run is taken back: done"));
  EXPECT_THAT(Differences(upgraded, SnapshotWithLinksByContent()), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(Steps,
                         KilledPatch,
                         testing::Values("putting the new files in place",
                                         "uninstall registration"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                           return name;
                         });

}  // namespace
}  // namespace zmbr::e2e
