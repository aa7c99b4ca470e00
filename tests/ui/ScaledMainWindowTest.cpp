// The main window and its message box on a screen of another DPI. The
// prefix's screen DPI (Wine's LogPixels) is fixed when a process starts, so
// tests/ui/dpi-runs.sh runs this test once per DPI in a process of its own,
// with ZMBR_TEST_DPI naming the DPI it set and a compositing manager on the
// display; without ZMBR_TEST_DPI those tests are skipped. A move to a monitor
// of another scale is tested in the ordinary run.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/TextConversion.h"
#include "kit/SKit.h"
#include "settings/InstallationConfigure.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/ScreenDpi.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadTimer.h"
#include "tests/support/WorkerTestSupport.h"
#include "tests/ui/MainWindowTestsEnvironment.h"
#include "ui/CMainDlg.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {
namespace {

using test::BecomeDpiAware;
using test::DpiOfThisRun;
using test::Pixel;

int Luminance(Pixel p) {
  return (p.r * 299 + p.g * 587 + p.b * 114) / 1000;
}

bool IsOrange(Pixel p) {
  return p.r > 200 && p.g > 70 && p.g < 160 && p.b < 120;
}

bool IsWhiteInk(Pixel p) {
  return p.r > 235 && p.g > 215 && p.b > 200;
}

// The box's text colour (#6E757C) and its anti-aliased edges on white.
bool IsGreyInk(Pixel p) {
  return Luminance(p) < 190 && std::abs(p.r - p.b) < 40;
}

// A layout rectangle (in layout units) at `scale`, as the layout rounds it.
RECT Scaled(const RECT& units, int scale) {
  auto px = [scale](LONG v) { return static_cast<LONG>((v * scale + 50) / 100); };
  return {px(units.left), px(units.top), px(units.right), px(units.bottom)};
}

void ExpectNear(const RECT& actual, const RECT& expected, int tolerance) {
  EXPECT_NEAR(actual.left, expected.left, tolerance);
  EXPECT_NEAR(actual.top, expected.top, tolerance);
  EXPECT_NEAR(actual.right, expected.right, tolerance);
  EXPECT_NEAR(actual.bottom, expected.bottom, tolerance);
}

std::wstring ShotPath(const wchar_t* what, int dpi) {
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  return std::wstring(ZMBR_SCREENSHOT_DIR) + L"/" + what + L"-" + std::to_wstring(dpi) + L"dpi.png";
}

// On the test display's 1920 x 1080 screen (no task bar: its work area is
// the whole screen) the window opens at the screen's scale up to 200 %;
// 250 % (2120 px) and 300 % (2544 px) do not fit, and it opens at 200 %.
// Centred in the work area either way.
TEST(ScaledMainWindowTest, TheWindowOpensWithinItsMonitorsWorkArea) {
  const int dpi = DpiOfThisRun();
  if (dpi == 0)
    GTEST_SKIP() << "run once per screen DPI by the test main_window_dpi (tests/ui/dpi-runs.sh)";
  ASSERT_NO_FATAL_FAILURE(BecomeDpiAware(dpi));
  const RECT work = test::PrimaryWorkArea();
  ASSERT_EQ(work.right - work.left, 1920);
  ASSERT_EQ(work.bottom - work.top, 1080);
  const int expected_scale = std::min(SOUI::NormalizeDpiScale(dpi * 100 / 96), 200);

  test::TempFolder scratch;
  InstallationConfigure configuration = test::ConfigurationFromResource();
  configuration.SetInstallationPath(scratch / L"zmbr");
  CMainDlg window(test::MainWindowTests().app(), configuration, test::ReportingServices());
  ASSERT_NE(window.Create(nullptr, 0, 0, 0, 0), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  window.PlaceInWorkArea();
  test::ExpectCentredInTheWorkArea(window, {848, 448}, expected_scale);
  DestroyWindow(window.m_hWnd);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Moved to a monitor of another scale (or its scale changed), on the same
// 1920 x 1080 work area: the window takes that scale where it fits (300 %
// does not: 200 %; 175 % is drawn at 150 %), and lies where Windows proposes,
// moved just inside the work area where that rectangle reaches beyond it.
TEST(MainWindowDpiChange, TheWindowIsFittedIntoTheWorkAreaAtTheNewScale) {
  const RECT work = test::PrimaryWorkArea();
  ASSERT_EQ(work.right - work.left, 1920);
  ASSERT_EQ(work.bottom - work.top, 1080);
  test::TempFolder scratch;
  InstallationConfigure configuration = test::ConfigurationFromResource();
  configuration.SetInstallationPath(scratch / L"zmbr");
  CMainDlg window(test::MainWindowTests().app(), configuration, test::ReportingServices());
  ASSERT_NE(window.Create(nullptr, 100, 100, 0, 0), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  ShowWindow(window.m_hWnd, SW_SHOWNOACTIVATE);
  using Change = test::DpiChange;
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  test::ExpectDpiChangesKeepItWithinTheWorkArea(
      window, {848, 448},
      {{144, Change::kOverTheBottomRight, 150},
       {288, Change::kOverTheTopLeft, 200},
       {168, Change::kCentred, 150},
       {192, Change::kOverTheBottomRight, 200},
       {96, Change::kCentred, 100}},
      std::wstring(ZMBR_SCREENSHOT_DIR) + L"/main-window-dpi-changed-to");
  DestroyWindow(window.m_hWnd);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(ScaledMainWindowTest, TheWindowAndItsBoxOpenAtTheScreenScale) {
  const int dpi = DpiOfThisRun();
  if (dpi == 0)
    GTEST_SKIP() << "run once per screen DPI by the test main_window_dpi (tests/ui/dpi-runs.sh)";
  ASSERT_NO_FATAL_FAILURE(BecomeDpiAware(dpi));
  const int scale = SOUI::NormalizeDpiScale(dpi * 100 / 96);
  // Its screenshots need the whole window on the screen, as it is where it
  // fits (see above).
  if (848 * scale / 100 + 80 > GetSystemMetrics(SM_CXSCREEN))
    GTEST_SKIP() << "the window at " << scale << " % is wider than the screen";

  test::TempFolder scratch;
  InstallationConfigure configuration = test::ConfigurationFromResource();
  configuration.SetInstallationPath(scratch / L"zmbr");
  CMainDlg window(test::MainWindowTests().app(), configuration, test::ReportingServices());
  int frames = 0;
  window.onFrameShown = [&] { ++frames; };
  ASSERT_NE(window.Create(nullptr), nullptr);
  SendMessageW(window.m_hWnd, WM_INITDIALOG, 0, 0);
  constexpr int kLeft = 40, kTop = 40;
  SetWindowPos(window.m_hWnd, nullptr, kLeft, kTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
  ASSERT_TRUE(test::WaitUntil([&] { return frames > 0; }));

  // The size: 848 x 448 layout units at the scale.
  EXPECT_EQ(window.GetScale(), scale);
  RECT frame;
  GetWindowRect(window.m_hWnd, &frame);
  EXPECT_EQ(frame.right - frame.left, 848 * scale / 100);
  EXPECT_EQ(frame.bottom - frame.top, 448 * scale / 100);

  // The orange button where the layout puts it: centred on the page area
  // (24..824 wide, from 72 down), 18 below the 120-high logo at 52.
  SOUI::SWindow* button = window.FindChildByName(L"btn_quick_installation");
  ASSERT_NE(button, nullptr);
  const RECT button_rect = button->GetWindowRect();
  ExpectNear(button_rect, Scaled({342, 262, 506, 302}, scale), 1);

  // The screen around the window, once the compositor shows the frame: the
  // button's face is orange.
  const int margin = 12;
  const RECT area = {frame.left - margin, frame.top - margin, frame.right + margin,
                     frame.bottom + margin};
  const POINT face = {margin + button_rect.left + 6 * scale / 100,
                      margin + (button_rect.top + button_rect.bottom) / 2};
  std::unique_ptr<test::ScreenCapture> shot;
  const bool face_shown = test::WaitUntil([&] {
    window.UpdateNow();
    shot = std::make_unique<test::ScreenCapture>(area);
    return IsOrange(shot->At(face));
  });
  EXPECT_TRUE(shot->SavePng(ShotPath(L"main-window", dpi)));
  ASSERT_TRUE(face_shown) << "the button's face never showed orange";

  // Text at the scaled size: the ink of "快速安装" (16 px at 100 %) spans
  // most of the scaled font size, measured in the middle of the button.
  const int font_px = 16 * scale / 100;
  int first_row = -1, last_row = -1;
  const LONG left = margin + button_rect.left + (button_rect.right - button_rect.left) / 4;
  const LONG right = margin + button_rect.right - (button_rect.right - button_rect.left) / 4;
  for (LONG y = margin + button_rect.top + 4 * scale / 100;
       y < margin + button_rect.bottom - 4 * scale / 100; ++y) {
    if (shot->Count({left, y, right, y + 1}, IsWhiteInk) > 0) {
      if (first_row < 0)
        first_row = y;
      last_row = y;
    }
  }
  ASSERT_GE(first_row, 0) << "no text on the button";
  const int glyph_height = last_row - first_row + 1;
  EXPECT_GE(glyph_height, font_px * 70 / 100) << "font " << font_px << " px";
  EXPECT_LE(glyph_height, font_px * 105 / 100) << "font " << font_px << " px";

  // The soft shadow, blended by the compositor over what lies beneath: the
  // frame's 24 transparent units scale with the window, so the pixel just
  // outside the white panel is shadow, darker than the backdrop but far from
  // the black band that an uncomposited layered window shows.
  const int panel_edge = 24 * scale / 100;
  const int middle_y = margin + (frame.bottom - frame.top) / 2;
  const int backdrop = Luminance(shot->At(margin / 2, middle_y));
  const int shadow = Luminance(shot->At(margin + panel_edge - 2, middle_y));
  const int beyond_shadow = Luminance(shot->At(margin + 1, middle_y));
  EXPECT_GT(backdrop, 40) << "the backdrop is black: no compositing manager runs";
  EXPECT_LT(shadow, backdrop - 4) << "no shadow next to the panel";
  EXPECT_GT(shadow, backdrop * 6 / 10) << "the shadow is a dark band";
  EXPECT_NEAR(beyond_shadow, backdrop, 4) << "the shadow reaches the window's edge";

  // A message box over the window: at the same scale, its width 392 units.
  SOUI::TalvinMessageBoxDialog box(test::MainWindowTests().app());
  std::unique_ptr<test::ScreenCapture> box_shot;
  int box_width = 0, box_scale = 0;
  bool button_orange = false;
  int previous_ink = -1;
  RECT text_area = {};
  test::ThreadTimer driver(
      [&] {
        if (!box.m_hWnd || !IsWindowVisible(box.m_hWnd) || !box.GetRoot() ||
            box.GetRoot()->AdvanceAnimations(GetTickCount()))
          return false;
        box.UpdateNow();
        RECT box_rect;
        GetWindowRect(box.m_hWnd, &box_rect);
        box_width = box_rect.right - box_rect.left;
        box_scale = box.GetScale();
        auto* pages = box.FindChildByName2<SOUI::STabCtrl>(L"btnSwitch");
        SOUI::SWindow* ok = pages->GetItem(pages->GetCurSel())->FindChildByName(L"button1st");
        // Where the button shows once its panel has slid down.
        const RECT ok_rect = ok->GetWindowRect();
        POINT ok_face = {box_rect.left - area.left + ok_rect.left + 8 * scale / 100,
                         box_rect.top - area.top + (ok_rect.top + ok_rect.bottom) / 2};
        for (const SOUI::SWindow* w = ok; w; w = w->GetParent()) {
          ok_face.x += w->AnimationOffset().x;
          ok_face.y += w->AnimationOffset().y;
        }
        // The text's rectangle on the screen, moved with its panel.
        if (SOUI::SWindow* text = box.FindChildByName(L"msgtext")) {
          text_area = text->GetWindowRect();
          LONG dx = box_rect.left - area.left, dy = box_rect.top - area.top;
          for (const SOUI::SWindow* w = text; w; w = w->GetParent()) {
            dx += w->AnimationOffset().x;
            dy += w->AnimationOffset().y;
          }
          OffsetRect(&text_area, dx, dy);
        }
        box_shot = std::make_unique<test::ScreenCapture>(area);
        if (!IsOrange(box_shot->At(ok_face)))
          return false;
        // The compositor paints what the box drew a little later, and on a
        // slow machine the text can be half on the screen: measured once two
        // shots in a row show the same ink.
        const int ink = box_shot->Count(text_area, IsGreyInk);
        if (ink != previous_ink) {
          previous_ink = ink;
          return false;
        }
        button_orange = true;
        PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
        return true;
      },
      [&] { PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0); });
  box.ShowMessage(window.m_hWnd, L"安装路径不存在，请设置安装路径！", nullptr,
                  MB_OK | MB_ICONWARNING);
  EXPECT_TRUE(driver.done());
  ASSERT_TRUE(box_shot);
  EXPECT_TRUE(box_shot->SavePng(ShotPath(L"messagebox-over-main-window", dpi)));
  EXPECT_TRUE(button_orange);
  EXPECT_EQ(box_scale, scale);
  EXPECT_EQ(box_width, 392 * scale / 100);

  // Its text is drawn, at the scaled size: the ink of one line of the
  // 14 px text spans most of the scaled font size.
  int ink_top = -1, ink_bottom = -1;
  for (LONG y = text_area.top; y < text_area.bottom; ++y) {
    if (box_shot->Count({text_area.left, y, text_area.right, y + 1}, IsGreyInk) > 0) {
      if (ink_top < 0)
        ink_top = y;
      ink_bottom = y;
    }
  }
  const int text_px = 14 * scale / 100;
  ASSERT_GE(ink_top, 0) << "the box shows no text";
  EXPECT_GE(ink_bottom - ink_top + 1, text_px * 70 / 100) << "font " << text_px << " px";
  EXPECT_LE(ink_bottom - ink_top + 1, text_px * 105 / 100) << "font " << text_px << " px";

  // Moved to a monitor at 96 DPI, the window goes back to 848 x 448 and its
  // layout with it.
  RECT target = {kLeft, kTop, kLeft + 848, kTop + 448};
  SendMessageW(window.m_hWnd, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&target));
  window.UpdateNow();
  EXPECT_EQ(window.GetScale(), 100);
  GetWindowRect(window.m_hWnd, &frame);
  EXPECT_EQ(frame.right - frame.left, 848);
  EXPECT_EQ(frame.bottom - frame.top, 448);
  ExpectNear(button->GetWindowRect(), {342, 262, 506, 302}, 1);

  DestroyWindow(window.m_hWnd);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace
}  // namespace zmbr
