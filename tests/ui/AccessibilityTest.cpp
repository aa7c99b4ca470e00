// The installer window as a screen reader meets it, in the window's own
// thread: AccessibleObjectFromWindow, AccessibleChildren and the properties
// of each child through the system's oleacc, default actions instead of
// clicks, and a WinEvent listener. The window runs for real (a real
// installation into a scratch folder); only the accessibility client drives
// it. The same tree across processes is checked by the end-to-end tests.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleacc.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/TextConversion.h"
#include "kit/SKit.h"
#include "settings/InstallationConfigure.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/WorkerTestSupport.h"
#include "tests/support/AccessibleReader.h"
#include "tests/support/BoxAnswerer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadTimer.h"
#include "tests/ui/MainWindowTestsEnvironment.h"
#include "ui/CMainDlg.h"

namespace zmbr {
namespace {

using namespace std::chrono_literals;
using test::AccessibleClient;
using test::AccessibleItem;
using test::WinEventRecorder;

// The kit and the configuration are set up for the whole program by
// MainWindowTest.cpp, whose program this is.

// Handles everything posted to this thread so far (a marker posted last
// arrives after it), in two rounds for what the handlers post themselves.
void Drain() {
  for (int round = 0; round < 2; ++round) {
    constexpr UINT kMarker = WM_APP + 0x79;
    PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != kMarker) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// Lets the window run the default actions asked of it so far: the kit runs
// one a moment after the reader's call has returned.
void RunDefaultActions(const SOUI::SHostWnd& host) {
  Drain();
  EXPECT_TRUE(test::WaitUntil([&] { return !host.HasPendingActions(); }));
  Drain();
}

// What a reader should say of a control: role and name, and the kit's
// control it stands for (for its drawn place); no control for texts that the
// window fills in.
struct Expected {
  LONG role;
  std::wstring name;
  const wchar_t* control = nullptr;
};

std::string Describe(const std::vector<AccessibleItem>& items) {
  std::string text;
  for (const AccessibleItem& item : items)
    text += "[" + test::RoleName(item.role) + " " + WideToUtf8(item.name) + "] ";
  return text;
}

// The drawn rectangle of a control on the screen.
RECT DrawnRect(HWND window, const SOUI::SWindow& control) {
  RECT rect = control.GetWindowRect();
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RemoveInstallationTraces();
    folder_ = scratch_ / L"zmbr";
    config_.SetInstallationPath(folder_);
    config_.SetAutoBoot(false);
    ASSERT_NE(window_.Create(nullptr), nullptr);
    SendMessageW(window_.m_hWnd, WM_INITDIALOG, 0, 0);
    SetWindowPos(window_.m_hWnd, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(window_.m_hWnd, SW_SHOWNORMAL);
    window_.UpdateNow();
    Drain();
    HRESULT result = S_OK;
    client_ = AccessibleClient::FromWindow(window_.m_hWnd, &result);
    ASSERT_TRUE(client_.has_value()) << std::hex << result;
  }
  void TearDown() override {
    client_.reset();
    if (IsWindow(window_.m_hWnd))
      DestroyWindow(window_.m_hWnd);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    test::RemoveInstallationTraces();
  }

  // The tree lists exactly `expected`, in order; each child's location is
  // its control's drawn rectangle, and a hit test there finds it.
  void ExpectTree(const std::vector<Expected>& expected) {
    const std::vector<AccessibleItem> items = client_->Children();
    ASSERT_EQ(items.size(), expected.size()) << Describe(items);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(WideToUtf8(expected[i].name));
      const AccessibleItem& item = items[i];
      EXPECT_EQ(item.role, expected[i].role) << test::RoleName(item.role);
      EXPECT_EQ(item.name, expected[i].name);
      EXPECT_FALSE(item.Has(STATE_SYSTEM_INVISIBLE));
      ASSERT_LT(item.location.left, item.location.right);
      ASSERT_LT(item.location.top, item.location.bottom);
      if (expected[i].control) {
        SOUI::SWindow* control = window_.FindChildByName(expected[i].control);
        ASSERT_NE(control, nullptr);
        const RECT drawn = DrawnRect(window_.m_hWnd, *control);
        EXPECT_TRUE(EqualRect(&item.location, &drawn))
            << item.location.left << "," << item.location.top << " against " << drawn.left << ","
            << drawn.top;
        EXPECT_EQ(item.Has(STATE_SYSTEM_FOCUSABLE), control->IsFocusable());
      }
      const POINT centre = {(item.location.left + item.location.right) / 2,
                            (item.location.top + item.location.bottom) / 2};
      EXPECT_EQ(client_->HitTest(centre), std::optional<LONG>(item.id));
    }
  }
  AccessibleItem Child(const std::wstring& name) {
    std::optional<AccessibleItem> item = client_->Child(name);
    EXPECT_TRUE(item.has_value()) << WideToUtf8(name) << " is not in "
                                  << Describe(client_->Children());
    return item.value_or(AccessibleItem{});
  }
  void PressKey(UINT key) {
    PostMessageW(window_.m_hWnd, WM_KEYDOWN, key, 1);
    PostMessageW(window_.m_hWnd, WM_KEYUP, key, 1 | (3u << 30));
    Drain();
  }
  int Page() const { return window_.GetCurrentPage(); }

  InstallationConfigure config_ = test::ConfigurationFromResource();
  test::TempFolder scratch_;
  std::wstring folder_;
  CMainDlg window_{test::MainWindowTests().app(), config_, test::ReportingServices()};
  std::optional<AccessibleClient> client_;
};

TEST_F(AccessibilityTest, TheFirstPageInBothViews) {
  const AccessibleItem self = client_->Self();
  EXPECT_EQ(self.role, ROLE_SYSTEM_CLIENT);
  EXPECT_EQ(self.name, L"Zembra加速器安装包");
  const std::wstring version = config_.GetVersion();
  const std::vector<Expected> title_bar = {
      {ROLE_SYSTEM_STATICTEXT, L"v"},
      {ROLE_SYSTEM_STATICTEXT, version, L"text_version"},
      {ROLE_SYSTEM_PUSHBUTTON, L"最小化", L"btn_min"},
      {ROLE_SYSTEM_PUSHBUTTON, L"关闭", L"btn_close"},
      {ROLE_SYSTEM_PUSHBUTTON, L"快速安装", L"btn_quick_installation"},
  };
  std::vector<Expected> first = title_bar;
  first.insert(first.end(),
               {
                   {ROLE_SYSTEM_CHECKBUTTON, L"已阅读并同意", L"checkbox_license_agreement"},
                   {ROLE_SYSTEM_LINK, L"许可协议", L"text_license_agreement"},
                   {ROLE_SYSTEM_PUSHBUTTON, L"自定义安装", L"btn_custom_installation"},
               });
  ExpectTree(first);
  // At the window's DPI (the screen runs at several, see dpi-runs.sh): the
  // button's 164 layout units in pixels.
  EXPECT_EQ(window_.GetScale(), SOUI::NormalizeDpiScale(SOUI::GetWindowScale(window_.m_hWnd)));
  const RECT quick = Child(L"快速安装").location;
  EXPECT_EQ(quick.right - quick.left, 164 * window_.GetScale() / 100);
  const AccessibleItem licence = Child(L"已阅读并同意");
  EXPECT_TRUE(licence.Has(STATE_SYSTEM_CHECKED));
  EXPECT_EQ(licence.action, L"取消选中");
  EXPECT_EQ(Child(L"快速安装").action, L"按下");
  EXPECT_EQ(Child(L"许可协议").action, L"打开");
  EXPECT_TRUE(Child(L"许可协议").Has(STATE_SYSTEM_LINKED));
  EXPECT_EQ(client_->Navigate(CHILDID_SELF, NAVDIR_FIRSTCHILD),
            std::optional<LONG>(client_->Children().front().id));
  EXPECT_EQ(client_->Navigate(Child(L"快速安装").id, NAVDIR_NEXT), std::optional<LONG>(licence.id));

  // The custom view, opened by its button's default action.
  ASSERT_EQ(client_->DoDefaultAction(Child(L"自定义安装").id), S_OK);
  RunDefaultActions(window_);
  const std::wstring free_space = window_.FindChildByName(L"text_available_space")->GetWindowText();
  std::vector<Expected> custom = title_bar;
  custom.insert(custom.end(),
                {
                    {ROLE_SYSTEM_TEXT, L"安装位置", L"edit_install_dir"},
                    {ROLE_SYSTEM_PUSHBUTTON, L"更改路径", L"btn_change_path"},
                    {ROLE_SYSTEM_STATICTEXT, L"安装位置："},
                    {ROLE_SYSTEM_STATICTEXT, L"软件大小："},
                    {ROLE_SYSTEM_STATICTEXT, L"210.00MB", L"text_software_size"},
                    {ROLE_SYSTEM_STATICTEXT, L"可用空间："},
                    {ROLE_SYSTEM_STATICTEXT, free_space, L"text_available_space"},
                    {ROLE_SYSTEM_PUSHBUTTON, L"自定义安装", L"btn_custom_installation"},
                });
  ExpectTree(custom);
  EXPECT_EQ(Child(L"安装位置").value, folder_);
  // The licence box is hidden now: its id still names it, as invisible.
  EXPECT_TRUE(client_->Item(licence.id).Has(STATE_SYSTEM_INVISIBLE));
}

TEST_F(AccessibilityTest, TabRaisesFocusEventsNamingTheFocusedControl) {
  WinEventRecorder recorder(GetCurrentProcessId());
  ASSERT_TRUE(recorder.ok());
  for (const wchar_t* name :
       {L"已阅读并同意", L"许可协议", L"自定义安装", L"快速安装", L"已阅读并同意"}) {
    SCOPED_TRACE(WideToUtf8(name));
    recorder.events.clear();
    PressKey(VK_TAB);
    std::vector<LONG> focused;
    for (const auto& event : recorder.events)
      if (event.event == EVENT_OBJECT_FOCUS && event.window == window_.m_hWnd &&
          event.object == OBJID_CLIENT)
        focused.push_back(event.child);
    ASSERT_EQ(focused.size(), 1u);
    const AccessibleItem item = client_->Item(focused[0]);
    EXPECT_EQ(item.name, name);
    EXPECT_TRUE(item.Has(STATE_SYSTEM_FOCUSED));
    EXPECT_EQ(client_->Focus(), std::optional<LONG>(focused[0]));
  }
  // Taking the focus through the reader moves the kit's focus.
  const AccessibleItem quick = Child(L"快速安装");
  recorder.events.clear();
  ASSERT_EQ(client_->Select(quick.id, SELFLAG_TAKEFOCUS), S_OK);
  Drain();
  EXPECT_EQ(recorder.Count(EVENT_OBJECT_FOCUS, window_.m_hWnd, quick.id), 1u);
  EXPECT_EQ(window_.GetFocusedWindow(), window_.FindChildByName(L"btn_quick_installation"));
}

// "快速安装" through its default action alone installs; the progress bar's
// value rises to 100 with a few events a second; the completion page's check
// box toggles through its default action with a state event.
TEST_F(AccessibilityTest, QuickInstallByDefaultActionToTheCompletionPage) {
  WinEventRecorder recorder(GetCurrentProcessId());
  ASSERT_TRUE(recorder.ok());
  test::BoxAnswerer answerer;
  ASSERT_EQ(client_->DoDefaultAction(Child(L"快速安装").id), S_OK);
  ASSERT_TRUE(test::WaitUntilAfterAnyMessage([&] { return Page() == CMainDlg::kInstallingPage; }))
      << "boxes: " << answerer.boxes.size()
      << (answerer.boxes.empty() ? std::string() : " " + WideToUtf8(answerer.boxes[0].text))
      << ", page " << Page();
  const ULONGLONG started = GetTickCount64();
  // Read before this thread handles the worker's next message.
  ExpectTree({
      {ROLE_SYSTEM_STATICTEXT, L"v"},
      {ROLE_SYSTEM_STATICTEXT, config_.GetVersion(), L"text_version"},
      {ROLE_SYSTEM_PUSHBUTTON, L"最小化", L"btn_min"},
      {ROLE_SYSTEM_PUSHBUTTON, L"关闭", L"btn_close"},
      {ROLE_SYSTEM_STATICTEXT, L"加速线路"},
      {ROLE_SYSTEM_STATICTEXT, L"全新升级"},
      {ROLE_SYSTEM_STATICTEXT, L"延迟更低游戏更稳定！"},
      {ROLE_SYSTEM_STATICTEXT, L"正在安装中，请稍等 ..."},
      {ROLE_SYSTEM_STATICTEXT,
       window_.FindChildByName(L"text_installing_progress_value")->GetWindowText(),
       L"text_installing_progress_value"},
      {ROLE_SYSTEM_PROGRESSBAR, L"安装进度", L"progress_installing"},
  });
  const AccessibleItem bar = Child(L"安装进度");
  EXPECT_TRUE(bar.Has(STATE_SYSTEM_READONLY));
  EXPECT_TRUE(Child(L"关闭").Has(STATE_SYSTEM_UNAVAILABLE));
  EXPECT_EQ(client_->DoDefaultAction(Child(L"关闭").id), E_FAIL);
  std::vector<int> values;
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const std::wstring value = client_->Item(bar.id).value;
        if (!value.empty() && (values.empty() || _wtoi(value.c_str()) != values.back()))
          values.push_back(_wtoi(value.c_str()));
        return Page() == CMainDlg::kCompletionPage;
      },
      120s))
      << "the installation did not complete";
  const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(client_->Item(bar.id).value, L"100%");
  EXPECT_TRUE(test::FileExists(folder_ + L"\\talvin.exe"));
  EXPECT_TRUE(answerer.boxes.empty());
  const size_t value_events = recorder.Count(EVENT_OBJECT_VALUECHANGE, window_.m_hWnd, bar.id);
  EXPECT_GE(value_events, 1u);
  // The ends always, and between them at most one value every 250 ms: the
  // first may come at once, so a run of T seconds has at most 4T + 1.
  EXPECT_LE(value_events, 3 + static_cast<size_t>(seconds * 4)) << seconds << " s";
  // The page change showed the completion page's controls.
  const AccessibleItem experience = Child(L"立即体验");
  EXPECT_GE(recorder.Count(EVENT_OBJECT_SHOW, window_.m_hWnd, experience.id), 1u);

  ExpectTree({
      {ROLE_SYSTEM_STATICTEXT, L"v"},
      {ROLE_SYSTEM_STATICTEXT, config_.GetVersion(), L"text_version"},
      {ROLE_SYSTEM_PUSHBUTTON, L"最小化", L"btn_min"},
      {ROLE_SYSTEM_PUSHBUTTON, L"关闭", L"btn_close"},
      {ROLE_SYSTEM_STATICTEXT, L"安装完成"},
      {ROLE_SYSTEM_PUSHBUTTON, L"立即体验", L"btn_experience_immediately"},
      {ROLE_SYSTEM_CHECKBUTTON, L"开机自动启动", L"checkbox_auto_boot"},
  });
  EXPECT_FALSE(Child(L"关闭").Has(STATE_SYSTEM_UNAVAILABLE));

  auto* auto_boot = window_.FindChildByName2<SOUI::SCheckBox>(L"checkbox_auto_boot");
  ASSERT_NE(auto_boot, nullptr);
  const AccessibleItem check = Child(L"开机自动启动");
  for (bool checked : {true, false}) {
    SCOPED_TRACE(checked);
    EXPECT_EQ(client_->Item(check.id).action, checked ? L"选中" : L"取消选中");
    recorder.events.clear();
    ASSERT_EQ(client_->DoDefaultAction(check.id), S_OK);
    RunDefaultActions(window_);
    EXPECT_EQ(auto_boot->IsChecked(), checked);
    EXPECT_EQ(client_->Item(check.id).Has(STATE_SYSTEM_CHECKED), checked);
    EXPECT_EQ(recorder.Count(EVENT_OBJECT_STATECHANGE, window_.m_hWnd, check.id), 1u);
  }
}

// The message box: a dialog named by the template, its icon, text and
// buttons, announced with EVENT_SYSTEM_DIALOGSTART; its button's default
// action answers it.
TEST_F(AccessibilityTest, TheMessageBoxSpeaksAndIsAnsweredByDefaultAction) {
  WinEventRecorder recorder(GetCurrentProcessId());
  ASSERT_TRUE(recorder.ok());
  const AccessibleItem licence = Child(L"已阅读并同意");
  ASSERT_EQ(client_->DoDefaultAction(licence.id), S_OK);
  RunDefaultActions(window_);
  EXPECT_FALSE(client_->Item(licence.id).Has(STATE_SYSTEM_CHECKED));
  EXPECT_EQ(client_->Item(licence.id).action, L"选中");
  EXPECT_EQ(recorder.Count(EVENT_OBJECT_STATECHANGE, window_.m_hWnd, licence.id), 1u);

  std::vector<AccessibleItem> box_items;
  AccessibleItem box_self;
  HWND box = nullptr;
  RECT box_window = {};
  bool answered = false;
  test::ThreadTimer reader(
      [&] {
        box = nullptr;
        for (HWND candidate : test::FindProcessWindows(GetCurrentProcessId(), L"qpmessagebox"))
          box = candidate;
        SOUI::SHostWnd* host = SOUI::SHostWnd::FromHandle(box);
        // Read once the icon has faded in and the panel has slid down.
        if (!host || host->GetRoot()->AdvanceAnimations(GetTickCount()))
          return false;
        std::optional<AccessibleClient> box_client = AccessibleClient::FromWindow(box);
        if (!box_client)
          return false;
        box_self = box_client->Self();
        GetWindowRect(box, &box_window);
        box_items = box_client->Children();
        for (const AccessibleItem& item : box_items)
          if (item.name == L"确定")
            answered = box_client->DoDefaultAction(item.id) == S_OK;
        return true;
      },
      [&] { PostMessageW(box, WM_CLOSE, 0, 0); });
  ASSERT_EQ(client_->DoDefaultAction(Child(L"快速安装").id), S_OK);
  ASSERT_TRUE(test::WaitUntil([&] { return reader.done() && !IsWindow(box); }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(Page(), CMainDlg::kFirstPage);

  EXPECT_EQ(box_self.role, ROLE_SYSTEM_DIALOG);
  EXPECT_EQ(box_self.name, L"提示");
  const std::vector<std::pair<LONG, std::wstring>> expected = {
      {ROLE_SYSTEM_STATICTEXT, L"请先同意许可协议！"},
      {ROLE_SYSTEM_PUSHBUTTON, L"确定"},
      {ROLE_SYSTEM_PUSHBUTTON, L"关闭"},
      {ROLE_SYSTEM_GRAPHIC, L"警告"},
  };
  ASSERT_EQ(box_items.size(), expected.size()) << Describe(box_items);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(WideToUtf8(expected[i].second));
    EXPECT_EQ(box_items[i].role, expected[i].first) << test::RoleName(box_items[i].role);
    EXPECT_EQ(box_items[i].name, expected[i].second);
    // On the box, and not empty.
    RECT inside = {};
    EXPECT_LT(box_items[i].location.left, box_items[i].location.right);
    EXPECT_TRUE(IntersectRect(&inside, &box_items[i].location, &box_window) &&
                EqualRect(&inside, &box_items[i].location));
  }
  EXPECT_EQ(box_items[1].action, L"按下");
  bool dialog_started = false;
  for (const auto& event : recorder.events)
    dialog_started = dialog_started || event.event == EVENT_SYSTEM_DIALOGSTART;
  EXPECT_TRUE(dialog_started);
}

}  // namespace
}  // namespace zmbr
