// Every page of the installer's window, and its message box, laid out and
// drawn at each scale the window takes (100 to 300 %): read back from the
// frames the window draws, each shown control draws inside its rectangle,
// and the custom view's size line shows the figures the window computed.
// Without ZMBR_TEST_DPI every scale runs; tests/ui/dpi-runs.sh also runs the
// scale of each screen DPI it sets, in a process at that DPI.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "common/TextConversion.h"
#include "engine/InstallPathRules.h"
#include "kit/SKit.h"
#include "settings/InstallationConfigure.h"
#include "tests/support/DrawnControls.h"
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

int ScaleOfThisRun() {
  const int dpi = test::DpiOfThisRun();
  return dpi ? SOUI::NormalizeDpiScale(dpi * 100 / 96) : 0;
}

// Named by the screen's scale where the run sets one: at 175 % the window
// draws at 150 %, and its shots stand beside those of the 150 % screen.
std::wstring ShotPath(const std::wstring& what, int scale) {
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  const int dpi = test::DpiOfThisRun();
  const int screen_scale = dpi ? dpi * 100 / 96 : scale;
  return std::wstring(ZMBR_SCREENSHOT_DIR) + L"/scaled-" + std::to_wstring(screen_scale) + L"-" +
         what + L".png";
}

class ScaledLayoutTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const int run_scale = ScaleOfThisRun();
    if (run_scale != 0 && run_scale != GetParam())
      GTEST_SKIP() << "this process's screen is at " << run_scale << " %";
  }

  void TearDown() override {
    // The main window's end posts WM_QUIT: gone before the next test's loop.
    if (window_ && IsWindow(window_->m_hWnd))
      DestroyWindow(window_->m_hWnd);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The installer's window at the parameter's scale, on its first page.
  CMainDlg& OpenWindow() {
    configuration_.SetInstallationPath(scratch_ / L"zmbr");
    window_ = std::make_unique<CMainDlg>(test::MainWindowTests().app(), configuration_,
                                         test::ReportingServices());
    EXPECT_NE(window_->Create(nullptr), nullptr);
    SendMessageW(window_->m_hWnd, WM_INITDIALOG, 0, 0);
    window_->SetScale(GetParam());
    return *window_;
  }

  // The frame at the parameter's scale, drawn and saved for people to see.
  void Check(SOUI::SHostWnd& host, const std::wstring& what) {
    const std::string where = "scale " + std::to_string(GetParam()) + " %, " + WideToUtf8(what);
    test::ExpectEveryShownControlDrawn(host, where);
    EXPECT_TRUE(test::ScreenCapture::OfFrame(host)->SavePng(ShotPath(what, GetParam())));
  }

  test::TempFolder scratch_;
  InstallationConfigure configuration_ = test::ConfigurationFromResource();
  std::unique_ptr<CMainDlg> window_;
};

// The figure `name` shows `expected` and draws it: its ink is that of the
// text drawn alone in its font.
void ExpectFigureDrawn(CMainDlg& window, const wchar_t* name, const std::wstring& expected) {
  SCOPED_TRACE(WideToUtf8(name));
  SOUI::SWindow* figure = window.FindChildByName(name);
  ASSERT_NE(figure, nullptr);
  EXPECT_EQ(std::wstring(figure->GetWindowText()), expected);
  const test::DrawnInk shown = test::InkOf(window, *figure);
  const test::DrawnInk alone = test::InkOfText(*figure, expected);
  ASSERT_GT(alone.pixels, 0);
  EXPECT_GT(shown.pixels, 0) << "nothing drawn";
  EXPECT_NEAR(shown.pixels, alone.pixels, alone.pixels * 15 / 100);
  EXPECT_NEAR(shown.bounds.right - shown.bounds.left, alone.bounds.right - alone.bounds.left, 2);
  EXPECT_NEAR(shown.bounds.bottom - shown.bounds.top, alone.bounds.bottom - alone.bounds.top, 2);
}

TEST_P(ScaledLayoutTest, EveryPageOfTheInstallerWindow) {
  const int scale = GetParam();
  CMainDlg& window = OpenWindow();
  ASSERT_EQ(window.GetScale(), scale);
  RECT client;
  GetClientRect(window.m_hWnd, &client);
  EXPECT_EQ(client.right, 848 * scale / 100);
  EXPECT_EQ(client.bottom, 448 * scale / 100);

  Check(window, L"first-page");
  SOUI::SWindow* custom = window.FindChildByName(L"btn_custom_installation");
  ASSERT_NE(custom, nullptr);
  custom->FireCommand();
  ASSERT_TRUE(window.FindChildByName(L"container_disk_space")->IsVisible(true));
  Check(window, L"first-page-custom");
  // The size line: both figures as the window computed them, drawn.
  ASSERT_GT(window.GetFreeSpaceBytes(), 0u);
  window.UpdateNow();
  ExpectFigureDrawn(window, L"text_software_size", FormatByteSize(window.GetRequiredSize()));
  ExpectFigureDrawn(window, L"text_available_space", FormatByteSize(window.GetFreeSpaceBytes()));

  auto* pages = window.FindChildByName2<SOUI::STabCtrl>(L"tab_installer");
  ASSERT_NE(pages, nullptr);
  pages->SetCurSel(CMainDlg::kInstallingPage);
  Check(window, L"installing");
  pages->SetCurSel(CMainDlg::kCompletionPage);
  Check(window, L"complete");
}

// The progress fill: a nine-grid of rounded ends and a middle, stretched to
// the value. Along its middle rows (the ends fully cover them) no pixel is
// lighter than the fill's own colours, #FF8552 at the top to #FF6E30 below:
// a seam between the pieces shows the light track or the panel through it.
TEST_P(ScaledLayoutTest, TheProgressFillHasNoSeamsAtAnyValue) {
  const int scale = GetParam();
  CMainDlg& window = OpenWindow();
  auto* pages = window.FindChildByName2<SOUI::STabCtrl>(L"tab_installer");
  auto* bar = window.FindChildByName2<SOUI::SProgress>(L"progress_installing");
  ASSERT_TRUE(pages && bar);
  pages->SetCurSel(CMainDlg::kInstallingPage);
  for (const int value : {1, 3, 17, 50, 74, 99, 100}) {
    SCOPED_TRACE("value " + std::to_string(value) + " at " + std::to_string(scale) + " %");
    bar->SetValue(value);
    const std::unique_ptr<test::ScreenCapture> frame = test::ScreenCapture::OfFrame(window);
    const RECT& track = bar->GetWindowRect();
    const LONG fill_right = track.left + (track.right - track.left) * value / 100;
    // The outermost column of each end is its anti-aliased edge.
    const LONG edge = std::max(1, scale / 100);
    const LONG middle = (track.top + track.bottom) / 2;
    int lighter = 0;
    LONG first_lighter = -1;
    test::Pixel first_colour = {};
    for (LONG y = middle - edge; y <= middle; ++y)
      for (LONG x = track.left + edge; x < fill_right - edge; ++x) {
        const test::Pixel p = frame->At(x, y);
        if (p.g > 0x85 + 6 || p.b > 0x52 + 6 || p.r < 0xFF - 6) {
          ++lighter;
          if (first_lighter < 0) {
            first_lighter = x - track.left;
            first_colour = p;
          }
        }
      }
    EXPECT_EQ(lighter, 0) << "first at " << first_lighter << " px from the track's start ("
                          << int{first_colour.r} << "," << int{first_colour.g} << ","
                          << int{first_colour.b} << "), fill " << fill_right - track.left
                          << " px of the track " << track.left << "," << track.top << ","
                          << track.right << "," << track.bottom;
    if (value == 3 || value == 74) {
      EXPECT_TRUE(frame->SavePng(ShotPath(L"progress-" + std::to_wstring(value), scale)));
    }
  }
}

// The left end of the box's orange pill button (drawn at `at` in `frame`,
// over the white panel) follows its half circle row by row, with the edge
// pixel of most rows blended between the orange and the white: a stepped
// edge has whole pixels only.
void ExpectSmoothEnd(const test::ScreenCapture& frame, const RECT& at) {
  const float radius = (at.bottom - at.top) / 2.0f;
  const float centre_y = at.top + radius;
  const LONG span = static_cast<LONG>(radius);
  int rows = 0, blended_rows = 0;
  float worst = 0;
  for (LONG y = at.top + 1; y < at.bottom - 1; ++y) {
    const float dy = std::fabs(y + 0.5f - centre_y);
    if (dy > radius - 1)
      continue;
    float covered = 0;
    bool blended = false;
    for (LONG x = at.left; x < at.left + span; ++x) {
      // White (255) to the button's #FF6E30 in the green channel.
      const float cover =
          std::min(1.0f, std::max(0.0f, (255 - frame.At(x, y).g) / float{255 - 0x6E}));
      covered += cover;
      blended = blended || (cover > 0.1f && cover < 0.9f);
    }
    const float ideal = std::sqrt(radius * radius - dy * dy) - (radius - span);
    worst = std::max(worst, std::fabs(covered - ideal));
    ++rows;
    blended_rows += blended;
  }
  ASSERT_GT(rows, 0);
  EXPECT_LE(worst, 0.6f) << "the end's edge strays from its half circle";
  EXPECT_GE(blended_rows * 10, rows * 7)
      << blended_rows << " of " << rows << " rows blend their edge: a stepped end";
}

// The message box at the scale, with and without its check box, over the
// window: read from its frame once it has settled.
TEST_P(ScaledLayoutTest, TheMessageBox) {
  const int scale = GetParam();
  for (const UINT type :
       {UINT{MB_OKCANCEL | MB_ICONWARNING},
        UINT{MB_OK | MB_ICONERROR | SOUI::TalvinMessageBoxDialog::kCheckBoxFlag}}) {
    SOUI::TalvinMessageBoxDialog box(test::MainWindowTests().app());
    bool checked = false;
    test::ThreadTimer driver(
        [&] {
          // Its panels slide in: measured once they are where they stay.
          if (!test::SettledAtScale(box, scale))
            return false;
          Check(box, type & SOUI::TalvinMessageBoxDialog::kCheckBoxFlag ? L"messagebox-check"
                                                                        : L"messagebox");
          auto* pages = box.FindChildByName2<SOUI::STabCtrl>(L"btnSwitch");
          SOUI::SWindow* ok = pages->GetItem(pages->GetCurSel())->FindChildByName(L"button1st");
          RECT at = ok->GetWindowRect();
          for (const SOUI::SWindow* w = ok; w; w = w->GetParent())
            OffsetRect(&at, w->AnimationOffset().x, w->AnimationOffset().y);
          ExpectSmoothEnd(*test::ScreenCapture::OfFrame(box), at);
          // The check box's label keeps clear of the panel's right edge.
          if (type & SOUI::TalvinMessageBoxDialog::kCheckBoxFlag) {
            SOUI::SWindow* check = box.FindChildByName(L"check");
            SOUI::SWindow* band = box.FindChildByName(L"check_bkg");
            const test::DrawnInk ink = test::InkOf(box, *check);
            EXPECT_LE(check->GetWindowRect().left + ink.bounds.right,
                      band->GetWindowRect().right - 12 * scale / 100)
                << "the label runs up to the box's edge";
          }
          checked = true;
          PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
          return true;
        },
        [&] { PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0); });
    box.ShowMessage(nullptr, L"您确定取消安装Zembra加速器吗？", nullptr, type);
    EXPECT_TRUE(driver.done());
    EXPECT_TRUE(checked);
  }
}

INSTANTIATE_TEST_SUITE_P(Scales,
                         ScaledLayoutTest,
                         ::testing::Values(100, 125, 150, 200, 250, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "At" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace zmbr
