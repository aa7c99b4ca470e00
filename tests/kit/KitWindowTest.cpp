// The demonstration window on the screen (Xvfb): layout, drawing checked
// by pixels and a screenshot, and behaviour driven by real mouse and keyboard
// messages posted to the host.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <thread>

#include "kit/SKit.h"
#include "tests/kit/DemoWindow.h"
#include "tests/kit/KitTestsEnvironment.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/TestSupport.h"

namespace zmbr::test {
namespace {

using test::Near;
using test::Pixel;
using test::ScreenCapture;

// Screen position at which the windows are created. Mouse messages and control rectangles count
// from the host's own corner, so these offsets matter only for screen captures, the backdrop and
// the rectangles sent with a DPI change.
constexpr int kLeft = 100, kTop = 100;

// Integer midpoint in host coordinates, ready to post as a mouse position: a button at {768, 40,
// 800, 72} gives (784, 56).
POINT Center(const SOUI::SWindow* window) {
  const RECT& r = window->GetWindowRect();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Only queues the message and returns at once. MAKELPARAM packs x into the low and y into the high
// 16 bits, as mouse messages expect.
void Post(HWND window, UINT message, WPARAM wparam, POINT at) {
  PostMessageW(window, message, wparam, MAKELPARAM(at.x, at.y));
}

// The move comes first so that the control under the pointer is known before the press. Nothing
// has happened yet when this returns: the caller has to pump the queue, usually with Drain, before
// checking results.
void Click(HWND window, POINT at) {
  Post(window, WM_MOUSEMOVE, 0, at);
  Post(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
  Post(window, WM_LBUTTONUP, 0, at);
}

// Lets the host handle everything posted so far: posted messages come in
// order, so a marker posted last arrives after them.
void Drain() {
  // Sent to the thread, not to a window, so no window procedure consumes it and the loop below
  // sees it itself. GetMessageW hands out posted messages ahead of paint and timer messages, so a
  // return from here does not promise a new frame.
  constexpr UINT kMarker = WM_APP + 0x77;
  PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
  MSG message;
  // A result of 0 (WM_QUIT) or -1 (error) also ends the loop, so it cannot hang once the
  // application has been told to quit.
  while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != kMarker) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// gtest builds a new fixture for each test, so the window, its recorded commands and the frame
// count start afresh. SetUp returns only after a first frame, which lets tests read control
// rectangles straight away.
class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hooked up before Create so that no early frame is missed; the wait below depends on this
    // count.
    window_.onFrameShown = [this] { ++frames_; };
    ASSERT_NE(window_.Create(nullptr, kLeft, kTop), nullptr);
    ShowWindow(window_.m_hWnd, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(WaitUntil([this] { return frames_ > 0; }));
  }
  void TearDown() override {
    // The window may already be gone, when a test closed it, or may not exist at all, when Create
    // failed: TearDown runs even after a fatal failure in SetUp.
    if (IsWindow(window_.m_hWnd))
      DestroyWindow(window_.m_hWnd);
    // The demo is the application's main window: its end posts WM_QUIT,
    // which must not leak into the next test.
    MSG message;
    // PeekMessageW, unlike GetMessageW, returns true for WM_QUIT as well, so the loop removes it
    // and goes on until the queue is empty. Nothing is dispatched.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  SOUI::SWindow* Find(const wchar_t* name) {
    // ASSERT macros need a function returning void, so a missing name is recorded with EXPECT and
    // the null still goes back to the caller.
    SOUI::SWindow* found = window_.FindChildByName(name);
    EXPECT_NE(found, nullptr) << std::string(name, name + wcslen(name));
    return found;
  }
  DemoWindow window_{KitTests().app()};
  int frames_ = 0;
};

// RECT has no equality operator. All four edges must match exactly, with no rounding tolerance.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Rectangles count from the host's corner and include the 24 pixel translucent border: 800 x 400
// of panel plus 24 on each side makes the 848 x 448 window. The numbers hold at 100 % scale.
TEST_F(DemoWindowTest, LayoutFollowsThePositions) {
  RECT window;
  GetWindowRect(window_.m_hWnd, &window);
  EXPECT_EQ(window.right - window.left, 848);
  EXPECT_EQ(window.bottom - window.top, 448);
  struct Case {
    const wchar_t* name;
    RECT expected;
  } cases[] = {
      {L"img_bkgnd_ani", {24, 24, 824, 424}},
      {L"title_bar", {24, 40, 824, 72}},
      {L"btn_close", {768, 40, 800, 72}},  // ]-56 with no next sibling: the far edge
      {L"btn_min", {720, 40, 752, 72}},    // ]-48 from btn_close
      {L"page_area", {24, 72, 824, 424}},  // [0 below the title bar
      {L"edit_install_dir", {48, 216, 608, 248}},
      {L"btn_change_path", {618, 216, 698, 248}},
      {L"label_install_path", {48, 216, 116, 248}},  // sibling edges of id 100
      {L"progress_installing", {48, 262, 800, 270}},
      {L"checkbox_license_agreement", {48, 384, 146, 400}},
  };
  for (const Case& c : cases) {
    SOUI::SWindow* control = Find(c.name);
    ASSERT_NE(control, nullptr);
    const RECT r = control->GetWindowRect();
    EXPECT_TRUE(Same(r, c.expected)) << std::string(c.name, c.name + wcslen(c.name)) << ": "
                                     << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // Relative forms: after the previous sibling, and sibling edges by id.
  const RECT quick = Find(L"btn_quick_installation")->GetWindowRect();
  const RECT custom = Find(L"btn_custom_installation")->GetWindowRect();
  // The quick button's edges are read at run time, so this pair checks the relation between the
  // siblings and not fixed positions.
  EXPECT_EQ(custom.left, quick.right + 24);
  EXPECT_EQ(custom.top, quick.top + 12);
  const RECT logo = Find(L"img_logo")->GetWindowRect();
  // The title bar spans 40 to 72, so its middle is 56. Half of 15 is 7.5, rounded to 8, which puts
  // the top at 48.
  EXPECT_EQ(logo.top, 56 - 8);  // centred on the caption: |0 with offset -0.5 of 15 (rounded)
  // Content sizes: text measured, multi-line text wrapped at maxWidth.
  const RECT version = Find(L"text_version")->GetWindowRect();
  // Text width depends on the font, so only bounds are checked here, while the vertical edges must
  // equal those of the title bar.
  EXPECT_GT(version.right - version.left, 10);
  EXPECT_EQ(version.top, 40);
  EXPECT_EQ(version.bottom, 72);
  const RECT multi = Find(L"text_multi")->GetWindowRect();
  EXPECT_LE(multi.right - multi.left, 260);
  // A lower bound of 12 pixels a line: 36 in all shows that the text was broken into lines without
  // fixing the font's exact height.
  EXPECT_GE(multi.bottom - multi.top, 3 * 12);  // three lines
  const RECT link = Find(L"text_license_agreement")->GetWindowRect();
  // 146 is the right edge of the check box in the table above; the link starts 2 pixels after it.
  EXPECT_EQ(link.left, 146 + 2);
}

// A plain blue window behind the demo shows what is see-through.
class Backdrop {
 public:
  // The window covers 80 to 980 by 80 to 580, so it shows on all sides of the demo, which covers
  // 100 to 948 by 100 to 548. UpdateWindow paints the blue at once instead of waiting for the
  // message loop.
  Backdrop() {
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = brush_.Get();
    window_class.lpszClassName = L"KitTestBackdrop";
    RegisterClassW(&window_class);
    window_ = CreateWindowExW(WS_EX_NOACTIVATE, L"KitTestBackdrop", L"", WS_POPUP | WS_VISIBLE,
                              kLeft - 20, kTop - 20, 900, 500, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    UpdateWindow(window_);
  }
  // The window goes first: a class cannot be unregistered while a window of it still exists.
  ~Backdrop() {
    DestroyWindow(window_);
    UnregisterClassW(L"KitTestBackdrop", GetModuleHandleW(nullptr));
  }
  HWND window_;

 private:
  SOUI::ScopedGdiObject<HBRUSH> brush_{CreateSolidBrush(RGB(0, 0, 255))};
};

TEST(DemoScreenshotTest, TheWindowIsDrawnWithSkinsTextAndATranslucentBorder) {
  // Declared before the demo window so that it is created beneath it and outlives it.
  Backdrop backdrop;
  DemoWindow window(KitTests().app());
  int frames = 0;
  window.onFrameShown = [&] { ++frames; };
  ASSERT_NE(window.Create(nullptr, kLeft, kTop), nullptr);
  ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
  SetWindowPos(window.m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_TRUE(WaitUntil([&] { return frames > 0; }));
  // The X server shows the frame once the queue has been handled.
  std::atomic<bool> shown{false};
  ASSERT_TRUE(WaitUntil([&] {
    // A new capture is taken at each poll. Its origin is the panel's corner, so (400, 20) is the
    // window's (424, 44); once that point is no longer blue, the demo covers the backdrop.
    ScreenCapture probe(RECT{kLeft + 24, kTop + 24, kLeft + 825, kTop + 425});
    shown = !Near(probe.At(400, 20), 0, 0, 255, 40);
    return shown.load();
  }));

  // The capture covers exactly the host's window rectangle, so pixel coordinates in the shot equal
  // host coordinates and control rectangles can be used unchanged.
  RECT area;
  GetWindowRect(window.m_hWnd, &area);
  ScreenCapture shot(area);
  // The result is ignored because the call also fails when the directory already exists. A
  // directory that really cannot be made shows up as a failed SavePng.
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  EXPECT_TRUE(shot.SavePng(std::wstring(ZMBR_SCREENSHOT_DIR) + L"\\kit-demo.png"));

  // Translucent border: fully transparent corners show the backdrop; the
  // half-transparent shadow is blended (over black without a compositor),
  // so it is not the backdrop's blue.
  EXPECT_TRUE(Near(shot.At(2, 2), 0, 0, 255, 8));
  EXPECT_TRUE(Near(shot.At(845, 445), 0, 0, 255, 8));
  // 14 pixels in from the left lies inside the 24 pixel border, and 224 is half the height, well
  // away from the corners.
  const Pixel shadow = shot.At(14, 224);
  EXPECT_FALSE(Near(shadow, 0, 0, 255, 40));
  // The panel itself is opaque and light.
  const Pixel panel = shot.At(60, 200);
  // The three channels must add up to more than 660, an average above 220.
  EXPECT_GT(panel.r + panel.g + panel.b, 3 * 220);

  auto brand_at = [&](POINT p) { return Near(shot.At(p.x, p.y), 0xFF, 0x6E, 0x30, 30); };
  // Image-frame skin of the quick-install button, left end, away from text.
  const RECT quick = window.FindChildByName(L"btn_quick_installation")->GetWindowRect();
  EXPECT_TRUE(brand_at({quick.left + 8, (quick.top + quick.bottom) / 2}));
  // The ticked box (state 4 of the 8-state list).
  const RECT box = window.FindChildByName(L"checkbox_license_agreement")->GetWindowRect();
  EXPECT_TRUE(brand_at({box.left + 13, box.top + 12}));
  // Progress bar: filled part and track.
  const RECT bar = window.FindChildByName(L"progress_installing")->GetWindowRect();
  // The bar runs from x 48 to 800 and y 262 to 270, so the samples lie at (68, 266) in the filled
  // part and (780, 266) in the track.
  EXPECT_TRUE(Near(shot.At(bar.left + 20, bar.top + 4), 0xFF, 0x6E, 0x30, 40));
  EXPECT_TRUE(Near(shot.At(bar.right - 20, bar.top + 4), 0xE6, 0xEA, 0xED, 12));
  // Colour skin with a gradient: lighter at the top than at the bottom.
  const RECT gradient = window.FindChildByName(L"btn_gradient")->GetWindowRect();
  const Pixel top = shot.At((gradient.left + gradient.right) / 2, gradient.top + 3);
  const Pixel bottom = shot.At((gradient.left + gradient.right) / 2, gradient.bottom - 3);
  // Both samples lie 3 pixels inside the edges to avoid the outline. Green has to fall by more
  // than 20 from top to bottom, so a flat fill fails.
  EXPECT_GT(top.g, bottom.g + 20);

  // Text present: dark heading, orange version, white button label.
  auto dark = [](Pixel p) { return p.r < 110 && p.g < 110 && p.b < 110; };
  auto orange = [](Pixel p) { return p.r > 200 && p.g > 70 && p.g < 160 && p.b < 120; };
  auto white = [](Pixel p) { return p.r > 235 && p.g > 235 && p.b > 235; };
  // The counts are lower bounds, so small differences in glyph shape and smoothing do not matter,
  // but missing text does.
  EXPECT_GT(shot.Count(window.FindChildByName(L"text_heading")->GetWindowRect(), dark), 80);
  EXPECT_GT(shot.Count(window.FindChildByName(L"text_version")->GetWindowRect(), orange), 10);
  EXPECT_GT(shot.Count(quick, white), 40);
  EXPECT_GT(shot.Count(window.FindChildByName(L"label_install_path")->GetWindowRect(),
                       [](Pixel p) { return p.r < 170 && p.g < 170; }),
            30);
  // This test does not use the fixture, so it repeats the fixture's clean-up: destroy the window,
  // then empty the queue, including WM_QUIT.
  DestroyWindow(window.m_hWnd);
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// The steps share one window and build on each other, so their order matters: the command count
// must stay at 1 through the cancelled press and the disabled button.
TEST_F(DemoWindowTest, ClicksRaiseCommandsAndChangeStates) {
  HWND host = window_.m_hWnd;
  SOUI::SWindow* quick = Find(L"btn_quick_installation");
  Post(host, WM_MOUSEMOVE, 0, Center(quick));
  Drain();
  EXPECT_TRUE(quick->GetState() & SOUI::WndState_Hover);
  // Press and release are drained separately, since the pushed state exists only between them.
  Post(host, WM_LBUTTONDOWN, MK_LBUTTON, Center(quick));
  Drain();
  EXPECT_TRUE(quick->GetState() & SOUI::WndState_PushDown);
  Post(host, WM_LBUTTONUP, 0, Center(quick));
  Drain();
  EXPECT_FALSE(quick->GetState() & SOUI::WndState_PushDown);
  ASSERT_EQ(window_.commands.size(), 1u);
  EXPECT_EQ(window_.commands[0], L"btn_quick_installation");

  // A press that leaves the button before release is no click.
  Post(host, WM_LBUTTONDOWN, MK_LBUTTON, Center(quick));
  // The point (5, 300) lies in the translucent border, left of the panel that starts at x 24, so
  // the release hits no control.
  Post(host, WM_MOUSEMOVE, MK_LBUTTON, POINT{5, 300});
  Post(host, WM_LBUTTONUP, 0, POINT{5, 300});
  Drain();
  EXPECT_EQ(window_.commands.size(), 1u);

  // Disabled buttons stay silent.
  Click(host, Center(Find(L"btn_gray")));
  Drain();
  EXPECT_EQ(window_.commands.size(), 1u);

  // buttonex: the handler flips iconIndex by name.
  auto* custom = dynamic_cast<SOUI::SButtonEx*>(Find(L"btn_custom_installation"));
  ASSERT_NE(custom, nullptr);
  Click(host, Center(custom));
  Drain();
  EXPECT_EQ(custom->GetIconIndex(), 1);

  // Check box toggles; the link shows the hand cursor.
  auto* check = dynamic_cast<SOUI::SCheckBox*>(Find(L"checkbox_license_agreement"));
  ASSERT_TRUE(check && check->IsChecked());
  Click(host, Center(check));
  Drain();
  EXPECT_FALSE(check->IsChecked());
  SOUI::SWindow* link = Find(L"text_license_agreement");
  Post(host, WM_MOUSEMOVE, 0, Center(link));
  Drain();
  // Posted mouse moves do not make the system send WM_SETCURSOR, so the test sends it: the low
  // word is the hit-test code, the high word the mouse message. The move above must be handled
  // first so that the link is under the pointer.
  SendMessageW(host, WM_SETCURSOR, reinterpret_cast<WPARAM>(host),
               MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  // Comparing handles works because LoadCursorW returns the same shared handle for a system cursor
  // each time.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  Click(host, Center(link));
  Drain();
  EXPECT_EQ(window_.commands.back(), L"text_license_agreement");

  // Texts and pictures are not clickable.
  const size_t before = window_.commands.size();
  Click(host, Center(Find(L"text_heading")));
  Click(host, Center(Find(L"img_logo_icon")));
  Drain();
  EXPECT_EQ(window_.commands.size(), before);

  // The gradient button switches the tab control to its second page.
  auto* tab = dynamic_cast<SOUI::STabCtrl*>(Find(L"tab_demo"));
  // Kept for last: switching the page hides the first page's controls, such as the quick-install
  // button used above.
  Click(host, Center(Find(L"btn_gradient")));
  Drain();
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_TRUE(Find(L"text_second_page")->IsVisible(true));
  EXPECT_FALSE(Find(L"btn_quick_installation")->IsVisible(true));
}

TEST_F(DemoWindowTest, AttributesByNameAtRunTime) {
  SOUI::SWindow* version = Find(L"text_version");
  EXPECT_TRUE(version->SetAttribute(L"colorText", L"@color/blue"));
  EXPECT_EQ(version->GetTextColor().GetValue(), 0xFF0000FFu);
  SOUI::SWindow* path_row = Find(L"btn_change_path");
  EXPECT_TRUE(path_row->SetAttribute(L"pos", L"0,0,@10,@10"));
  window_.UpdateNow();
  // The page area starts at (24, 72). Position 0,0 with sizes of 10 therefore gives {24, 72, 34,
  // 82}; the rectangle is read after UpdateNow so that the new layout has been applied.
  EXPECT_TRUE(Same(path_row->GetWindowRect(), RECT{24, 72, 34, 82}));
  EXPECT_TRUE(path_row->SetAttribute(L"visible", L"0"));
  EXPECT_FALSE(path_row->IsVisible());
  // A hidden window with display 0 takes no room: "[" skips it.
  SOUI::SWindow* label = Find(L"label_install_path");
  EXPECT_TRUE(label->SetAttribute(L"display", L"0"));
  label->SetVisible(false);
  window_.UpdateNow();
  // The bar first sat 14 below the label: 248 + 14 = 262. With the label skipped, "[" refers to
  // the path button, now ending at 82, so the top is 96. That button is hidden too but still
  // counts, as its display was not set to 0.
  EXPECT_EQ(Find(L"progress_installing")->GetWindowRect().top, 82 + 14);
  version->SetUserData(42);
  EXPECT_EQ(version->GetUserData(), 42u);
  version->SetWindowText(L"2.3.4");
  EXPECT_EQ(version->GetWindowText(), L"2.3.4");
}

TEST_F(DemoWindowTest, CaptionDragsTheHost) {
  RECT before, after;
  GetWindowRect(window_.m_hWnd, &before);
  const POINT grab = {400, 50};  // on the title bar, between logo and buttons
  Post(window_.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, grab);
  Post(window_.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, POINT{grab.x + 30, grab.y + 20});
  // The release carries the same point as the move, so an exact shift of (30, 20) also shows that
  // letting go does not move the host again.
  Post(window_.m_hWnd, WM_LBUTTONUP, 0, POINT{grab.x + 30, grab.y + 20});
  Drain();
  GetWindowRect(window_.m_hWnd, &after);
  EXPECT_EQ(after.left - before.left, 30);
  EXPECT_EQ(after.top - before.top, 20);
  EXPECT_TRUE(window_.commands.empty());
}

TEST_F(DemoWindowTest, AnimationsRunToTheirEndAndAnnounceTheirStart) {
  window_.StartIntroAnimations();
  SOUI::SWindow* logo = Find(L"img_logo_icon");
  SOUI::SWindow* heading = Find(L"text_heading");
  ASSERT_TRUE(
      WaitUntil([&] { return window_.started_animations.size() == 2; }, std::chrono::seconds(5)));
  // The order in which the two animations announce themselves is not part of the check, so the
  // names are sorted first.
  std::sort(window_.started_animations.begin(), window_.started_animations.end());
  EXPECT_EQ(window_.started_animations[0], L"HeadingDown");
  EXPECT_EQ(window_.started_animations[1], L"IconShow");
  // Both offsets must be back at 0 and the logo must have nothing left to advance.
  // AdvanceAnimations is called only once the offsets are 0, as && stops at the first false.
  ASSERT_TRUE(WaitUntil([&] {
    return logo->AnimationOffset().x == 0 && heading->AnimationOffset().y == 0 &&
           !logo->AdvanceAnimations(GetTickCount());
  }));
  // At the midpoint, 0.5 squared is 0.25 and 1 minus that is 0.75. These values are exact in
  // binary floating point, so plain equality is fine.
  EXPECT_EQ(SOUI::Interpolate(L"Decelerate", 0.5f), 0.75f);
  EXPECT_EQ(SOUI::Interpolate(L"Accelerate", 0.5f), 0.25f);
  EXPECT_EQ(SOUI::Interpolate(L"", 0.5f), 0.5f);
}

TEST_F(DemoWindowTest, DpiChangeRescalesTheContent) {
  // The rectangle passed with WM_DPICHANGED: 144 dpi is 150 % of 96, so 848 x 448 becomes 1272 x
  // 672. SendMessageW returns only after handling, so a pointer to a local is enough.
  RECT target = {kLeft, kTop, kLeft + 1272, kTop + 672};
  SendMessageW(window_.m_hWnd, WM_DPICHANGED, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&target));
  window_.UpdateNow();
  EXPECT_EQ(window_.GetScale(), 150);
  RECT window;
  GetWindowRect(window_.m_hWnd, &window);
  EXPECT_EQ(window.right - window.left, 1272);
  EXPECT_EQ(window.bottom - window.top, 672);
  // The close button's {768, 40, 800, 72} from the layout test, each edge times 1.5.
  EXPECT_TRUE(Same(Find(L"btn_close")->GetWindowRect(), RECT{1152, 60, 1200, 108}));
  // 168 dpi is 175 %: the 150 % bucket.
  SendMessageW(window_.m_hWnd, WM_DPICHANGED, MAKEWPARAM(168, 168),
               reinterpret_cast<LPARAM>(&target));
  EXPECT_EQ(window_.GetScale(), 150);
}

TEST_F(DemoWindowTest, TheMainWindowEndsTheLoopWithOne) {
  Click(window_.m_hWnd, Center(Find(L"btn_close")));
  // The click is still in the queue here; Run has to handle it, see the window close and return
  // the exit code. Draining first would take that work away from Run.
  EXPECT_EQ(KitTests().app().Run(), 1);
  EXPECT_FALSE(IsWindow(window_.m_hWnd));
}

TEST_F(DemoWindowTest, ModalBoxDisablesItsOwnerUntilAnswered) {
  HWND host = window_.m_hWnd;
  std::atomic<bool> owner_disabled{false};
  // The box is answered from a second thread because the click handler on this one does not return
  // until the box is closed. Posting messages to a window of another thread is allowed.
  std::thread answer([&] {
    HWND box = WaitForProcessWindow(GetCurrentProcessId(), L"qpmessagebox", L"SOUIHOST",
                                    std::chrono::seconds(20));
    if (!box)
      return;
    // Read before the click, while the box is still open; afterwards the owner is enabled again.
    // The flag is atomic because it crosses threads.
    owner_disabled = !IsWindowEnabled(host) && GetWindow(box, GW_OWNER) == host;
    // button1st of the two-button page: the caption 16 in, the tab 44 in,
    // 48 above the bottom.
    RECT r;
    GetWindowRect(box, &r);
    // Relative to the box's corner, so only its height is taken from the screen rectangle. x is
    // 124 and y is the height less 48: 152 for a box 200 high.
    const POINT ok = {16 + 44 + 64, (r.bottom - r.top) - 16 - 48 + 16};
    Click(box, ok);
  });
  Click(host, Center(Find(L"btn_show_box")));
  // Stored rather than asserted: a fatal failure would return before the join, and destroying a
  // joinable thread terminates the program.
  const bool answered = WaitUntil([&] { return window_.last_box_result != 0; });
  answer.join();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(owner_disabled);
  EXPECT_EQ(window_.last_box_result, IDOK);
  EXPECT_TRUE(IsWindowEnabled(host));
}

// A message box builds its content after its window exists: the template
// decides whether the window is layered (drawn with per-pixel alpha).
TEST(HostWindowTest, ContentBuiltAfterCreationDecidesTheLayeredStyle) {
  SOUI::SHostWnd host(KitTests().app());
  ASSERT_NE(host.Create(nullptr, kLeft, kTop, 100, 100), nullptr);
  EXPECT_EQ(GetWindowLongPtrW(host.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  struct Case {
    const char* layout;
    bool layered;
  } cases[] = {
      {R"(<SOUI translucent="1" width="50" height="40"><root/></SOUI>)", true},
      {R"(<SOUI width="50" height="40"><root/></SOUI>)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    pugi::xml_document layout;
    ASSERT_TRUE(layout.load_string(c.layout));
    ASSERT_TRUE(host.InitFromXml(layout.child("SOUI")));
    EXPECT_EQ((GetWindowLongPtrW(host.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0, c.layered);
  }
}

// The edit, driven by posted mouse and keyboard messages.
struct Input {
  // DragTo is a whole gesture with its own press at the left end and its own release, so it does
  // not continue an earlier ClickAt.
  enum Kind { Key, KeyUp, Char, ImeChar, ClickAt, DoubleClickAt, DragTo } kind;
  WPARAM value;  // key, character, or the x fraction (percent) of the text area
};

TEST_F(DemoWindowTest, EditFollowsKeyboardAndMouse) {
  auto* edit = dynamic_cast<SOUI::SEdit*>(Find(L"edit_install_dir"));
  ASSERT_NE(edit, nullptr);
  HWND host = window_.m_hWnd;
  const std::wstring start = L"C:\\Program Files\\Zembra";
  // Only two positions result: 100 or more gives a point 4 pixels inside the right edge, any
  // smaller value a point 1 pixel inside the left edge.
  auto text_x = [&](WPARAM percent) {
    const RECT client = edit->GetClientRect();
    if (percent >= 100)
      return static_cast<int>(client.right - 4);
    return static_cast<int>(client.left + 1);
  };
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    std::wstring text;
    // The lower end comes first whichever way the selection was made, and equal values mean a bare
    // caret. The start text has 23 characters, so two typed ones end at 25, and pasting it twice
    // ends at 46.
    int sel_start, sel_end;
  } cases[] = {
      {"typing at the end",
       {{Input::ClickAt, 100}, {Input::Char, '\\'}, {Input::Char, 'z'}},
       start + L"\\z",
       25,
       25},
      {"shift+arrows select, typing replaces",
       {{Input::ClickAt, 0},
        {Input::Key, VK_HOME},
        {Input::Key, VK_SHIFT},
        {Input::Key, VK_RIGHT},
        {Input::Key, VK_RIGHT},
        {Input::KeyUp, VK_SHIFT},
        {Input::Char, 'D'},
        {Input::Char, ':'}},
       L"D:\\Program Files\\Zembra",
       2,
       2},
      {"backspace and delete",
       {{Input::ClickAt, 100},
        {Input::Key, VK_BACK},
        {Input::Key, VK_HOME},
        {Input::Key, VK_DELETE}},
       L":\\Program Files\\Zembr",
       0,
       0},
      {"ctrl+a, ctrl+x, ctrl+v",
       {{Input::ClickAt, 0},
        {Input::Key, VK_CONTROL},
        {Input::Key, 'A'},
        {Input::Key, 'X'},
        {Input::Key, 'V'},
        {Input::Key, 'V'},
        {Input::KeyUp, VK_CONTROL}},
       start + start,
       46,
       46},
      {"committed input-method text",
       {{Input::ClickAt, 100}, {Input::ImeChar, L'中'}, {Input::ImeChar, L'文'}},
       start + L"中文",
       25,
       25},
      {"mouse drag selects", {{Input::ClickAt, 0}, {Input::DragTo, 100}}, start, 0, 23},
      {"double click selects all", {{Input::DoubleClickAt, 0}, {Input::Char, 'x'}}, L"x", 1, 1},
      {"left collapses a selection",
       {{Input::DoubleClickAt, 0},
        {Input::Key, VK_LEFT},
        {Input::Key, VK_END},
        {Input::Key, VK_SHIFT},
        {Input::Key, VK_LEFT},
        {Input::KeyUp, VK_SHIFT}},
       start,
       22,
       23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the text is reset between cases. Focus and selection carry over, which is why each case
    // opens with a click or double click.
    edit->SetWindowText(start);
    // Handles whatever the reset may have queued, so that the count taken next covers the case's
    // own inputs.
    Drain();
    const int changes = window_.change_notifications;
    for (const Input& input : c.inputs) {
      const POINT at = {text_x(input.value),
                        (edit->GetWindowRect().top + edit->GetWindowRect().bottom) / 2};
      switch (input.kind) {
        case Input::Key:
          // Posted key messages do not change the key state the system reports, so Shift and Ctrl
          // are posted as keys too, and each case releases them with KeyUp before it ends.
          PostMessageW(host, WM_KEYDOWN, input.value, 0);
          break;
        case Input::KeyUp:
          PostMessageW(host, WM_KEYUP, input.value, 0);
          break;
        case Input::Char:
          PostMessageW(host, WM_CHAR, input.value, 0);
          break;
        case Input::ImeChar:
          PostMessageW(host, WM_IME_CHAR, input.value, 0);
          break;
        case Input::ClickAt:
          Click(host, at);
          break;
        case Input::DoubleClickAt:
          // A real double click arrives as press, release, double-click message, release; the
          // second press is replaced by WM_LBUTTONDBLCLK.
          Click(host, at);
          Post(host, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
          Post(host, WM_LBUTTONUP, 0, at);
          break;
        case Input::DragTo:
          Post(host, WM_LBUTTONDOWN, MK_LBUTTON, POINT{text_x(0), at.y});
          Post(host, WM_MOUSEMOVE, MK_LBUTTON, at);
          Post(host, WM_LBUTTONUP, 0, at);
          break;
      }
      Drain();
    }
    EXPECT_EQ(edit->GetWindowText(), c.text);
    EXPECT_EQ(edit->GetSelStart(), c.sel_start);
    EXPECT_EQ(edit->GetSelEnd(), c.sel_end);
    EXPECT_EQ(window_.GetFocusedWindow(), edit);
    // Every change of the text raised EN_CHANGE.
    EXPECT_EQ(window_.change_notifications > changes, c.text != start);
  }
}

TEST_F(DemoWindowTest, EditKeepsToItsLimit) {
  auto* edit = dynamic_cast<SOUI::SEdit*>(Find(L"edit_install_dir"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetMaxBuf(), 260);
  edit->SetWindowText(std::wstring(258, L'a'));
  Click(window_.m_hWnd, POINT{edit->GetClientRect().right - 4, Center(edit).y});
  // 258 characters leave room for two more within 260, so b and c are taken and d, e and f are
  // dropped.
  for (wchar_t c : std::wstring(L"bcdef"))
    PostMessageW(window_.m_hWnd, WM_CHAR, c, 0);
  Drain();
  EXPECT_EQ(edit->GetWindowText(), std::wstring(258, L'a') + L"bc");
  // Setting the text in code obeys the same limit: 300 characters are cut to 260, not refused.
  edit->SetWindowText(std::wstring(300, L'x'));
  EXPECT_EQ(edit->GetWindowText().size(), 260u);
}

}  // namespace
}  // namespace zmbr::test
