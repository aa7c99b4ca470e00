// The uninstaller's window as a screen reader reads it, in the window's own
// thread through oleacc: the removing page, held by a removal that waits for
// the test, and the done page, closed by its button's default action. (The
// real uninstaller's question, its progress over a large installation and
// its done page are read from another process by the end-to-end tests.)
#include <windows.h>
#include <oleacc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"
#include "kit/SKit.h"
#include "tests/support/AccessibleReader.h"
#include "tests/support/DrawnControls.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/ScreenDpi.h"
#include "tests/support/KitTestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadTimer.h"
#include "ui/TalvinMessageBoxDialog.h"
#include "uninstaller/UninstallWindow.h"

namespace zmbr::uninstall {
namespace {

using testing::ElementsAre;
using testing::Pair;

const test::KitTestEnvironment* const kKit = test::AddKitTestEnvironment();

std::vector<std::pair<LONG, std::wstring>> RolesAndNames(
    const std::vector<test::AccessibleItem>& items) {
  std::vector<std::pair<LONG, std::wstring>> seen;
  for (const test::AccessibleItem& item : items)
    seen.emplace_back(item.role, item.name);
  return seen;
}

const test::AccessibleItem* Named(const std::vector<test::AccessibleItem>& items,
                                  const std::wstring& name) {
  for (const test::AccessibleItem& item : items)
    if (item.name == name)
      return &item;
  return nullptr;
}

// Each item's location is the drawn rectangle of the control of that name.
void ExpectDrawnAt(CUninstallDlg& window,
                   const std::vector<test::AccessibleItem>& items,
                   const std::vector<std::pair<std::wstring, const wchar_t*>>& controls) {
  for (const auto& [name, control_name] : controls) {
    SCOPED_TRACE(WideToUtf8(name));
    const test::AccessibleItem* item = Named(items, name);
    SOUI::SWindow* control = window.FindChildByName(control_name);
    ASSERT_TRUE(item && control);
    RECT drawn = control->GetWindowRect();
    MapWindowPoints(window.m_hWnd, nullptr, reinterpret_cast<POINT*>(&drawn), 2);
    EXPECT_TRUE(EqualRect(&item->location, &drawn));
  }
}

TEST(UninstallWindowAccessibility, TheRemovingAndTheDonePage) {
  ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(release);
  CUninstallDlg window(kKit->app(), [&release](const std::function<void(int)>& progress) {
    progress(40);
    WaitForSingleObject(release.Get(), 30000);
    progress(100);
    return true;
  });
  ASSERT_NE(window.Create(nullptr, 100, 100, 0, 0), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
  SOUI::SWindow* percent = window.FindChildByName(L"text_uninstalling_progress_value");
  ASSERT_NE(percent, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return percent->GetWindowText() == L"40%"; }));
  window.UpdateNow();

  std::optional<test::AccessibleClient> client = test::AccessibleClient::FromWindow(window.m_hWnd);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->Self().name, L"卸载Zembra加速器");
  std::vector<test::AccessibleItem> items = client->Children();
  EXPECT_THAT(RolesAndNames(items),
              ElementsAre(Pair(ROLE_SYSTEM_PUSHBUTTON, L"关闭"),
                          Pair(ROLE_SYSTEM_STATICTEXT, L"正在卸载Zembra加速器"),
                          Pair(ROLE_SYSTEM_STATICTEXT, L"正在卸载，请稍等 ..."),
                          Pair(ROLE_SYSTEM_STATICTEXT, L"40%"),
                          Pair(ROLE_SYSTEM_PROGRESSBAR, L"卸载进度")));
  ExpectDrawnAt(window, items,
                {{L"关闭", L"btn_close"},
                 {L"40%", L"text_uninstalling_progress_value"},
                 {L"卸载进度", L"progress_uninstalling"}});
  ASSERT_NE(Named(items, L"卸载进度"), nullptr);
  EXPECT_EQ(Named(items, L"卸载进度")->value, L"40%");
  ASSERT_NE(Named(items, L"关闭"), nullptr);
  EXPECT_TRUE(Named(items, L"关闭")->Has(STATE_SYSTEM_UNAVAILABLE));
  // Closing is refused while removing.
  EXPECT_EQ(client->DoDefaultAction(Named(items, L"关闭")->id), E_FAIL);

  SetEvent(release.Get());
  ASSERT_TRUE(test::WaitUntil([&] { return window.GetCurrentPage() == CUninstallDlg::kDonePage; }));
  window.UpdateNow();
  items = client->Children();
  EXPECT_THAT(
      RolesAndNames(items),
      ElementsAre(Pair(ROLE_SYSTEM_PUSHBUTTON, L"关闭"), Pair(ROLE_SYSTEM_STATICTEXT, L"卸载完成"),
                  Pair(ROLE_SYSTEM_STATICTEXT, L"感谢您使用Zembra加速器"),
                  Pair(ROLE_SYSTEM_PUSHBUTTON, L"完成")));
  ExpectDrawnAt(window, items, {{L"关闭", L"btn_close"}, {L"完成", L"btn_finish"}});
  ASSERT_NE(Named(items, L"完成"), nullptr);
  EXPECT_FALSE(Named(items, L"关闭")->Has(STATE_SYSTEM_UNAVAILABLE));
  EXPECT_EQ(Named(items, L"完成")->action, L"按下");
  ASSERT_EQ(client->DoDefaultAction(Named(items, L"完成")->id), S_OK);
  EXPECT_TRUE(test::WaitUntil([&] { return !IsWindow(window.m_hWnd); }));
  EXPECT_TRUE(window.complete());
  client.reset();
  // The window is an application's main window: its end posted WM_QUIT.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// A removal that reports 40 % and then waits until the test lets it end
// (at the latest when the holder goes), so that the removing page stays.
class HeldRemoval {
 public:
  HeldRemoval() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HeldRemoval() { Release(); }
  std::function<bool(const std::function<void(int)>&)> Removal() {
    return [this](const std::function<void(int)>& progress) {
      progress(40);
      WaitForSingleObject(release_.Get(), 30000);
      return true;
    };
  }
  void Release() { SetEvent(release_.Get()); }

 private:
  ScopedHandle release_;
};

// Ends the message loop's leftovers (the window's end posts WM_QUIT).
void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The done page ends the window by the keyboard alone: Enter, Esc, and Tab
// to "完成" then Space. Before that (while removing) none of them does.
TEST(UninstallWindowKeyboard, TheDonePageClosesWithEnterEscOrTabAndSpace) {
  const std::vector<std::pair<const char*, std::vector<WPARAM>>> cases = {
      {"Enter", {VK_RETURN}}, {"Esc", {VK_ESCAPE}}, {"Tab, Space", {VK_TAB, VK_SPACE}}};
  for (const auto& [what, keys] : cases) {
    SCOPED_TRACE(what);
    ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release);
    CUninstallDlg window(kKit->app(), [&release](const std::function<void(int)>&) {
      WaitForSingleObject(release.Get(), 30000);
      return true;
    });
    ASSERT_NE(window.Create(nullptr, 100, 100, 0, 0), nullptr);
    SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
    ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
    const auto press = [&] {
      for (WPARAM key : keys) {
        PostMessageW(window.m_hWnd, WM_KEYDOWN, key, 1);
        PostMessageW(window.m_hWnd, WM_KEYUP, key, 1 | (3u << 30));
      }
      DrainMessages();
    };
    press();
    EXPECT_TRUE(IsWindow(window.m_hWnd)) << "closed while removing";
    SetEvent(release.Get());
    ASSERT_TRUE(
        test::WaitUntil([&] { return window.GetCurrentPage() == CUninstallDlg::kDonePage; }));
    press();
    EXPECT_FALSE(IsWindow(window.m_hWnd));
    EXPECT_TRUE(window.complete());
    DrainMessages();
  }
}

// What the removing page shows while the removal runs, frame by frame: its
// percent rises through the removal's steps, however fast they come.
TEST(UninstallWindowProgress, EachStepOfTheRemovalReachesTheScreen) {
  CUninstallDlg window(kKit->app(), [](const std::function<void(int)>& progress) {
    for (int percent = 0; percent <= 100; percent += 10)
      progress(percent);
    return true;
  });
  SOUI::SWindow* percent = nullptr;
  std::vector<std::wstring> shown;
  window.onFrameShown = [&] {
    if (window.GetCurrentPage() == CUninstallDlg::kRemovingPage && percent &&
        (shown.empty() || shown.back() != percent->GetWindowText()))
      shown.push_back(percent->GetWindowText());
  };
  ASSERT_NE(window.Create(nullptr, 100, 100, 0, 0), nullptr);
  percent = window.FindChildByName(L"text_uninstalling_progress_value");
  ASSERT_NE(percent, nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
  ASSERT_TRUE(test::WaitUntil([&] { return window.GetCurrentPage() == CUninstallDlg::kDonePage; }));
  std::vector<int> values;
  for (const std::wstring& text : shown)
    values.push_back(_wtoi(text.c_str()));
  EXPECT_GE(values.size(), 6u) << "frames showed " << values.size() << " values";
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 100);
  DestroyWindow(window.m_hWnd);
  DrainMessages();
}

// A complete removal that leaves the folder for other files in it says so;
// one that leaves nothing thanks the user, as before.
TEST(UninstallWindowDonePage, SaysWhenTheFolderIsKept) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "removed");
    CUninstallDlg window(
        kKit->app(), [](const std::function<void(int)>&) { return true; }, [kept] { return kept; });
    ASSERT_NE(window.Create(nullptr, 100, 100, 0, 0), nullptr);
    SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
    ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
    ASSERT_TRUE(
        test::WaitUntil([&] { return window.GetCurrentPage() == CUninstallDlg::kDonePage; }));
    SOUI::SWindow* note = window.FindChildByName(L"text_uninstall_note");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(std::wstring(note->GetWindowText()),
              kept ? L"安装目录中有您的文件，已保留。" : L"感谢您使用Zembra加速器");
    EXPECT_EQ(std::wstring(window.FindChildByName(L"text_uninstall_done")->GetWindowText()),
              L"卸载完成");
    test::ExpectEveryShownControlDrawn(window, kept ? "kept" : "removed");
    DestroyWindow(window.m_hWnd);
    DrainMessages();
  }
}

// Opened as the uninstaller opens it, on the test display's 1920 x 1080
// screen (its work area is the whole screen): at the screen's scale, where
// the window fits at every scale up to 300 % (1584 x 984), centred on the
// work area. Run by the test uninstall_window_dpi once per screen DPI.
TEST(UninstallWindowPlacement, OpensWithinItsMonitorsWorkArea) {
  const int dpi = test::DpiOfThisRun();
  if (dpi == 0)
    GTEST_SKIP() << "run once per screen DPI by the test uninstall_window_dpi";
  ASSERT_NO_FATAL_FAILURE(test::BecomeDpiAware(dpi));
  const RECT work = test::PrimaryWorkArea();
  ASSERT_EQ(work.right - work.left, 1920);
  ASSERT_EQ(work.bottom - work.top, 1080);
  const int scale = SOUI::NormalizeDpiScale(dpi * 100 / 96);
  HeldRemoval removal;
  CUninstallDlg window(kKit->app(), removal.Removal());
  ASSERT_NE(window.Create(nullptr, 0, 0, 0, 0), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  window.PlaceInWorkArea();
  test::ExpectCentredInTheWorkArea(window, {528, 328}, scale);
  removal.Release();
  DestroyWindow(window.m_hWnd);
  DrainMessages();
}

// Moved to a monitor of another scale: Windows' rectangle, kept within the
// work area (see the installer window's test for a scale that does not fit).
TEST(UninstallWindowDpiChange, TheWindowTakesTheNewScaleWithinTheWorkArea) {
  HeldRemoval removal;
  CUninstallDlg window(kKit->app(), removal.Removal());
  ASSERT_NE(window.Create(nullptr, 100, 100, 0, 0), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  ShowWindow(window.m_hWnd, SW_SHOWNOACTIVATE);
  using Change = test::DpiChange;
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  test::ExpectDpiChangesKeepItWithinTheWorkArea(
      window, {528, 328},
      {{120, Change::kOverTheBottomRight, 125},
       {288, Change::kOverTheTopLeft, 300},
       {168, Change::kCentred, 150},
       {96, Change::kCentred, 100}},
      std::wstring(ZMBR_SCREENSHOT_DIR) + L"/uninstaller-dpi-changed-to");
  removal.Release();
  DestroyWindow(window.m_hWnd);
  DrainMessages();
}

// The scale that names a screenshot: the screen's where the run sets one (at
// 175 % the window draws at 150 %, and its shots stand beside those of 150 %).
std::wstring ShotScale(int scale) {
  const int dpi = test::DpiOfThisRun();
  return std::to_wstring(dpi ? dpi * 100 / 96 : scale);
}

// Both pages at each scale the window takes, read back from the frames it
// draws: each shown control draws inside its rectangle.
// Run at every scale in a process at 96 DPI, and by the test
// uninstall_window_dpi once per screen DPI at that DPI's scale.
class ScaledUninstallWindow : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int dpi = test::DpiOfThisRun();
    if (dpi && SOUI::NormalizeDpiScale(dpi * 100 / 96) != GetParam())
      GTEST_SKIP() << "this process's screen is at " << dpi << " DPI";
  }
};

TEST_P(ScaledUninstallWindow, BothPagesAreDrawnWhole) {
  const int scale = GetParam();
  HeldRemoval removal;
  CUninstallDlg window(kKit->app(), removal.Removal());
  ASSERT_NE(window.Create(nullptr, 0, 0, 0, 0), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  window.SetScale(scale);
  ShowWindow(window.m_hWnd, SW_SHOWNOACTIVATE);
  RECT client;
  GetClientRect(window.m_hWnd, &client);
  EXPECT_EQ(client.right, 528 * scale / 100);
  EXPECT_EQ(client.bottom, 328 * scale / 100);
  SOUI::SWindow* percent = window.FindChildByName(L"text_uninstalling_progress_value");
  ASSERT_NE(percent, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return percent->GetWindowText() == L"40%"; }));
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  const std::wstring shots =
      std::wstring(ZMBR_SCREENSHOT_DIR) + L"/uninstaller-" + ShotScale(scale) + L"-";
  test::ExpectEveryShownControlDrawn(window, "removing page at " + std::to_string(scale) + " %");
  EXPECT_TRUE(test::ScreenCapture::OfFrame(window)->SavePng(shots + L"removing.png"));
  removal.Release();
  ASSERT_TRUE(test::WaitUntil([&] { return window.GetCurrentPage() == CUninstallDlg::kDonePage; }));
  test::ExpectEveryShownControlDrawn(window, "done page at " + std::to_string(scale) + " %");
  EXPECT_TRUE(test::ScreenCapture::OfFrame(window)->SavePng(shots + L"done.png"));
  DestroyWindow(window.m_hWnd);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// The uninstaller's question (the installer's box with the uninstaller's
// texts) at the scale, as a move to a monitor at that scale tells it: read
// from its frame once its panels have settled, each shown control draws in
// its rectangle, and "同时删除用户配置" keeps clear of the panel's right edge.
TEST_P(ScaledUninstallWindow, TheQuestionIsDrawnWhole) {
  const int scale = GetParam();
  SOUI::TalvinMessageBoxDialog box(kKit->app());
  bool checked = false;
  test::ThreadTimer driver(
      [&] {
        if (!test::SettledAtScale(box, scale))
          return false;
        const std::string where = "question at " + std::to_string(scale) + " %";
        test::ExpectEveryShownControlDrawn(box, where);
        SOUI::SWindow* check = box.FindChildByName(L"check");
        SOUI::SWindow* band = box.FindChildByName(L"check_bkg");
        if (check && band) {
          EXPECT_EQ(std::wstring(check->GetWindowText()), L"同时删除用户配置");
          const test::DrawnInk ink = test::InkOf(box, *check);
          EXPECT_GT(ink.pixels, 0) << where;
          EXPECT_LE(check->GetWindowRect().left + ink.bounds.right,
                    band->GetWindowRect().right - 12 * scale / 100)
              << "the label runs up to the box's edge at " << scale << " %";
        }
        CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
        EXPECT_TRUE(test::ScreenCapture::OfFrame(box)->SavePng(std::wstring(ZMBR_SCREENSHOT_DIR) +
                                                               L"/uninstaller-" + ShotScale(scale) +
                                                               L"-question.png"));
        checked = check && band;
        PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
        return true;
      },
      [&] { PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0); });
  box.ShowMessage(nullptr, L"确定要卸载Zembra加速器吗？", nullptr,
                  MB_OKCANCEL | MB_ICONWARNING | SOUI::TalvinMessageBoxDialog::kCheckBoxFlag);
  EXPECT_TRUE(driver.done());
  EXPECT_TRUE(checked) << "no check box in the question";
}

INSTANTIATE_TEST_SUITE_P(Scales,
                         ScaledUninstallWindow,
                         ::testing::Values(100, 125, 150, 200, 250, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace zmbr::uninstall
