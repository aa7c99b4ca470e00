// The real installer and the real uninstaller it installs, under Wine:
// install, use, uninstall — and nothing left behind that the installation
// made, nothing taken that it did not make.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <optional>

#include "common/ScopedCom.h"
#include "common/ScopedHandle.h"
#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/Shortcuts.h"
#include "tests/end-to-end/EndToEndSupport.h"
#include "tests/support/AccessibleReader.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/ScreenCapture.h"
#include "zmbr_settings.h"

namespace zmbr::e2e {
namespace {

using testing::ElementsAre;

constexpr wchar_t kUninstaller[] = L"Uninstall.exe";
constexpr wchar_t kPrivateCopyMark[] = L"\\ZMBRUninstall-";
// The label of the question's check box, from the box's bottom-right corner
// (client coordinates, 100 % scale): the box's layout puts it at the right
// end of its bottom band.
constexpr int kCheckFromRight = 60;
constexpr int kCheckFromBottom = 36;

std::wstring Uninstaller(const std::wstring& folder = kDefaultFolder) {
  return folder + L"\\" + kUninstaller;
}

// --- Windows of another process ------------------------------------------------

struct WindowSearch {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  if (!IsWindowVisible(window) || test::WindowTitle(window) != search->title)
    return TRUE;
  search->found = window;
  return FALSE;
}

// A visible top-level window of any process with this title.
HWND WaitForWindowTitled(const std::wstring& title, std::chrono::milliseconds timeout = 30s) {
  WindowSearch search{title};
  test::WaitUntil(
      [&] {
        search.found = nullptr;
        EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
      },
      timeout);
  return search.found;
}

void PostClick(HWND window, POINT at) {
  const LPARAM where = MAKELPARAM(at.x, at.y);
  PostMessageW(window, WM_MOUSEMOVE, 0, where);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(window, WM_LBUTTONUP, 0, where);
}

bool IsButtonOrange(test::Pixel p) {
  return test::Near(p, 0xFF, 0x6E, 0x30, 24);
}

// The centre of the orange button face in the lower half of a window
// (client coordinates), from what the screen shows.
std::optional<POINT> OrangeButtonCentre(HWND window) {
  RECT area;
  GetWindowRect(window, &area);
  test::ScreenCapture shot(area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  long left = width, top = height, right = -1, bottom = -1;
  for (int y = height / 2; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (IsButtonOrange(shot.At(x, y))) {
        left = std::min<long>(left, x);
        right = std::max<long>(right, x);
        top = std::min<long>(top, y);
        bottom = std::max<long>(bottom, y);
      }
    }
  }
  // A button, not the progress bar (8 pixels high) of the same colour.
  if (right < 0 || bottom - top < 20)
    return std::nullopt;
  POINT centre = {(left + right) / 2 + area.left, (top + bottom) / 2 + area.top};
  ScreenToClient(window, &centre);
  return centre;
}

class ScreenshotSession {
 public:
  ScreenshotSession() { Gdiplus::GdiplusStartup(&token_, &input_, nullptr); }
  ~ScreenshotSession() { Gdiplus::GdiplusShutdown(token_); }
  void Save(HWND window, const std::wstring& name) {
    RECT area;
    GetWindowRect(window, &area);
    test::ScreenCapture shot(area);
    CreateDirectoryW(ZMBR_E2E_SCREENSHOT_DIR, nullptr);
    EXPECT_TRUE(shot.SavePng(std::wstring(ZMBR_E2E_SCREENSHOT_DIR) + L"\\" + name));
  }

 private:
  Gdiplus::GdiplusStartupInput input_;
  ULONG_PTR token_ = 0;
};

// The window road of the real uninstaller: the original process and, once
// its window is found, the private copy that shows it. A failed test leaves
// neither running (a Wine process that outlives its test holds CTest's
// output).
struct WindowRoad {
  test::ChildProcess original;
  ScopedHandle copy;
  HWND window = nullptr;
  ~WindowRoad() {
    original.Kill();
    if (copy)
      TerminateProcess(copy.Get(), 1);
  }
};

// Presses `key` on the done page and waits for both processes; `reader` lets
// go of the window once the copy has ended. The original's exit code.
DWORD CloseWithKey(WindowRoad& road, WPARAM key, std::optional<test::AccessibleClient>& reader) {
  PostMessageW(road.window, WM_KEYDOWN, key, 1);
  DWORD exit_code = 99;
  EXPECT_TRUE(road.original.WaitForExit(exit_code, 60s));
  EXPECT_EQ(WaitForSingleObject(road.copy.Get(), 60000), WAIT_OBJECT_0);
  reader.reset();
  return exit_code;
}

// Starts the uninstaller, answers its question with Enter, and finds its
// window and the copy's process.
void StartAndConfirmWithEnter(WindowRoad& road, const std::wstring& program) {
  road.original = test::ChildProcess::Start(program, L"");
  ASSERT_TRUE(road.original.started());
  HWND box = WaitForWindowTitled(L"qpmessagebox");
  ASSERT_NE(box, nullptr) << "no question";
  PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
  road.window = WaitForWindowTitled(L"卸载Zembra加速器");
  ASSERT_NE(road.window, nullptr) << "no uninstaller window";
  // The window is the uninstaller's private copy's, which ends after the
  // original; a reader lets go once it has ended (see the accessibility
  // tests).
  DWORD copy_id = 0;
  GetWindowThreadProcessId(road.window, &copy_id);
  road.copy.Reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, copy_id));
  ASSERT_TRUE(road.copy);
}

// --- The tests -------------------------------------------------------------------

class Uninstallation : public testing::Test {
 protected:
  void SetUp() override {
    RemoveInstallations(folders_);
    RestartDeletesPendingFiles();
    ASSERT_TRUE(events_.ok()) << "the reporting port 39600 is taken";
  }
  void TearDown() override {
    RemoveInstallations(folders_);
    RestartDeletesPendingFiles();
  }

  void InstallSilently() {
    const InstallerRun run = RunInstaller(InstallerPath(), L"/s");
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.exit_code, 0u);
  }

  // Runs the uninstaller and waits for it and for its copy's last step: the
  // folder goes (or is left with what is not the installation's) a moment
  // after the uninstaller has ended.
  DWORD Uninstall(const std::wstring& arguments,
                  const std::wstring& program = Uninstaller(),
                  bool folder_goes = true) {
    const InstallerRun run = RunInstaller(program, arguments);
    EXPECT_TRUE(run.ended);
    EXPECT_TRUE(test::WaitUntil([&] {
      return !test::FileExists(program) && (!folder_goes || !test::FolderExists(kDefaultFolder));
    })) << "the uninstaller's file or folder stayed";
    return run.exit_code;
  }

  std::vector<std::wstring> folders_{kDefaultFolder};
  EventListener events_;
};

// Version 1, the next version over it (a file added, one dropped, a folder
// dropped), then the uninstaller: nothing of either version stays.
TEST_F(Uninstallation, SilentRoundTripThroughAnUpgradeLeavesTheMachineAsItWasAndReinstallingWorks) {
  // Every Windows has the uninstall root in both views; a fresh Wine prefix
  // lacks it in the 32-bit one, and the installer creates it there. It is the
  // system's, not the installation's, so it is there before as on Windows.
  ScopedRegistryKey uninstall_root;
  ASSERT_EQ(RegCreateKeyExW(
                HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                nullptr, 0, KEY_READ | KEY_WOW64_32KEY, nullptr, uninstall_root.Receive(), nullptr),
            ERROR_SUCCESS);
  const Snapshot before = TakeSnapshot();
  InstallSilently();
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
  const InstallerRun upgrade = RunInstaller(InstallerPath(L"upgrade"), L"/s");
  ASSERT_TRUE(upgrade.ended);
  ASSERT_EQ(upgrade.exit_code, 0u);
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_UPGRADE_PAYLOAD_DIR);

  EXPECT_EQ(Uninstall(L"/s"), 0u);
  ExpectNothingRegistered();
  EXPECT_THAT(Differences(before, TakeSnapshot()), ElementsAre());

  // Only the uninstaller's private copy waits for the restart, in a folder
  // of its own below the system's temporary folder.
  const std::vector<std::wstring> pending = PendingDeletions();
  ASSERT_EQ(pending.size(), 2u);
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring private_root =
      std::wstring(L"\\??\\") + windows + L"\\Temp" + kPrivateCopyMark;
  for (const std::wstring& path : pending) {
    EXPECT_EQ(
        CompareStringOrdinal(path.c_str(), static_cast<int>(private_root.size()),
                             private_root.c_str(), static_cast<int>(private_root.size()), TRUE),
        CSTR_EQUAL)
        << WideToUtf8(path);
  }
  RestartDeletesPendingFiles();
  for (const std::wstring& path : pending)
    EXPECT_FALSE(test::FolderExists(path.substr(4)) || test::FileExists(path.substr(4)));

  const auto events = events_.Drain();
  ASSERT_THAT(EventNames(events),
              ElementsAre("install_pac_open_success", "install_success", "install_pac_open_success",
                          "install_success", "uninstall_success"));
  EXPECT_EQ(events[4]["x_source"].asString(), "slience");
  EXPECT_EQ(events[4]["spid"].asString(), events[3]["spid"].asString());

  InstallSilently();
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
}

// What a deployment tool reads from the entry after a silent installation:
// the nine values as they always were, then the version, the size, the date
// and the quiet uninstallation, which it runs as it finds it.
TEST_F(Uninstallation, DeploymentToolReadsTheEntryAndUninstallsQuietly) {
  InstallSilently();
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
  const std::wstring folder = kDefaultFolder;
  const std::wstring uninstaller = L"\"" + Uninstaller() + L"\"";
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"DisplayName", L"Zembra加速器"},   {L"InstallLocation", folder},
      {L"UninstallString", uninstaller},   {L"DisplayIcon", folder + L"\\talvin.exe"},
      {L"Publisher", ZMBR_PUBLISHER},      {L"URLInfoAbout", ZMBR_WEBSITE},
      {L"URLUpdateInfo", ZMBR_WEBSITE},    {L"HelpLink", ZMBR_WEBSITE},
      {L"DisplayVersion", L"7.20.1104.0"}, {L"QuietUninstallString", uninstaller + L" /s"},
  };
  for (const auto& [name, data] : texts)
    EXPECT_EQ(ReadMachineString(kUninstallKey, name), data) << WideToUtf8(name);
  EXPECT_EQ(ReadMachineString(kExePathKey, L"path"), folder + L"\\talvin.exe");

  const auto number = [](const wchar_t* name) -> std::optional<DWORD> {
    ScopedRegistryKey key;
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY,
                      key.Receive()) != ERROR_SUCCESS ||
        RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(data))
      return std::nullopt;
    return data;
  };
  EXPECT_EQ(number(L"VersionMajor"), 7u);
  EXPECT_EQ(number(L"VersionMinor"), 20u);
  EXPECT_EQ(number(L"NoModify"), 1u);
  EXPECT_EQ(number(L"NoRepair"), 1u);
  unsigned long long bytes = 0;
  for (const auto& [path, content] : test::ReadTree(folder))
    bytes += content.size();
  const std::optional<DWORD> size = number(L"EstimatedSize");
  ASSERT_TRUE(size.has_value());
  EXPECT_LE(std::llabs(static_cast<long long>(*size) * 1024 - static_cast<long long>(bytes)), 1024)
      << *size << " KiB for " << bytes << " bytes";
  SYSTEMTIME today;
  GetLocalTime(&today);
  wchar_t date[16] = {};
  swprintf(date, 16, L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);
  EXPECT_EQ(ReadMachineString(kUninstallKey, L"InstallDate"), std::wstring(date));

  // Split as a tool splits it: the quoted program, then its arguments.
  const std::wstring quiet =
      ReadMachineString(kUninstallKey, L"QuietUninstallString").value_or(L"");
  ASSERT_EQ(quiet.front(), L'"');
  const size_t closing = quiet.find(L'"', 1);
  ASSERT_NE(closing, std::wstring::npos);
  const std::wstring program = quiet.substr(1, closing - 1);
  const std::wstring arguments = quiet.substr(quiet.find_first_not_of(L' ', closing + 1));
  const InstallerRun run = RunInstaller(program, arguments);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_THAT(run.windows, testing::IsEmpty());
  EXPECT_TRUE(test::WaitUntil([&] { return !test::FolderExists(folder); }));
  ExpectNothingRegistered();
}

// The user's file, the client's settings, another program's link and key,
// and files planted beside the folder all stay. A kept copy of the
// uninstaller put back where nothing is registered any more refuses;
// installed again, "-purge=true" takes the client's settings too.
TEST_F(Uninstallation, KeepsWhatIsNotTheInstallationsAndPurgesSettingsOnlyWhenAsked) {
  InstallSilently();
  const std::wstring folder = kDefaultFolder;
  const std::wstring parent = folder.substr(0, folder.find_last_of(L'\\'));
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  const std::wstring other_link = desktop + L"\\其他程序.lnk";
  const std::wstring other_key =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OtherProduct";
  const std::map<std::wstring, std::string> planted = {
      {parent + L"\\zmbr-beside\\talvin.exe", "another program"},
      {parent + L"\\zmbr.txt", "next to the folder"},
      {folder + L"\\我的存档.txt", "the user's"},
      {folder + L"\\config\\settings.ini", "the client's settings"}};
  CreateDirectoryW((parent + L"\\zmbr-beside").c_str(), nullptr);
  for (const auto& [path, bytes] : planted)
    ASSERT_TRUE(test::WriteFileBytes(path, bytes));
  {
    // Another program's link on the same desktop and its uninstall key.
    test::TempFolder other;
    ASSERT_TRUE(test::WriteFileBytes(other / L"other.exe", "x"));
    ASSERT_TRUE(CreateShellLink(other / L"other.exe", other_link, L"", L"", L""));
  }
  ASSERT_TRUE(WriteMachineString(other_key, L"InstallLocation", parent + L"\\zmbr-beside"));
  const std::string kept_uninstaller = test::ReadFileBytes(Uninstaller());

  EXPECT_EQ(Uninstall(L"/verysilent", Uninstaller(), /*folder_goes=*/false), 0u);
  ExpectNothingRegistered();
  for (const auto& [path, bytes] : planted)
    EXPECT_EQ(test::ReadFileBytes(path), bytes) << WideToUtf8(path);
  EXPECT_EQ(FolderEntries(folder), (std::set<std::wstring>{L"我的存档.txt", L"config"}));
  EXPECT_EQ(FolderEntries(folder + L"\\config"), (std::set<std::wstring>{L"settings.ini"}));
  EXPECT_TRUE(test::FileExists(other_link));
  EXPECT_TRUE(MachineKeyExists(other_key));

  // A copy put back where nothing is registered any more (no uninstall.dat,
  // no uninstall key) refuses and touches nothing, the settings included.
  ASSERT_TRUE(test::WriteFileBytes(Uninstaller(), kept_uninstaller));
  const InstallerRun unregistered = RunInstaller(Uninstaller(), L"-silent=true -purge=true");
  ASSERT_TRUE(unregistered.ended);
  EXPECT_EQ(unregistered.exit_code, 2u);
  EXPECT_EQ(FolderEntries(folder),
            (std::set<std::wstring>{L"我的存档.txt", L"config", L"Uninstall.exe"}));
  DeleteFileW(Uninstaller().c_str());

  // Installed again, with the user's file and the client's settings in the
  // folder once more, "-purge=true" takes the client's settings as well. (A
  // folder that holds only what a user left is no installation, and the
  // installer refuses it: the files go and come back around the
  // installation, as a user who runs the client again makes them.)
  for (const auto& [path, bytes] : planted) {
    if (path.rfind(folder + L"\\", 0) == 0) {
      ASSERT_TRUE(DeleteFileW(path.c_str())) << WideToUtf8(path);
    }
  }
  ASSERT_TRUE(RemoveDirectoryW((folder + L"\\config").c_str()));
  InstallSilently();
  for (const auto& [path, bytes] : planted)
    ASSERT_TRUE(test::WriteFileBytes(path, bytes)) << WideToUtf8(path);
  EXPECT_EQ(Uninstall(L"-silent=true -purge=true", Uninstaller(), /*folder_goes=*/false), 0u);
  EXPECT_EQ(FolderEntries(folder), (std::set<std::wstring>{L"我的存档.txt"}));
  for (const auto& [path, bytes] : planted) {
    if (path.find(L"\\config\\") == std::wstring::npos) {
      EXPECT_EQ(test::ReadFileBytes(path), bytes) << WideToUtf8(path);
    }
  }
  EXPECT_TRUE(test::FileExists(other_link));
  EXPECT_TRUE(MachineKeyExists(other_key));

  DeleteFileW(other_link.c_str());
  test::ForceRemoveTree(parent + L"\\zmbr-beside");
  DeleteFileW((parent + L"\\zmbr.txt").c_str());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, other_key.c_str(), KEY_WOW64_32KEY, 0);
}

// A damaged "uninstall.dat" falls back to the configured names,
// which here are the installation's: everything goes all the same, and the
// file a path-like name points at is not touched.
struct DataFileCase {
  const char* name;
  std::string bytes;
};

class DamagedDataFile : public Uninstallation, public testing::WithParamInterface<DataFileCase> {};

TEST_P(DamagedDataFile, FallsBackToTheConfiguredNames) {
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  // "..\..\x.lnk" from the desktop.
  const size_t up_one = desktop.find_last_of(L'\\');
  const std::wstring target =
      desktop.substr(0, desktop.find_last_of(L'\\', up_one - 1)) + L"\\x.lnk";
  InstallSilently();
  ASSERT_TRUE(test::WriteFileBytes(target, "not the desktop link"));
  const std::wstring data = std::wstring(kDefaultFolder) + L"\\uninstall.dat";
  ASSERT_TRUE(test::WriteFileBytes(data, GetParam().bytes));

  EXPECT_EQ(Uninstall(L"/s"), 0u);
  ExpectNothingRegistered();
  EXPECT_EQ(test::ReadFileBytes(target), "not the desktop link");
  DeleteFileW(target.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Uninstallation,
    DamagedDataFile,
    testing::Values(DataFileCase{"truncated", std::string(100, 'x')},
                    DataFileCase{"pathlike", std::string("..\\..\\x.lnk") + std::string(53, '\0') +
                                                 "ZMBRAcc" + std::string(121, '\0')}),
    [](const testing::TestParamInfo<DataFileCase>& info) { return std::string(info.param.name); });

TEST_F(Uninstallation, RunningClientIsClosedFirst) {
  InstallSilently();
  test::ChildProcess client =
      test::ChildProcess::Start(std::wstring(kDefaultFolder) + L"\\" + kClientExecutable, L"-e=1");
  ASSERT_TRUE(client.started());
  ASSERT_NE(test::WaitForProcessWindow(client.id(), L"Zembra加速器"), nullptr);

  EXPECT_EQ(Uninstall(L"/s"), 0u);
  EXPECT_FALSE(client.IsRunning());
  ExpectNothingRegistered();
}

// From a drive root (or any folder that is not an installation's) the
// uninstaller refuses before it touches anything.
TEST_F(Uninstallation, RefusesToRunFromADriveRoot) {
  InstallSilently();
  const std::wstring at_root = L"C:\\" + std::wstring(kUninstaller);
  ASSERT_TRUE(CopyFileW(Uninstaller().c_str(), at_root.c_str(), FALSE));
  const std::set<std::wstring> root_before = FolderEntries(L"C:\\");
  const Snapshot before = TakeSnapshot();

  const InstallerRun run = RunInstaller(at_root, L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 2u);
  EXPECT_TRUE(test::FileExists(at_root));
  EXPECT_EQ(FolderEntries(L"C:\\"), root_before);
  EXPECT_THAT(Differences(before, TakeSnapshot()), ElementsAre());
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
  EXPECT_TRUE(PendingDeletions().empty());
  DeleteFileW(at_root.c_str());
}

// The lines of a log in the order given, each after the one before.
void ExpectLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
    if (found != std::string::npos)
      at = found;
  }
}

// "-log=" / "/log": the runs that are refused and a successful one write
// their steps, what they kept and why, and the exit code.
TEST_F(Uninstallation, LogsTheStepsOfRefusedAndSuccessfulRuns) {
  InstallSilently();
  test::TempFolder logs;

  const std::wstring at_root = L"C:\\" + std::wstring(kUninstaller);
  ASSERT_TRUE(CopyFileW(Uninstaller().c_str(), at_root.c_str(), FALSE));
  const InstallerRun refused = RunInstaller(at_root, L"/s -log=" + (logs / L"root.log"));
  DeleteFileW(at_root.c_str());
  ASSERT_TRUE(refused.ended);
  EXPECT_EQ(refused.exit_code, 2u);
  ExpectLinesInOrder(test::ReadFileBytes(logs / L"root.log"),
                     {"uninstaller started: ", "installation folder refused: C:", "exit code: 2"});

  {
    // Another uninstaller holds the guard: its copy refuses.
    ScopedHandle guard(CreateMutexW(nullptr, TRUE, L"ZMBRAccOnlyOneZMBRAccUninstall.exe"));
    ASSERT_TRUE(guard.IsValid());
    const InstallerRun busy = RunInstaller(Uninstaller(), L"/s -log=" + (logs / L"busy.log"));
    ASSERT_TRUE(busy.ended);
    EXPECT_EQ(busy.exit_code, 5u);
    ExpectLinesInOrder(
        test::ReadFileBytes(logs / L"busy.log"),
        {"uninstaller started: ", "installation folder: C:\\Program Files (x86)\\zmbr",
         "another uninstaller is running", "exit code: 5"});
  }
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);

  // A file of the user's keeps the folder. The log's name is relative to the
  // caller's current folder, though the work happens in a copy elsewhere.
  ASSERT_TRUE(test::WriteFileBytes(std::wstring(kDefaultFolder) + L"\\notes.txt", "mine"));
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(logs.path().c_str()));
  const DWORD code = Uninstall(L"/s /log 卸载.log", Uninstaller(), /*folder_goes=*/false);
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(code, 0u);
  const std::wstring log = logs / L"卸载.log";
  EXPECT_TRUE(test::WaitUntil([&] {
    return test::ReadFileBytes(log).find("kept the installation folder") != std::string::npos;
  })) << test::ReadFileBytes(log);
  const std::string u8_key = "Zembra\xE5\x8A\xA0\xE9\x80\x9F\xE5\x99\xA8";
  ExpectLinesInOrder(
      test::ReadFileBytes(log),
      {"uninstaller started: ", "installation folder: C:\\Program Files (x86)\\zmbr",
       "silent uninstallation", "file list: the installation manifest",
       "desktop link: " + u8_key + ".lnk", "uninstall key: " + u8_key,
       "delete the client's settings: no", "delete talvin.exe: done", "delete uninstall.dat: done",
       "remove folder tmp: done",
       "delete key SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + u8_key + ": done",
       "delete key SOFTWARE\\ZMBRAcc\\ZMBRAccOfficial: done", "delete link ", "exit code: 0",
       "delete the original uninstaller: done",
       "kept the installation folder: something that is not the installation's is in it"});
  EXPECT_EQ(test::ReadFileBytes(log).find("failed"), std::string::npos);
  ExpectNothingRegistered();
}

// The uninstaller runs only in a registered installation: the folder that
// the uninstall key's InstallLocation names, holding "uninstall.dat" and the
// manifest. A copy in a download folder among files that bear the client's
// names (even beside a planted "uninstall.dat", or byte copies of both files
// of the real installation), and the installation itself without one of its
// two files, refuse before anything is touched.
enum class Unregistered {
  kDownloads,
  kDownloadsWithPlantedData,
  kDownloadsWithCopiedFiles,
  kInstallationWithoutData,
  kInstallationWithoutManifest,
};

class UnregisteredFolder : public Uninstallation, public testing::WithParamInterface<Unregistered> {
 protected:
  // The folder the uninstaller runs from, prepared for the case.
  std::wstring Prepare() {
    const std::wstring installed = kDefaultFolder;
    const Unregistered c = GetParam();
    if (c == Unregistered::kInstallationWithoutData ||
        c == Unregistered::kInstallationWithoutManifest) {
      const wchar_t* gone = c == Unregistered::kInstallationWithoutData ? L"\\uninstall.dat"
                                                                        : L"\\install_manifest.txt";
      EXPECT_TRUE(DeleteFileW((installed + gone).c_str()));
      return installed;
    }
    const std::wstring folder = downloads_.path();
    EXPECT_TRUE(CopyFileW(Uninstaller().c_str(), (folder + L"\\" + kUninstaller).c_str(), FALSE));
    for (const wchar_t* name : {L"talvin.exe", L"NetRepair.exe", L"readme.txt", L"custom.txt",
                                L"file_info.json", L"tmp\\7z.dll"}) {
      EXPECT_TRUE(test::WriteFileAndFolders(downloads_ / name, "the user's own file"));
    }
    if (c == Unregistered::kDownloadsWithPlantedData) {
      EXPECT_TRUE(test::WriteFileBytes(downloads_ / L"uninstall.dat", "x \r\n"));
    }
    if (c == Unregistered::kDownloadsWithCopiedFiles) {
      for (const wchar_t* name : {L"uninstall.dat", L"install_manifest.txt"}) {
        EXPECT_TRUE(
            CopyFileW((installed + L"\\" + name).c_str(), (downloads_ / name).c_str(), FALSE));
      }
    }
    return folder;
  }

  test::TempFolder downloads_;
};

TEST_P(UnregisteredFolder, RefusesAndTouchesNothing) {
  InstallSilently();
  const std::wstring folder = Prepare();
  const Snapshot before = TakeSnapshot({folder});
  ASSERT_TRUE(test::FileExists(Uninstaller(folder)));

  const InstallerRun run = RunInstaller(Uninstaller(folder), L"/s");
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 2u);
  EXPECT_THAT(Differences(before, TakeSnapshot({folder})), ElementsAre());
  EXPECT_TRUE(test::FolderExists(folder));
  EXPECT_TRUE(PendingDeletions().empty());
}

std::string UnregisteredName(const testing::TestParamInfo<Unregistered>& info) {
  static const char* const kNames[] = {"Downloads", "DownloadsWithPlantedData",
                                       "DownloadsWithCopiedFiles", "InstallationWithoutData",
                                       "InstallationWithoutManifest"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Uninstallation,
                         UnregisteredFolder,
                         testing::Values(Unregistered::kDownloads,
                                         Unregistered::kDownloadsWithPlantedData,
                                         Unregistered::kDownloadsWithCopiedFiles,
                                         Unregistered::kInstallationWithoutData,
                                         Unregistered::kInstallationWithoutManifest),
                         UnregisteredName);

// The interactive road clicked through with mouse messages: the question
// with its check box ticked, the progress page, "卸载完成"; the running
// client is closed after the question.
TEST_F(Uninstallation, InteractiveUninstallClickedThrough) {
  InstallSilently();
  ASSERT_TRUE(test::WriteFileBytes(std::wstring(kDefaultFolder) + L"\\config\\settings.ini", "s"));
  test::ChildProcess client =
      test::ChildProcess::Start(std::wstring(kDefaultFolder) + L"\\" + kClientExecutable, L"-e=1");
  ASSERT_TRUE(client.started());
  ASSERT_NE(test::WaitForProcessWindow(client.id(), L"Zembra加速器"), nullptr);
  ScreenshotSession screenshots;

  test::ChildProcess uninstaller = test::ChildProcess::Start(Uninstaller(), L"");
  ASSERT_TRUE(uninstaller.started());
  HWND box = WaitForWindowTitled(L"qpmessagebox");
  ASSERT_NE(box, nullptr) << "no question";
  // The box's icon fades in and its panel slides down for 400 ms, longer on
  // a busy or emulated machine: it is ready once its OK button stands still.
  std::optional<POINT> ok;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        Sleep(300);
        const std::optional<POINT> seen = OrangeButtonCentre(box);
        const bool still = seen && ok && seen->x == ok->x && seen->y == ok->y;
        ok = seen;
        return still;
      },
      60s))
      << "no OK button on the screen";
  EXPECT_TRUE(client.IsRunning()) << "the client was closed before the question";
  RECT client_area;
  GetClientRect(box, &client_area);
  // The check box sits at the right end of the box's bottom band.
  const POINT check = {client_area.right - kCheckFromRight, client_area.bottom - kCheckFromBottom};
  PostClick(box, check);
  Sleep(300);
  screenshots.Save(box, L"uninstall-question.png");
  PostClick(box, *ok);

  HWND window = WaitForWindowTitled(L"卸载Zembra加速器");
  ASSERT_NE(window, nullptr) << "no uninstaller window";
  // Once it is drawn: the progress page, or the last page when the removal
  // was quicker than the first frame.
  test::WaitUntil([&] {
    RECT area;
    GetWindowRect(window, &area);
    const test::ScreenCapture shot(area);
    return !test::Near(shot.At((area.right - area.left) / 2, (area.bottom - area.top) / 2), 0, 0, 0,
                       8);
  });
  screenshots.Save(window, L"uninstall-progress.png");
  std::optional<POINT> finish;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        finish = OrangeButtonCentre(window);
        return finish.has_value();
      },
      60s))
      << "no completion page";
  screenshots.Save(window, L"uninstall-complete.png");
  EXPECT_FALSE(client.IsRunning());
  PostClick(window, *finish);

  DWORD exit_code = 99;
  ASSERT_TRUE(uninstaller.WaitForExit(exit_code, 60s));
  EXPECT_EQ(exit_code, 0u);
  EXPECT_TRUE(test::WaitUntil([] { return !test::FolderExists(kDefaultFolder); }))
      << "the ticked box did not take the client's settings";
  ExpectNothingRegistered();
  const auto events = events_.Drain();
  ASSERT_THAT(EventNames(events),
              ElementsAre("install_pac_open_success", "install_success", "uninstall_success"));
  EXPECT_EQ(events[2]["x_source"].asString(), "normal");
}

// By the keyboard alone: Enter answers the question, and Enter or Esc ends
// the done page, whose note (read as a screen reader reads it) says whether
// the folder stays for a user's file left in it.
TEST_F(Uninstallation, TheKeyboardFinishesItAndAKeptFolderIsNamed) {
  ScopedComInitializer com;
  ASSERT_TRUE(com.Succeeded());
  const std::wstring users_file = std::wstring(kDefaultFolder) + L"\\我的存档.txt";
  const struct {
    const char* what;
    WPARAM key;
    bool users_file;
    const wchar_t* note;
  } cases[] = {
      {"Enter, a user's file left", VK_RETURN, true, L"安装目录中有您的文件，已保留。"},
      {"Esc, nothing left", VK_ESCAPE, false, L"感谢您使用Zembra加速器"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveInstallations({kDefaultFolder});
    InstallSilently();
    if (c.users_file) {
      ASSERT_TRUE(test::WriteFileBytes(users_file, "the user's"));
    }
    WindowRoad road;
    ASSERT_NO_FATAL_FAILURE(StartAndConfirmWithEnter(road, Uninstaller()));
    std::optional<test::AccessibleClient> reader = test::AccessibleClient::FromWindow(road.window);
    ASSERT_TRUE(reader.has_value());
    std::vector<test::AccessibleItem> items;
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          items = reader->Children();
          return items.size() == 4 && items[3].name == L"完成";
        },
        60s))
        << "no done page";
    EXPECT_EQ(items[1].name, L"卸载完成");
    EXPECT_EQ(items[2].name, c.note);
    EXPECT_EQ(CloseWithKey(road, c.key, reader), 0u);
    ExpectNothingRegistered();
    if (c.users_file) {
      EXPECT_EQ(test::ReadFileBytes(users_file), "the user's");
      test::ForceRemoveTree(kDefaultFolder);
    } else {
      EXPECT_TRUE(test::WaitUntil([] { return !test::FolderExists(kDefaultFolder); }));
    }
  }
}

// An installation of thousands of files removed through the window, its
// progress bar read as a screen reader reads it from another process: the
// values rise step by step from near the start to 100 while the files go,
// and the done page follows. A bar that moved only at the end would show
// nothing between its first value and 100.
TEST_F(Uninstallation, TheProgressRisesDuringTheRemovalOfALargeInstallation) {
  // Under a processor emulator the reader's first call into the window
  // takes seconds (about a hundred times its native time) while the files
  // go at the host's speed: it returns once the last one is gone, and there
  // is nothing left to read. The 64-bit build runs this test there.
  if (const char* emulated = std::getenv("ZMBR_TESTS_EMULATED"); emulated && *emulated == '1')
    GTEST_SKIP() << "32-bit code runs emulated here";
  ScopedComInitializer com;
  ASSERT_TRUE(com.Succeeded());
  const InstallerRun install = RunInstaller(InstallerPath(L"many-files"), L"/s");
  ASSERT_TRUE(install.ended);
  ASSERT_EQ(install.exit_code, 0u);
  ASSERT_TRUE(test::FileExists(std::wstring(kDefaultFolder) + L"\\assets\\pack-19\\asset-099.dat"));
  ScreenshotSession screenshots;
  WindowRoad road;
  ASSERT_NO_FATAL_FAILURE(StartAndConfirmWithEnter(road, Uninstaller()));
  const HWND window = road.window;
  std::optional<test::AccessibleClient> reader = test::AccessibleClient::FromWindow(window);
  ASSERT_TRUE(reader.has_value());
  std::optional<test::AccessibleItem> bar;
  ASSERT_TRUE(test::WaitUntil([&] {
    bar = reader->Child(L"卸载进度");
    return bar.has_value();
  })) << "the removing page was never read";

  // Read every few milliseconds; each new value is kept.
  std::vector<int> values;
  bool midway_shot = false;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const std::wstring value = reader->Item(bar->id).value;
        const int percent = _wtoi(value.c_str());
        if (value.empty() || (!values.empty() && values.back() == percent))
          return percent == 100;
        values.push_back(percent);
        if (!midway_shot && percent >= 30 && percent <= 70) {
          screenshots.Save(window, L"uninstall-progress-midway.png");
          midway_shot = true;
        }
        return percent == 100;
      },
      120s))
      << "the bar never reached 100";
  std::string seen;
  for (int value : values)
    seen += std::to_string(value) + " ";
  RecordProperty("progress_values_seen", seen);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << seen;
  EXPECT_LE(values.front(), 25) << seen;
  EXPECT_EQ(values.back(), 100) << seen;
  const auto between = std::count_if(values.begin(), values.end(),
                                     [](int value) { return value > 0 && value < 100; });
  EXPECT_GE(between, 5) << "values seen: " << seen;

  std::vector<test::AccessibleItem> items;
  ASSERT_TRUE(test::WaitUntil([&] {
    items = reader->Children();
    return items.size() == 4 && items[3].name == L"完成";
  })) << "no done page";
  EXPECT_EQ(items[1].name, L"卸载完成");
  EXPECT_EQ(items[2].name, L"感谢您使用Zembra加速器");
  EXPECT_TRUE(test::WaitUntil([&] { return OrangeButtonCentre(window).has_value(); }))
      << "the done page's button is not on the screen";
  screenshots.Save(window, L"uninstall-large-done.png");
  EXPECT_EQ(CloseWithKey(road, VK_RETURN, reader), 0u);
  ExpectNothingRegistered();
  EXPECT_TRUE(test::WaitUntil([] { return !test::FolderExists(kDefaultFolder); }));
}

TEST_F(Uninstallation, CancelLeavesEverything) {
  InstallSilently();
  test::ChildProcess uninstaller = test::ChildProcess::Start(Uninstaller(), L"");
  ASSERT_TRUE(uninstaller.started());
  HWND box = WaitForWindowTitled(L"qpmessagebox");
  ASSERT_NE(box, nullptr);
  PostMessageW(box, WM_CLOSE, 0, 0);
  DWORD exit_code = 99;
  ASSERT_TRUE(uninstaller.WaitForExit(exit_code, 60s));
  EXPECT_EQ(exit_code, 1u);
  ExpectCompleteInstallation(kDefaultFolder, ZMBR_E2E_PAYLOAD_DIR);
}

}  // namespace
}  // namespace zmbr::e2e
