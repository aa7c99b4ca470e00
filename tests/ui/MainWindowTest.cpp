// The installer's main window on the screen (Xvfb), driven by real mouse and
// keyboard messages posted to it: the first page's checks and views, a real
// installation into a scratch folder, the worker's messages, closing on each
// page, and starting the installed client. Questions are answered in the real
// skinned message box.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/InstallPathRules.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "engine/WorkerMessages.h"
#include "kit/SKit.h"
#include "settings/InstallationConfigure.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/WorkerTestSupport.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/KitTestEnvironment.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/TestSupport.h"
#include "ui/CMainDlg.h"

namespace zmbr {
namespace {

using namespace std::chrono_literals;

// The window reads the installer's own configuration resource.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new test::KitTestEnvironment([] { LoadConfigureResource(); }));

constexpr int kBoxClosed = 8;
constexpr ULONG_PTR kClientWindowTimeoutMs = 20000;

using Box = test::AnsweredBox;
using test::BoxAnswerer;

// Lets this thread handle everything posted so far: posted messages come in
// order, so a marker posted last arrives after them. Messages that handlers
// post meanwhile (Alt+F4's system command) get a second round.
void Drain() {
  for (int round = 0; round < 2; ++round) {
    constexpr UINT kMarker = WM_APP + 0x78;
    PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != kMarker) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// The autorun value of the client, from the 32-bit registry view.
std::optional<std::wstring> ReadAutoRunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  ScopedRegistryKey owner(key);
  wchar_t data[1024] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, kAutoRunValueName, nullptr, &type, reinterpret_cast<BYTE*>(data),
                       &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

HWND FindClientWindow() {
  return FindWindowW(L"ZembraSampleClient", nullptr);
}

void EndRunningClients() {
  while (HWND client = FindClientWindow()) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(client, &process_id);
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
    if (!process)
      return;
    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), 10000);
    test::WaitUntil([&] { return FindClientWindow() != client; }, 5s);
  }
}

bool IsOrange(test::Pixel color) {
  return color.r > 200 && color.g > 70 && color.g < 160 && color.b < 120;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RemoveInstallationTraces();
    EndRunningClients();
    folder_ = scratch_ / L"zmbr";
    config_->SetInstallationPath(folder_);
    config_->SetAutoBoot(false);
    Open();
  }
  void TearDown() override {
    Close();
    EndRunningClients();
    test::RemoveInstallationTraces();
  }
  // Creates the window as start-up does, at a fixed place for screenshots.
  void Open() {
    frames_ = 0;
    window_.onFrameShown = [this] { ++frames_; };
    ASSERT_NE(window_.Create(nullptr), nullptr);
    SendMessageW(window_.m_hWnd, WM_INITDIALOG, 0, 0);
    SetWindowPos(window_.m_hWnd, nullptr, kLeft, kTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(window_.m_hWnd, SW_SHOWNORMAL);
    ASSERT_TRUE(test::WaitUntil([this] { return frames_ > 0; }));
  }
  void Close() {
    if (IsWindow(window_.m_hWnd))
      DestroyWindow(window_.m_hWnd);
    // The window is the application's main window: its end posts WM_QUIT,
    // which must not leak into what comes next.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  SOUI::SWindow* Find(const wchar_t* name) {
    SOUI::SWindow* found = window_.FindChildByName(name);
    EXPECT_NE(found, nullptr) << WideToUtf8(name);
    return found;
  }
  void Click(const wchar_t* name) {
    SOUI::SWindow* control = Find(name);
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->IsVisible(true)) << WideToUtf8(name) << " is not shown";
    const RECT& r = control->GetWindowRect();
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostMessageW(window_.m_hWnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(window_.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(window_.m_hWnd, WM_LBUTTONUP, 0, at);
  }
  // Types `text` over the whole content of the path edit, key by key.
  void TypePath(const std::wstring& text) {
    auto* edit = dynamic_cast<SOUI::SEdit*>(Find(L"edit_install_dir"));
    ASSERT_NE(edit, nullptr);
    Click(L"edit_install_dir");
    Drain();
    edit->SetSel(0, edit->GetWindowText().GetLength());
    for (wchar_t c : text)
      PostMessageW(window_.m_hWnd, WM_CHAR, c, 1);
    Drain();
    ASSERT_EQ(std::wstring(edit->GetWindowText()), text);
  }
  void PressAltF4() {
    // Bit 29: the Alt key is held.
    PostMessageW(window_.m_hWnd, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
    PostMessageW(window_.m_hWnd, WM_SYSKEYUP, VK_F4, 1 | (1 << 29) | (3u << 30));
  }
  // Draws now and captures the window once the frame is on the screen.
  std::unique_ptr<test::ScreenCapture> Shoot(const std::wstring& name) {
    Drain();
    const int before = frames_;
    window_.UpdateNow();
    EXPECT_TRUE(test::WaitUntil([&] { return frames_ > before; }));
    RECT area;
    GetWindowRect(window_.m_hWnd, &area);
    auto shot = std::make_unique<test::ScreenCapture>(area);
    CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
    EXPECT_TRUE(shot->SavePng(std::wstring(ZMBR_SCREENSHOT_DIR) + L"/" + name)) << WideToUtf8(name);
    return shot;
  }
  // A point of a button's face beside its text.
  POINT FaceOf(const wchar_t* name) {
    const RECT& r = Find(name)->GetWindowRect();
    return {r.left + 14, (r.top + r.bottom) / 2};
  }
  bool IsShown(const wchar_t* name) { return Find(name) && Find(name)->IsVisible(true); }
  int Page() const { return window_.GetCurrentPage(); }
  bool WindowEnded() const { return !IsWindow(window_.m_hWnd); }
  // Pumps this thread's messages until the WM_QUIT that the end of the
  // window posts (the message loop's end), and returns its code.
  std::optional<WPARAM> WaitForQuit() {
    std::optional<WPARAM> code;
    test::WaitUntil([&] {
      MSG message;
      while (!code && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          code = message.wParam;
        } else {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      }
      return code.has_value();
    });
    return code;
  }
  void ExpectBoxes(const BoxAnswerer& answerer, const std::vector<Box>& expected) {
    EXPECT_FALSE(answerer.unexpected);
    ASSERT_EQ(answerer.boxes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(answerer.boxes[i].text, expected[i].text) << i;
      EXPECT_EQ(answerer.boxes[i].caption, expected[i].caption) << i;
    }
  }
  // Quick installation into the scratch folder, waited for to the end.
  void InstallThroughTheWindow() {
    BoxAnswerer answerer;
    Click(L"btn_quick_installation");
    ASSERT_TRUE(test::WaitUntil([&] { return Page() == CMainDlg::kInstallingPage; }));
    EXPECT_TRUE(Find(L"btn_close")->IsDisabled());
    ASSERT_TRUE(test::WaitUntil([&] { return Page() == CMainDlg::kCompletionPage; }, 120s))
        << "the installation did not complete";
    EXPECT_TRUE(answerer.boxes.empty());
  }

  static constexpr int kLeft = 100, kTop = 100;
  std::shared_ptr<InstallationConfigure> config_ = InstallationConfigure::GetInstance();
  test::TempFolder scratch_;
  std::wstring folder_;
  CMainDlg window_;
  int frames_ = 0;
};

TEST_F(MainWindowTest, OpensOnTheDefaultViewWithTheConfiguredFolder) {
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  EXPECT_EQ(std::wstring(Find(L"edit_install_dir")->GetWindowText()), folder_);
  EXPECT_EQ(window_.GetInstallationPath(), folder_);
  ASSERT_FALSE(config_->GetVersion().empty());
  EXPECT_EQ(std::wstring(Find(L"text_version")->GetWindowText()), config_->GetVersion());
  EXPECT_EQ(std::wstring(Find(L"text_software_size")->GetWindowText()), L"210.00MB");
  // The scratch folder's drive has room: its free space in the normal colour.
  EXPECT_GT(window_.GetFreeSpaceBytes(), kRequiredInstallSize);
  SOUI::SWindow* available = Find(L"text_available_space");
  EXPECT_EQ(std::wstring(available->GetWindowText()), FormatByteSize(window_.GetFreeSpaceBytes()));
  EXPECT_EQ(available->GetTextColor().GetValue(), 0xFF272E35u);
  EXPECT_TRUE(IsShown(L"container_license_agreement"));
  EXPECT_FALSE(IsShown(L"container_change_path"));
  EXPECT_FALSE(IsShown(L"container_disk_space"));
  EXPECT_TRUE(dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_license_agreement"))->IsChecked());
  EXPECT_EQ(test::WindowTitle(window_.m_hWnd), L"Zembra加速器安装包");
}

TEST_F(MainWindowTest, CustomInstallationSwapsTheLicenceLineForTheFolderAndBack) {
  auto* button = dynamic_cast<SOUI::SButtonEx*>(Find(L"btn_custom_installation"));
  ASSERT_NE(button, nullptr);
  for (bool custom : {true, false, true}) {
    Click(L"btn_custom_installation");
    Drain();
    EXPECT_EQ(IsShown(L"container_license_agreement"), !custom);
    EXPECT_EQ(IsShown(L"container_change_path"), custom);
    EXPECT_EQ(IsShown(L"container_disk_space"), custom);
    EXPECT_EQ(button->GetIconIndex(), custom ? 1 : 0);
  }
}

TEST_F(MainWindowTest, WithoutTheLicenceTickedNothingIsInstalledInEitherView) {
  Click(L"checkbox_license_agreement");
  Drain();
  ASSERT_FALSE(dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_license_agreement"))->IsChecked());
  BoxAnswerer answerer({IDOK, IDOK});
  Click(L"btn_quick_installation");
  ASSERT_TRUE(test::WaitUntil([&] { return answerer.boxes.size() == 1; }));
  Drain();
  // The custom view hides the box but still asks for it.
  Click(L"btn_custom_installation");
  Drain();
  Click(L"btn_quick_installation");
  ASSERT_TRUE(test::WaitUntil([&] { return answerer.boxes.size() == 2; }));
  Drain();
  ExpectBoxes(answerer, {{L"请先同意许可协议！", L""}, {L"请先同意许可协议！", L""}});
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  EXPECT_FALSE(test::FolderExists(folder_));
}

TEST_F(MainWindowTest, TypedPathsAreCleanedAndTheirDriveMeasured) {
  Click(L"btn_custom_installation");
  Drain();
  ULARGE_INTEGER free_on_c = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &free_on_c, nullptr, nullptr));
  struct Case {
    std::wstring typed, clean;
    bool measured;
  } cases[] = {
      {L"C:/Games//Zembra\\\\zmbr\\", L"C:\\Games\\Zembra\\zmbr", true},
      {L"\\\\server\\share\\", L"\\server\\share", false},
      {L"C:\\", L"C:\\", true},
      {L"zmbr", L"zmbr", false},
  };
  SOUI::SWindow* available = Find(L"text_available_space");
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.typed));
    TypePath(c.typed);
    EXPECT_EQ(window_.GetInstallationPath(), c.clean);
    if (c.measured) {
      EXPECT_GT(window_.GetFreeSpaceBytes(), 0u);
      EXPECT_EQ(std::wstring(available->GetWindowText()),
                FormatByteSize(window_.GetFreeSpaceBytes()));
      EXPECT_EQ(available->GetTextColor().GetValue(), 0xFF272E35u);
    } else {
      EXPECT_EQ(window_.GetFreeSpaceBytes(), 0u);
      EXPECT_EQ(std::wstring(available->GetWindowText()), L"未知");
      EXPECT_EQ(available->GetTextColor().GetValue(), 0xFFFF0000u);
    }
  }
}

// A folder on a drive that does not exist has no measured room: refused,
// after the path rules have let it pass.
TEST_F(MainWindowTest, UnknownFreeSpaceRefusesTheInstallation) {
  Click(L"btn_custom_installation");
  Drain();
  ASSERT_EQ(GetDriveTypeW(L"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  TypePath(L"Q:\\zmbr");
  BoxAnswerer answerer({IDOK});
  Click(L"btn_quick_installation");
  ASSERT_TRUE(test::WaitUntil([&] { return !answerer.boxes.empty(); }));
  Drain();
  ExpectBoxes(answerer, {{L"磁盘剩余空间不足，请选择其它安装路径！", L""}});
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  EXPECT_FALSE(Find(L"btn_close")->IsDisabled());
}

// A drive root, a drive alone, a relative folder, the Windows folder: each
// is refused with its box before any question about an existing folder, and
// nothing is deleted or written; the first page stays.
TEST_F(MainWindowTest, FoldersThatMustNotHoldAnInstallationAreRefused) {
  const std::pair<const wchar_t*, const char*> planted[] = {
      {L"C:\\tmp\\keep.txt", "keep"},
      {L"C:\\pic\\large\\keep.png", "keep"},
      {L"C:\\config\\config.txt", "keep"},
  };
  for (const auto& [path, bytes] : planted) {
    ASSERT_FALSE(test::FileExists(path)) << "the test machine already has " << WideToUtf8(path);
    ASSERT_TRUE(test::WriteFileAndFolders(path, bytes));
  }
  struct RemovePlanted {
    ~RemovePlanted() {
      for (const wchar_t* folder : {L"C:\\tmp", L"C:\\pic", L"C:\\config"})
        test::ForceRemoveTree(folder);
    }
  } remove_planted;
  const wchar_t* root_text = L"请选择一个具体的安装文件夹，不能直接安装到磁盘根目录或系统目录！";
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"C:\\", root_text},
      {L"C:", root_text},
      {L"C:\\windows\\zmbr", root_text},
      {L"zmbr", L"安装路径不完整，请选择一个具体的安装文件夹（例如 D:\\Games\\zmbr）！"},
  };
  Click(L"btn_custom_installation");
  Drain();
  for (const auto& [typed, text] : cases) {
    SCOPED_TRACE(WideToUtf8(typed));
    TypePath(typed);
    BoxAnswerer answerer({IDOK});
    Click(L"btn_quick_installation");
    ASSERT_TRUE(test::WaitUntil([&] { return !answerer.boxes.empty(); }));
    Drain();
    ExpectBoxes(answerer, {{text, L""}});
    EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  }
  for (const auto& [path, bytes] : planted)
    EXPECT_EQ(test::ReadFileBytes(path), bytes) << WideToUtf8(path);
  EXPECT_FALSE(test::FileExists(L"C:\\uninstall.dat"));
  EXPECT_FALSE(test::FileExists(L"C:\\talvin.exe"));
  EXPECT_NE(config_->GetInstallationPath(), L"C:\\");
}

TEST_F(MainWindowTest, AFolderPickedGetsTheProductSubFolder) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\", L"C:\\zmbr"},
      {L"D:\\Games", L"D:\\Games\\zmbr"},
      {L"D:\\Games\\", L"D:\\Games\\zmbr"},
  };
  for (const auto& [picked, path] : cases) {
    window_.SetInstallDir(picked);
    EXPECT_EQ(std::wstring(Find(L"edit_install_dir")->GetWindowText()), path);
    EXPECT_EQ(window_.GetInstallationPath(), path);
  }
}

// The installation runs for real into a fresh folder; the window follows the
// worker to the completion page. Alt+F4 there closes without a question and
// applies the auto-start choice.
TEST_F(MainWindowTest, QuickInstallationInstallsAndCompletes) {
  ASSERT_FALSE(test::FolderExists(folder_));
  InstallThroughTheWindow();
  EXPECT_EQ(config_->GetInstallationPath(), folder_);
  EXPECT_TRUE(test::FileExists(folder_ + L"\\talvin.exe"));
  EXPECT_TRUE(test::FileExists(folder_ + L"\\uninstall.dat"));
  EXPECT_EQ(dynamic_cast<SOUI::SProgress*>(Find(L"progress_installing"))->GetValue(), 100);
  EXPECT_EQ(std::wstring(Find(L"text_installing_progress_value")->GetWindowText()), L"100%");
  EXPECT_FALSE(Find(L"btn_close")->IsDisabled());
  // The configured choice (off) is proposed; the worker wrote no entry.
  auto* auto_boot = dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_auto_boot"));
  ASSERT_NE(auto_boot, nullptr);
  EXPECT_FALSE(auto_boot->IsChecked());
  EXPECT_FALSE(ReadAutoRunValue().has_value());

  Click(L"checkbox_auto_boot");
  Drain();
  ASSERT_TRUE(auto_boot->IsChecked());
  BoxAnswerer answerer;
  PressAltF4();
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(WindowEnded());
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_TRUE(config_->GetAutoBoot());
  const std::optional<std::wstring> run = ReadAutoRunValue();
  ASSERT_TRUE(run.has_value());
  EXPECT_NE(run->find(folder_ + L"\\talvin.exe"), std::wstring::npos) << WideToUtf8(*run);
  EXPECT_EQ(FindClientWindow(), nullptr) << "closing must not start the client";
}

// "立即体验" starts the installed client from its folder and closes the
// window; an unticked auto-start removes the entry.
TEST_F(MainWindowTest, ExperienceNowStartsTheClientAndAppliesTheChoice) {
  ASSERT_TRUE(SetAutoRun(true, L"C:\\old"));
  config_->SetAutoBoot(true);
  InstallThroughTheWindow();
  auto* auto_boot = dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_auto_boot"));
  ASSERT_TRUE(auto_boot->IsChecked());
  Click(L"checkbox_auto_boot");
  Drain();
  ASSERT_FALSE(auto_boot->IsChecked());

  Click(L"btn_experience_immediately");
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(WindowEnded());
  EXPECT_FALSE(config_->GetAutoBoot());
  EXPECT_FALSE(ReadAutoRunValue().has_value());
  ASSERT_TRUE(test::WaitUntil([] { return FindClientWindow() != nullptr; },
                              std::chrono::milliseconds(kClientWindowTimeoutMs)))
      << "the client did not start";
  // From the installed folder.
  DWORD process_id = 0;
  GetWindowThreadProcessId(FindClientWindow(), &process_id);
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  ASSERT_TRUE(process);
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(process.Get(), 0, image, &size));
  EXPECT_EQ(_wcsicmp(image, (folder_ + L"\\talvin.exe").c_str()), 0) << WideToUtf8(image);
}

// An "end task" or a log-off while installing: WM_CLOSE from outside asks,
// and OK cancels. The extraction is held here at a file that another program
// keeps open; the window waits for the worker, which takes back what it
// extracted (the folder held no installation before, only the user's file),
// writes no registration or link, and then the window ends.
TEST_F(MainWindowTest, ClosingFromOutsideWhileInstallingCancelsAndWaits) {
  ASSERT_TRUE(test::WriteFileAndFolders(folder_ + L"\\NetRepair.exe", "the user's own file"));
  const auto before = test::ReadTree(folder_);
  ScopedHandle held(CreateFileW((folder_ + L"\\NetRepair.exe").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  const std::string archive = test::ReadFileBytes(ZMBR_PAYLOAD_ARCHIVE_FILE);
  ASSERT_FALSE(archive.empty());
  {
    // The folder exists: the window asks before installing over it.
    BoxAnswerer answerer({IDOK});
    Click(L"btn_quick_installation");
    ASSERT_TRUE(test::WaitUntil([&] { return Page() == CMainDlg::kInstallingPage; }));
  }
  ASSERT_TRUE(test::WaitUntil([&] {
    return test::ReadFileBytes(folder_ + L"\\tmp\\InstallationFiles.7z").size() == archive.size();
  })) << "the payload was never written";

  BoxAnswerer answerer({IDOK});
  PostMessageW(window_.m_hWnd, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  held.Reset();
  EXPECT_TRUE(WindowEnded());
  ExpectBoxes(answerer, {{L"您确定取消安装Zembra加速器吗？", L""}});

  EXPECT_EQ(test::ReadTree(folder_), before);
  EXPECT_FALSE(test::FolderExists(folder_ + L"\\tmp"));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (std::wstring(kUninstallKeyRoot) + kProductDisplayName).c_str(), 0,
                          KEY_READ | KEY_WOW64_32KEY, &key),
            ERROR_SUCCESS);
  if (key)
    RegCloseKey(key);
  EXPECT_FALSE(ReadAutoRunValue().has_value());
  EXPECT_TRUE(GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS).empty() ||
              !test::FolderExists(GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS) + L"\\" +
                                  kStartMenuFolderName));
}

TEST_F(MainWindowTest, ProgressIsShownInOrderAndCappedAt100) {
  auto* bar = dynamic_cast<SOUI::SProgress*>(Find(L"progress_installing"));
  ASSERT_NE(bar, nullptr);
  const std::pair<int, const wchar_t*> steps[] = {
      {3, L"3%"}, {95, L"95%"}, {40, L"40%"}, {150, L"100%"}, {0, L"0%"}, {100, L"100%"},
  };
  for (const auto& [posted, shown] : steps) {
    PostMessageW(window_.m_hWnd, WM_INSTALL_PROGRESS, static_cast<WPARAM>(posted), 0);
    Drain();
    EXPECT_EQ(std::wstring(Find(L"text_installing_progress_value")->GetWindowText()), shown);
    EXPECT_EQ(bar->GetValue(), posted > 100 ? 100 : posted);
  }
}

TEST_F(MainWindowTest, AFailedInstallationShowsItsTextAndEndsTheWindow) {
  for (const wchar_t* failure :
       {L"解压安装文件失败（-3）！", static_cast<const wchar_t*>(nullptr)}) {
    if (WindowEnded())
      Open();
    BoxAnswerer answerer({IDOK});
    auto* text = failure ? new std::wstring(failure) : nullptr;
    PostMessageW(window_.m_hWnd, WM_INSTALL_FAILED, reinterpret_cast<WPARAM>(text), 0);
    ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
    EXPECT_TRUE(WindowEnded());
    ExpectBoxes(answerer, {{failure ? failure : L"", L"安装失败"}});
  }
}

// Alt+F4 asks on the first page, where Cancel and the box's close button keep
// the window; while installing it does nothing, and only a WM_CLOSE from
// outside asks.
TEST_F(MainWindowTest, ClosingAsksOnTheFirstPageAndIsIgnoredWhileInstalling) {
  const wchar_t* question = L"您确定取消安装Zembra加速器吗？";
  {
    BoxAnswerer answerer({IDCANCEL, kBoxClosed});
    PressAltF4();
    ASSERT_TRUE(test::WaitUntil([&] { return answerer.boxes.size() == 1; }));
    Drain();
    Click(L"btn_close");
    ASSERT_TRUE(test::WaitUntil([&] { return answerer.boxes.size() == 2; }));
    Drain();
    ExpectBoxes(answerer, {{question, L""}, {question, L""}});
    EXPECT_FALSE(WindowEnded());
  }
  window_.FindChildByName2<SOUI::STabCtrl>(L"tab_installer")->SetCurSel(CMainDlg::kInstallingPage);
  {
    BoxAnswerer answerer;
    PressAltF4();
    PostMessageW(window_.m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    Drain();
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_FALSE(WindowEnded());
    // Other system commands still work.
    PostMessageW(window_.m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return IsIconic(window_.m_hWnd) != FALSE; }));
    ShowWindow(window_.m_hWnd, SW_RESTORE);
  }
  {
    BoxAnswerer answerer({IDOK});
    PostMessageW(window_.m_hWnd, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
    EXPECT_TRUE(WindowEnded());
    ExpectBoxes(answerer, {{question, L""}});
  }
}

// Each page on the screen, saved for a look: the orange buttons and bar are
// drawn where the layout puts them.
TEST_F(MainWindowTest, PagesOnTheScreen) {
  auto shot = Shoot(L"main-window-first-page.png");
  EXPECT_TRUE(IsOrange(shot->At(FaceOf(L"btn_quick_installation"))));
  Click(L"btn_custom_installation");
  shot = Shoot(L"main-window-first-page-custom.png");
  EXPECT_TRUE(IsShown(L"edit_install_dir"));

  auto* tab = window_.FindChildByName2<SOUI::STabCtrl>(L"tab_installer");
  tab->SetCurSel(CMainDlg::kInstallingPage);
  PostMessageW(window_.m_hWnd, WM_INSTALL_PROGRESS, 45, 0);
  shot = Shoot(L"main-window-installing.png");
  const RECT bar = Find(L"progress_installing")->GetWindowRect();
  const int middle = (bar.top + bar.bottom) / 2;
  EXPECT_TRUE(IsOrange(shot->At({bar.left + (bar.right - bar.left) / 4, middle})));
  EXPECT_FALSE(IsOrange(shot->At({bar.right - 10, middle})));

  tab->SetCurSel(CMainDlg::kCompletionPage);
  shot = Shoot(L"main-window-complete.png");
  EXPECT_TRUE(IsOrange(shot->At(FaceOf(L"btn_experience_immediately"))));
}

TEST_F(MainWindowTest, TheMinimiseButtonMinimises) {
  Click(L"btn_min");
  ASSERT_TRUE(test::WaitUntil([&] { return IsIconic(window_.m_hWnd) != FALSE; }));
}

// Only frame 0 is carried: each step counts on, and the picture stays.
TEST_F(MainWindowTest, TheBackgroundFrameStepCountsFrames) {
  SOUI::SWindow* background = Find(L"img_bkgnd_ani");
  for (ULONG_PTR expected : {1u, 2u, 3u}) {
    PostMessageW(window_.m_hWnd, WM_TIMER, CMainDlg::kBackgroundFrameTimer, 0);
    Drain();
    EXPECT_EQ(background->GetUserData(), expected);
  }
  background->SetUserData(240);  // wraps round to frame 0
  PostMessageW(window_.m_hWnd, WM_TIMER, CMainDlg::kBackgroundFrameTimer, 0);
  Drain();
  EXPECT_EQ(background->GetUserData(), 1u);
}

}  // namespace
}  // namespace zmbr
