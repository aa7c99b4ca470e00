// The installer's main window on the screen (Xvfb), driven by real mouse and
// keyboard messages posted to it: the first page's checks and views, a real
// installation into a scratch folder, the worker's messages, closing on each
// page, and starting the installed client. Questions are answered in the real
// skinned message box.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/ScopedRegistryKey.h"
#include "common/TextConversion.h"
#include "engine/InstallPathRules.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "engine/WorkerMessages.h"
#include "kit/SKit.h"
#include "settings/InstallationConfigure.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/WorkerTestSupport.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/ui/MainWindowTestsEnvironment.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadTimer.h"
#include "ui/CMainDlg.h"
#include "zmbr_settings.h"

namespace zmbr {
namespace {

using namespace std::chrono_literals;

const test::KitTestEnvironment* const kKit = test::AddKitTestEnvironment();

constexpr int kBoxClosed = 8;
constexpr ULONG_PTR kClientWindowTimeoutMs = 20000;

using Box = test::AnsweredBox;
using test::BoxAnswerer;

// The window's own boxes: warnings with OK (the refusals), the OK/Cancel
// question, and the error of a failed installation.
constexpr UINT kWarning = MB_OK | MB_ICONWARNING;         // 0x30
constexpr UINT kQuestion = MB_OKCANCEL | MB_ICONWARNING;  // 0x31
constexpr UINT kError = MB_OK | MB_ICONERROR;             // 0x10
// The icon pictures those types show.
constexpr int kWarningIcon = 0, kErrorIcon = 2;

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
  return FindWindowW(test::kClientWindowClass, nullptr);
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

bool IsDark(test::Pixel color) {
  return color.r < 110 && color.g < 110 && color.b < 110;
}

using test::ThreadTimer;

// The visible dialog (class #32770) of this thread that `owner` owns.
struct DialogSearch {
  HWND owner, found;
};
BOOL CALLBACK CheckOwnedDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  wchar_t class_name[32] = {};
  GetClassNameW(window, class_name, 32);
  if (IsWindowVisible(window) && wcscmp(class_name, L"#32770") == 0 &&
      GetWindow(window, GW_OWNER) == search->owner) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}
HWND FindOwnedDialog(HWND owner) {
  DialogSearch search = {owner, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), CheckOwnedDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Child windows of `parent` (all levels), with their class and text.
struct ChildWindow {
  HWND window;
  std::wstring class_name, text;
};
BOOL CALLBACK AddChildWindow(HWND window, LPARAM data) {
  wchar_t class_name[64] = {}, text[256] = {};
  GetClassNameW(window, class_name, 64);
  GetWindowTextW(window, text, 256);
  reinterpret_cast<std::vector<ChildWindow>*>(data)->push_back({window, class_name, text});
  return TRUE;
}
std::vector<ChildWindow> ChildWindows(HWND parent) {
  std::vector<ChildWindow> children;
  EnumChildWindows(parent, AddChildWindow, reinterpret_cast<LPARAM>(&children));
  return children;
}

std::wstring TreeItemText(HWND tree, HTREEITEM item) {
  wchar_t text[260] = {};
  TVITEMW data = {};
  data.mask = TVIF_TEXT;
  data.hItem = item;
  data.pszText = text;
  data.cchTextMax = 260;
  SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
  return text;
}

// The item of the folder tree whose text contains `label`, looked for on the
// top level and, expanded, one level below it. `seen` collects the texts.
HTREEITEM FindTreeItem(HWND tree, const std::wstring& label, std::wstring& seen) {
  for (HTREEITEM top = TreeView_GetRoot(tree); top; top = TreeView_GetNextSibling(tree, top)) {
    const std::wstring text = TreeItemText(tree, top);
    seen += L"[" + text + L"] ";
    if (text.find(label) != std::wstring::npos)
      return top;
    TreeView_Expand(tree, top, TVE_EXPAND);
    for (HTREEITEM child = TreeView_GetChild(tree, top); child;
         child = TreeView_GetNextSibling(tree, child)) {
      const std::wstring child_text = TreeItemText(tree, child);
      seen += L"<" + child_text + L"> ";
      if (child_text.find(label) != std::wstring::npos)
        return child;
    }
  }
  return nullptr;
}

// Counts the processes this test program starts, their own children
// included: the program puts itself into a job object of its own on first
// use, and the job counts every process that ever ran in it.
DWORD ProcessesStartedSoFar() {
  static HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created && !AssignProcessToJobObject(created, GetCurrentProcess())) {
      CloseHandle(created);
      created = nullptr;
    }
    return created;
  }();
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
  if (!job || !QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info,
                                         sizeof(info), nullptr))
    return MAXDWORD;
  return info.TotalProcesses;
}

size_t ClientWindowCount() {
  return test::FindWindowsOfClass(test::kClientWindowClass).size();
}

// The number of client windows once nothing more starts: neither the count
// of processes this program started nor that of client windows has changed
// for a second (or twenty seconds have passed). A client that a second
// launch starts a little later is counted too.
size_t ClientWindowCountOnceSettled() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + 20s;
  std::pair<DWORD, size_t> seen{ProcessesStartedSoFar(), ClientWindowCount()};
  Clock::time_point unchanged_since = Clock::now();
  while (Clock::now() - unchanged_since < 1s && Clock::now() < give_up) {
    Sleep(100);
    const std::pair<DWORD, size_t> now{ProcessesStartedSoFar(), ClientWindowCount()};
    if (now != seen) {
      seen = now;
      unchanged_since = Clock::now();
    }
  }
  return seen.second;
}

// Makes a recorder the shell's handler of https URLs for its lifetime: the
// command interpreter writes the URL it is handed into a file. This observes
// what the installer gives the shell (the URL, opened with the verb "open"),
// without a browser.
class HttpsUrlRecorder {
 public:
  explicit HttpsUrlRecorder(std::wstring file) : file_(std::move(file)) {
    DeleteFileW(file_.c_str());
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCommandKey, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    ScopedRegistryKey owner(key);
    wchar_t old[1024] = {};
    DWORD size = sizeof(old) - sizeof(wchar_t);
    had_value_ = RegQueryValueExW(key, nullptr, nullptr, &old_type_, reinterpret_cast<BYTE*>(old),
                                  &size) == ERROR_SUCCESS;
    old_value_ = old;
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring command = std::wstring(system) + L"\\cmd.exe /c echo %1>\"" + file_ + L"\"";
    installed_ =
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~HttpsUrlRecorder() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCommandKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
      return;
    ScopedRegistryKey owner(key);
    if (had_value_)
      RegSetValueExW(key, nullptr, 0, old_type_, reinterpret_cast<const BYTE*>(old_value_.c_str()),
                     static_cast<DWORD>((old_value_.size() + 1) * sizeof(wchar_t)));
    else
      RegDeleteValueW(key, nullptr);
  }
  HttpsUrlRecorder(const HttpsUrlRecorder&) = delete;
  HttpsUrlRecorder& operator=(const HttpsUrlRecorder&) = delete;

  bool installed() const { return installed_; }
  // The URL the handler received, once it has written all of it.
  std::optional<std::string> Received() const {
    std::ifstream in(std::filesystem::path(file_), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty() || line.back() != '\r')
      return std::nullopt;
    line.pop_back();
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    return line;
  }

 private:
  static constexpr wchar_t kCommandKey[] = L"Software\\Classes\\https\\shell\\open\\command";
  std::wstring file_;
  bool installed_ = false;
  bool had_value_ = false;
  DWORD old_type_ = REG_SZ;
  std::wstring old_value_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RemoveInstallationTraces();
    EndRunningClients();
    folder_ = scratch_ / L"zmbr";
    config_.SetInstallationPath(folder_);
    config_.SetAutoBoot(false);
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
  void PressKey(UINT key) {
    PostMessageW(window_.m_hWnd, WM_KEYDOWN, key, 1);
    PostMessageW(window_.m_hWnd, WM_KEYUP, key, 1 | (3u << 30));
  }
  void PressShiftTab() {
    PostMessageW(window_.m_hWnd, WM_KEYDOWN, VK_SHIFT, 1);
    PressKey(VK_TAB);
    PostMessageW(window_.m_hWnd, WM_KEYUP, VK_SHIFT, 1 | (3u << 30));
  }
  // The name of the focused control after the keys posted so far.
  std::wstring FocusAfterKeys() {
    Drain();
    SOUI::SWindow* focused = window_.GetFocusedWindow();
    return focused ? std::wstring(focused->GetName()) : L"";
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
      EXPECT_EQ(answerer.boxes[i].type, expected[i].type) << i;
      EXPECT_EQ(answerer.boxes[i].icon, expected[i].icon) << i;
    }
  }
  // Quick installation into the scratch folder, waited for to the end,
  // started with the button or with Enter.
  void InstallThroughTheWindow(bool with_enter = false) {
    BoxAnswerer answerer;
    if (with_enter)
      PressKey(VK_RETURN);
    else
      Click(L"btn_quick_installation");
    ASSERT_TRUE(
        test::WaitUntilAfterAnyMessage([&] { return Page() == CMainDlg::kInstallingPage; }));
    EXPECT_TRUE(Find(L"btn_close")->IsDisabled());
    ASSERT_TRUE(test::WaitUntil([&] { return Page() == CMainDlg::kCompletionPage; }, 120s))
        << "the installation did not complete";
    EXPECT_TRUE(answerer.boxes.empty());
  }

  static constexpr int kLeft = 100, kTop = 100;
  // The window as start-up makes it: over a configuration read from the
  // installer's own resource, reporting through a front of its own.
  InstallationConfigure config_ = test::ConfigurationFromResource();
  test::TempFolder scratch_;
  std::wstring folder_;
  CMainDlg window_{kKit->app(), config_, test::ReportingServices()};
  int frames_ = 0;
};

TEST_F(MainWindowTest, OpensOnTheDefaultViewWithTheConfiguredFolder) {
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  EXPECT_EQ(std::wstring(Find(L"edit_install_dir")->GetWindowText()), folder_);
  EXPECT_EQ(window_.GetInstallationPath(), folder_);
  ASSERT_FALSE(config_.GetVersion().empty());
  EXPECT_EQ(std::wstring(Find(L"text_version")->GetWindowText()), config_.GetVersion());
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
  ExpectBoxes(answerer, {{L"请先同意许可协议！", L"", kWarning, kWarningIcon},
                         {L"请先同意许可协议！", L"", kWarning, kWarningIcon}});
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  EXPECT_FALSE(test::FolderExists(folder_));
}

TEST_F(MainWindowTest, TypedPathsAreCleanedAndTheirDriveMeasured) {
  Click(L"btn_custom_installation");
  Drain();
  const auto free_on_c = [] {
    ULARGE_INTEGER bytes = {};
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &bytes, nullptr, nullptr));
    return bytes.QuadPart;
  };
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
    const ULONGLONG before = free_on_c();
    TypePath(c.typed);
    const ULONGLONG after = free_on_c();
    EXPECT_EQ(window_.GetInstallationPath(), c.clean);
    if (c.measured) {
      // Drive C: is shared with other programs that may write while the
      // path is typed (the other build's tests among them): the window's
      // figure lies between the two measurements around it, within 64 MiB.
      const ULONGLONG shown = window_.GetFreeSpaceBytes();
      constexpr ULONGLONG kSlack = 64ull << 20;
      EXPECT_GE(shown + kSlack, std::min(before, after))
          << shown << " against " << before << "-" << after;
      EXPECT_LE(shown, std::max(before, after) + kSlack)
          << shown << " against " << before << "-" << after;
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

// A folder on a drive that does not exist: refused with its own box, not
// with the disk-space warning its unknown room would give.
TEST_F(MainWindowTest, AFolderOnAMissingDriveIsRefusedWithItsOwnBox) {
  Click(L"btn_custom_installation");
  Drain();
  ASSERT_EQ(GetDriveTypeW(L"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  TypePath(L"Q:\\zmbr");
  BoxAnswerer answerer({IDOK});
  Click(L"btn_quick_installation");
  ASSERT_TRUE(test::WaitUntil([&] { return !answerer.boxes.empty(); }));
  Drain();
  ExpectBoxes(answerer,
              {{L"安装路径所在的磁盘不存在，请重新设置安装路径！", L"", kWarning, kWarningIcon}});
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
    ExpectBoxes(answerer, {{text, L"", kWarning, kWarningIcon}});
    EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  }
  for (const auto& [path, bytes] : planted)
    EXPECT_EQ(test::ReadFileBytes(path), bytes) << WideToUtf8(path);
  EXPECT_FALSE(test::FileExists(L"C:\\uninstall.dat"));
  EXPECT_FALSE(test::FileExists(L"C:\\talvin.exe"));
  EXPECT_NE(config_.GetInstallationPath(), L"C:\\");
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
  InstallThroughTheWindow(/*with_enter=*/true);
  EXPECT_EQ(config_.GetInstallationPath(), folder_);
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
  EXPECT_TRUE(config_.GetAutoBoot());
  const std::optional<std::wstring> run = ReadAutoRunValue();
  ASSERT_TRUE(run.has_value());
  EXPECT_NE(run->find(folder_ + L"\\talvin.exe"), std::wstring::npos) << WideToUtf8(*run);
  EXPECT_EQ(FindClientWindow(), nullptr) << "closing must not start the client";
}

// "立即体验" starts the installed client from its folder, once, and closes
// the window; an unticked auto-start removes the entry. The second click
// comes before the window has handled the close that the first one asked
// for (a double click, or a click that lands while the shell call pumps).
TEST_F(MainWindowTest, ExperienceNowStartsTheClientOnceAndAppliesTheChoice) {
  ASSERT_TRUE(SetAutoRun(true, L"C:\\old"));
  config_.SetAutoBoot(true);
  InstallThroughTheWindow();
  auto* auto_boot = dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_auto_boot"));
  ASSERT_TRUE(auto_boot->IsChecked());
  Click(L"checkbox_auto_boot");
  Drain();
  ASSERT_FALSE(auto_boot->IsChecked());

  const DWORD started_before = ProcessesStartedSoFar();
  ASSERT_NE(started_before, MAXDWORD) << "this program cannot count the processes it starts";
  Click(L"btn_experience_immediately");
  Click(L"btn_experience_immediately");
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(WindowEnded());
  EXPECT_FALSE(config_.GetAutoBoot());
  EXPECT_FALSE(ReadAutoRunValue().has_value());
  ASSERT_TRUE(test::WaitUntil([] { return FindClientWindow() != nullptr; },
                              std::chrono::milliseconds(kClientWindowTimeoutMs)))
      << "the client did not start";
  // The command interpreter and the client, seen by the counter that the
  // test without a client relies on.
  EXPECT_GE(ProcessesStartedSoFar(), started_before + 2);
  EXPECT_EQ(ClientWindowCountOnceSettled(), 1u) << "the client was started more than once";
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
// keeps open; the window waits for the worker, which takes back every change
// it made (the channel file that the cleanup took away returns, what it
// extracted goes), writes no registration or link, and then the window ends.
TEST_F(MainWindowTest, ClosingFromOutsideWhileInstallingCancelsAndWaits) {
  ASSERT_TRUE(test::WriteFileAndFolders(folder_ + L"\\NetRepair.exe", "the user's own file"));
  ASSERT_TRUE(test::WriteFileAndFolders(folder_ + L"\\config\\config.txt", "an earlier channel"));
  // An earlier installation's folder: the installer takes no other folder
  // with files.
  ASSERT_TRUE(test::MakeEarlierInstallation(folder_, config_.GetRegSubKeyUninstall()));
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
    ASSERT_TRUE(
        test::WaitUntilAfterAnyMessage([&] { return Page() == CMainDlg::kInstallingPage; }));
  }
  ASSERT_TRUE(test::WaitUntil([&] {
    return test::ReadFileBytes(folder_ + L"\\tmp\\InstallationFiles.7z").size() == archive.size();
  })) << "the payload was never written";

  BoxAnswerer answerer({IDOK});
  PostMessageW(window_.m_hWnd, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  held.Reset();
  EXPECT_TRUE(WindowEnded());
  ExpectBoxes(answerer, {{L"您确定取消安装Zembra加速器吗？", L"", kQuestion, kWarningIcon}});

  EXPECT_EQ(test::ReadTree(folder_), before);
  EXPECT_FALSE(test::FolderExists(folder_ + L"\\tmp"));
  // Nothing registered: the entry has only the location it was given.
  ScopedRegistryKey key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (std::wstring(kUninstallKeyRoot) + kProductDisplayName).c_str(), 0,
                          KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Receive()),
            ERROR_SUCCESS);
  EXPECT_NE(RegQueryValueExW(key.Get(), L"UninstallString", nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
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

// A typed folder that exists and holds someone else's files: the window asks
// its overwrite question as for any existing folder, and the worker then
// refuses the folder (nothing of it is changed); the window shows the
// refusal and ends.
TEST_F(MainWindowTest, AFolderWithSomeoneElsesFilesIsRefusedAndKeptAsItWas) {
  ASSERT_TRUE(test::WriteFileAndFolders(folder_ + L"\\notes\\mine.txt", "the user's"));
  const auto before = test::ReadTree(folder_);
  BoxAnswerer answerer({IDOK, IDOK});
  Click(L"btn_quick_installation");
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(WindowEnded());
  ExpectBoxes(answerer, {{L"安装路径已存在，是否覆盖原有内容！", L"", kQuestion, kWarningIcon},
                         {L"请选择一个具体的安装文件夹，不能直接安装到磁盘根目录或系统目录！",
                          L"安装失败", kError, kErrorIcon}});
  EXPECT_EQ(test::ReadTree(folder_), before);
  EXPECT_FALSE(test::FolderExists(folder_ + L"\\tmp"));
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
    ExpectBoxes(answerer, {{failure ? failure : L"", L"安装失败", kError, kErrorIcon}});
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
    ExpectBoxes(answerer, {{question, L"", kQuestion, kWarningIcon},
                           {question, L"", kQuestion, kWarningIcon}});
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
    ExpectBoxes(answerer, {{question, L"", kQuestion, kWarningIcon}});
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

// Tab walks the controls of the first page that are shown, in the order
// licence box, licence link, custom installation, folder, change folder,
// "快速安装", round the end, with a dotted mark on the focused one; Space
// acts on it.
TEST_F(MainWindowTest, TabWalksTheShownControlsAndSpaceActsOnThem) {
  const std::wstring box = L"checkbox_license_agreement", link = L"text_license_agreement",
                     custom = L"btn_custom_installation", edit = L"edit_install_dir",
                     change = L"btn_change_path", quick = L"btn_quick_installation";
  const RECT link_rect = Find(link.c_str())->GetWindowRect();
  auto dark_on_top_edge = [&](const test::ScreenCapture& shot) {
    return shot.Count({link_rect.left, link_rect.top, link_rect.right, link_rect.top + 1}, IsDark);
  };
  EXPECT_EQ(dark_on_top_edge(*Shoot(L"main-window-no-focus.png")), 0);

  std::vector<std::wstring> order;
  for (int i = 0; i < 5; ++i) {
    PressKey(VK_TAB);
    order.push_back(FocusAfterKeys());
  }
  EXPECT_EQ(order, (std::vector<std::wstring>{box, link, custom, quick, box}));
  PressShiftTab();
  EXPECT_EQ(FocusAfterKeys(), quick);
  PressShiftTab();
  EXPECT_EQ(FocusAfterKeys(), custom);
  PressShiftTab();
  ASSERT_EQ(FocusAfterKeys(), link);
  EXPECT_GE(dark_on_top_edge(*Shoot(L"main-window-focus-on-link.png")),
            (link_rect.right - link_rect.left) / 4)
      << "no focus mark on the link";

  // Space ticks and unticks the focused licence box.
  auto* licence = dynamic_cast<SOUI::SCheckBox*>(Find(box.c_str()));
  PressShiftTab();
  ASSERT_EQ(FocusAfterKeys(), box);
  PressKey(VK_SPACE);
  Drain();
  EXPECT_FALSE(licence->IsChecked());
  PressKey(VK_SPACE);
  Drain();
  EXPECT_TRUE(licence->IsChecked());

  // Space on "自定义安装" opens the custom view, whose order goes on to the
  // folder and its button; the hidden licence line drops out.
  PressShiftTab();
  ASSERT_EQ(FocusAfterKeys(), quick);
  PressShiftTab();
  ASSERT_EQ(FocusAfterKeys(), custom);
  PressKey(VK_SPACE);
  Drain();
  ASSERT_TRUE(IsShown(L"container_change_path"));
  order.clear();
  for (int i = 0; i < 4; ++i) {
    PressKey(VK_TAB);
    order.push_back(FocusAfterKeys());
  }
  EXPECT_EQ(order, (std::vector<std::wstring>{edit, change, quick, custom}));
}

TEST_F(MainWindowTest, SpaceOnTheLicenceLinkOpensTheLicencePage) {
  HttpsUrlRecorder recorder(scratch_ / L"opened-url.txt");
  ASSERT_TRUE(recorder.installed());
  PressKey(VK_TAB);
  PressKey(VK_TAB);
  ASSERT_EQ(FocusAfterKeys(), L"text_license_agreement");
  PressKey(VK_SPACE);
  ASSERT_TRUE(test::WaitUntil([&] { return recorder.Received().has_value(); }))
      << "the shell's https handler was not started";
  EXPECT_EQ(Utf8ToWide(*recorder.Received()),
            std::wstring(L"https://" ZMBR_LICENCE_HOST L"/userAgreement_check.html"));
}

TEST_F(MainWindowTest, TheLicenceLinkHandsItsPageToTheShell) {
  HttpsUrlRecorder recorder(scratch_ / L"opened-url.txt");
  ASSERT_TRUE(recorder.installed());
  Click(L"text_license_agreement");
  ASSERT_TRUE(test::WaitUntil([&] { return recorder.Received().has_value(); }))
      << "the shell's https handler was not started";
  EXPECT_EQ(Utf8ToWide(*recorder.Received()),
            std::wstring(L"https://" ZMBR_LICENCE_HOST L"/userAgreement_check.html"));
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
}

// Enter is the first page's "快速安装" (here refused for the unticked
// licence); Esc asks the cancel question as the close button does, and the
// box answers Esc with its close button (the window stays) and Enter with
// its first button, OK (the window ends).
TEST_F(MainWindowTest, EnterStartsTheInstallationAndEscAsksToCancel) {
  Click(L"checkbox_license_agreement");
  Drain();
  const wchar_t* question = L"您确定取消安装Zembra加速器吗？";
  BoxAnswerer answerer({IDOK, BoxAnswerer::kPressEscape, BoxAnswerer::kPressEnter});
  PressKey(VK_RETURN);
  ASSERT_TRUE(test::WaitUntil([&] { return answerer.boxes.size() == 1; }));
  Drain();
  PressKey(VK_ESCAPE);
  ASSERT_TRUE(test::WaitUntil([&] { return answerer.boxes.size() == 2; }));
  Drain();
  EXPECT_FALSE(WindowEnded()) << "Esc in the box is its close button, which keeps the window";
  PressKey(VK_ESCAPE);
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(WindowEnded());
  ExpectBoxes(answerer, {{L"请先同意许可协议！", L"", kWarning, kWarningIcon},
                         {question, L"", kQuestion, kWarningIcon},
                         {question, L"", kQuestion, kWarningIcon}});
}

// Esc follows the close button: nothing while installing (the button is
// disabled), and on the completion page it closes without a question and
// applies the auto-start choice.
TEST_F(MainWindowTest, EscDoesNothingWhileInstallingAndClosesTheCompletionPage) {
  Find(L"btn_close")->EnableWindow(false, true);  // as the start of an installation leaves it
  window_.FindChildByName2<SOUI::STabCtrl>(L"tab_installer")->SetCurSel(CMainDlg::kInstallingPage);
  {
    BoxAnswerer answerer;
    PressKey(VK_ESCAPE);
    PressKey(VK_RETURN);
    Drain();
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_FALSE(WindowEnded());
    EXPECT_EQ(Page(), CMainDlg::kInstallingPage);
  }
  ASSERT_TRUE(SetAutoRun(true, L"C:\\old"));
  PostMessageW(window_.m_hWnd, WM_INSTALL_COMPLETE, 0, 0);
  Drain();
  ASSERT_EQ(Page(), CMainDlg::kCompletionPage);
  BoxAnswerer answerer;
  PressKey(VK_ESCAPE);
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_FALSE(config_.GetAutoBoot());
  EXPECT_FALSE(ReadAutoRunValue().has_value());
}

// The real folder browser, driven from inside its own loop: it opens over
// the window's centre at the folder in the field, or (as here, before the
// installation made it) its nearest existing parent, with OK ready to take
// it; Cancel leaves the path, a drive picked in the tree gives its "zmbr"
// folder.
TEST_F(MainWindowTest, TheFolderBrowserPicksADriveAndCancelKeepsThePath) {
  Click(L"btn_custom_installation");
  Drain();
  ASSERT_FALSE(test::FolderExists(folder_));
  const std::wstring parent = scratch_.path();
  const std::wstring parent_name = parent.substr(parent.find_last_of(L'\\') + 1);
  for (const bool pick : {false, true}) {
    SCOPED_TRACE(pick ? "pick C:" : "cancel");
    std::wstring title_seen, items_seen, selected;
    bool picked = false, ok_enabled = false;
    RECT browser = {};
    ThreadTimer driver(
        [&] {
          HWND dialog = FindOwnedDialog(window_.m_hWnd);
          if (!dialog)
            return false;
          HWND tree = nullptr;
          for (const ChildWindow& child : ChildWindows(dialog)) {
            if (child.text == L"请选择Zembra加速器的安装路径")
              title_seen = child.text;
            if (child.class_name == WC_TREEVIEWW)
              tree = child.window;
          }
          if (!pick) {
            if (!tree || !TreeView_GetSelection(tree))
              return false;
            selected = TreeItemText(tree, TreeView_GetSelection(tree));
            // The tree selects its root first and the start folder once the
            // browser has told it (seen read in between on a busy machine);
            // a start folder that never comes is given up after 20 s.
            if (selected != parent_name)
              return false;
            ok_enabled = IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE;
            GetWindowRect(dialog, &browser);
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return true;
          }
          if (!tree)
            return false;
          HTREEITEM drive = FindTreeItem(tree, L"(C:)", items_seen);
          if (!drive)
            return false;
          TreeView_SelectItem(tree, drive);
          picked = true;
          PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
          return true;
        },
        [&] {
          if (HWND dialog = FindOwnedDialog(window_.m_hWnd))
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
    Click(L"btn_change_path");
    ASSERT_TRUE(test::WaitUntil([&] { return driver.done(); }, 30s));
    Drain();
    EXPECT_EQ(title_seen, L"请选择Zembra加速器的安装路径");
    EXPECT_EQ(picked, pick) << WideToUtf8(items_seen);
    if (!pick) {
      EXPECT_EQ(selected, parent_name);
      EXPECT_TRUE(ok_enabled);
      RECT window;
      GetWindowRect(window_.m_hWnd, &window);
      EXPECT_NEAR(browser.left + browser.right, window.left + window.right, 2);
      EXPECT_NEAR(browser.top + browser.bottom, window.top + window.bottom, 2);
    }
    const std::wstring expected = pick ? L"C:\\zmbr" : folder_;
    EXPECT_EQ(std::wstring(Find(L"edit_install_dir")->GetWindowText()), expected);
    EXPECT_EQ(window_.GetInstallationPath(), expected);
  }
}

// A folder below a file cannot be created: refused by the folder check,
// before the disk space is weighed or anything is made, on the first page,
// with nothing stored.
TEST_F(MainWindowTest, AFolderThatCannotBeCreatedIsRefused) {
  const std::wstring blocker = scratch_ / L"a-file";
  {
    ScopedHandle file(CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
  }
  Click(L"btn_custom_installation");
  Drain();
  TypePath(blocker + L"\\zmbr");
  BoxAnswerer answerer({IDOK});
  Click(L"btn_quick_installation");
  ASSERT_TRUE(test::WaitUntil([&] { return !answerer.boxes.empty(); }));
  Drain();
  ExpectBoxes(answerer,
              {{L"安装路径是一个已存在的文件，请重新设置安装路径！", L"", kWarning, kWarningIcon}});
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);
  EXPECT_FALSE(Find(L"btn_close")->IsDisabled());
  EXPECT_EQ(config_.GetInstallationPath(), folder_) << "a refused folder is not stored";
}

// Drive U: is a small tmpfs that the window tests' fixture maps: its free
// space is measured, shown in red, and refuses the installation.
TEST_F(MainWindowTest, ADriveTooSmallShowsItsFreeSpaceInRedAndRefuses) {
  ULARGE_INTEGER free_on_u = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"U:\\", &free_on_u, nullptr, nullptr))
      << "drive U: is missing: run the tests through scripts/test";
  ASSERT_GT(free_on_u.QuadPart, 0u);
  ASSERT_LT(free_on_u.QuadPart, kRequiredInstallSize);
  Click(L"btn_custom_installation");
  Drain();
  TypePath(L"U:\\zmbr");
  EXPECT_EQ(window_.GetFreeSpaceBytes(), free_on_u.QuadPart);
  SOUI::SWindow* available = Find(L"text_available_space");
  EXPECT_EQ(std::wstring(available->GetWindowText()), FormatByteSize(free_on_u.QuadPart));
  EXPECT_EQ(available->GetTextColor().GetValue(), 0xFFFF0000u);
  BoxAnswerer answerer({IDOK});
  Click(L"btn_quick_installation");
  ASSERT_TRUE(test::WaitUntil([&] { return !answerer.boxes.empty(); }));
  Drain();
  ExpectBoxes(answerer, {{L"磁盘剩余空间不足，请选择其它安装路径！", L"", kWarning, kWarningIcon}});
}

// Without the client in the installed folder, "立即体验" starts nothing and
// still ends the window with the auto-start choice applied.
TEST_F(MainWindowTest, ExperienceNowWithoutTheClientStartsNothingAndCloses) {
  ASSERT_TRUE(SetAutoRun(true, L"C:\\old"));
  PostMessageW(window_.m_hWnd, WM_INSTALL_COMPLETE, 0, 0);
  Drain();
  ASSERT_EQ(Page(), CMainDlg::kCompletionPage);
  ASSERT_FALSE(test::FileExists(folder_ + L"\\talvin.exe"));
  auto* auto_boot = dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_auto_boot"));
  ASSERT_FALSE(auto_boot->IsChecked());
  const DWORD started_before = ProcessesStartedSoFar();
  ASSERT_NE(started_before, MAXDWORD) << "this program cannot count the processes it starts";
  Click(L"btn_experience_immediately");
  ASSERT_EQ(WaitForQuit(), std::optional<WPARAM>(1));
  EXPECT_TRUE(WindowEnded());
  EXPECT_FALSE(ReadAutoRunValue().has_value());
  // A process is counted when it is created, inside the shell call that the
  // button would make before the window closes.
  EXPECT_EQ(ProcessesStartedSoFar(), started_before);
}

// Only frame 0 is carried: a step at frame 0 decodes it into the picture,
// the steps at missing frames leave the picture alone, and each step counts
// on, round 240.
TEST_F(MainWindowTest, TheBackgroundFrameStepShowsTheCarriedFrame) {
  auto* background = dynamic_cast<SOUI::SImageWnd*>(Find(L"img_bkgnd_ani"));
  ASSERT_NE(background, nullptr);
  ASSERT_EQ(background->GetImage(), nullptr) << "the skin is drawn until the first step";
  auto step = [&] {
    PostMessageW(window_.m_hWnd, WM_TIMER, CMainDlg::kBackgroundFrameTimer, 0);
    Drain();
  };
  step();
  const SOUI::SImage frame0 = background->GetImage();
  ASSERT_NE(frame0, nullptr);
  EXPECT_EQ(frame0->GetWidth(), 800u);
  EXPECT_EQ(frame0->GetHeight(), 400u);
  EXPECT_EQ(background->GetUserData(), 1u);
  for (ULONG_PTR expected : {2u, 3u}) {
    step();
    EXPECT_EQ(background->GetUserData(), expected);
    EXPECT_EQ(background->GetImage(), frame0) << "no frame " << expected - 1 << " is carried";
  }
  background->SetUserData(240);  // wraps round to frame 0, decoded afresh
  step();
  EXPECT_EQ(background->GetUserData(), 1u);
  ASSERT_NE(background->GetImage(), nullptr);
  EXPECT_NE(background->GetImage(), frame0);
  EXPECT_EQ(background->GetImage()->GetWidth(), 800u);
}

}  // namespace

const test::KitTestEnvironment& test::MainWindowTests() {
  return *kKit;
}

}  // namespace zmbr
