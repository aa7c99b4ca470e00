// The installer's message box on the screen (Xvfb), built from the
// installer's own template and driven by real mouse messages posted to it
// from inside its modal loop.
#include "ui/TalvinMessageBoxDialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TextConversion.h"
#include "kit/SKit.h"
#include "tests/support/KitTestEnvironment.h"
#include "tests/support/ScreenCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThreadTimer.h"

namespace zmbr {
namespace {

using test::Near;
using test::Pixel;
using test::ScreenCapture;

using namespace std::chrono_literals;
using SOUI::SWindow;
using SOUI::TalvinMessageBoxDialog;

// This bit goes in with the MB_ flags of the type and comes back in the result when the check box
// was ticked, so expected results below are a button id or'ed with it.
constexpr UINT kCheckFlag = TalvinMessageBoxDialog::kCheckBoxFlag;

// The installer's own message-box template, as the set-up installs it.
const test::KitTestEnvironment* const kKit =
    test::AddKitTestEnvironment([](SOUI::SApplication& app) { ASSERT_TRUE(app.GetMsgTemplate()); });

// Calls `step` every 10 ms on this thread, from inside whatever message loop
// runs (the box's modal one), until it returns true. A box that is still open
// after 20 s is closed so that a broken test fails instead of hanging.
class BoxDriver {
 public:
  // Construct it before the call that runs the modal loop, since that call returns only when the
  // box has ended. `box` is held by reference and has to outlive the driver.
  BoxDriver(TalvinMessageBoxDialog& box, std::function<bool()> step)
      : box_(box), step_(std::move(step)), deadline_(GetTickCount64() + 20000) {
    // Set before the timer starts, because OnTimer finds its driver only through this pointer.
    current_ = this;
    // Without a window the timer belongs to the thread: its WM_TIMER is dispatched by whichever
    // loop runs here, and the id passed in is ignored. Only the returned id can stop it.
    timer_ = SetTimer(nullptr, 0, 10, &BoxDriver::OnTimer);
  }
  // KillTimer leaves a WM_TIMER that is already queued in place; with the pointer cleared as well,
  // such a late tick finds no driver and does nothing.
  ~BoxDriver() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }
  // A copy would stop the same timer a second time and clear the pointer of the driver still in
  // use.
  BoxDriver(const BoxDriver&) = delete;
  BoxDriver& operator=(const BoxDriver&) = delete;
  // Also true after the deadline, which has then recorded a failure of its own. False means that
  // the box ended before the step was satisfied.
  bool finished() const { return finished_; }

 private:
  static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    BoxDriver* driver = current_;
    // The timer goes on ticking until the destructor, so a finished driver must ignore the later
    // ticks or its step would post its input again.
    if (!driver || driver->finished_)
      return;
    if (GetTickCount64() > driver->deadline_) {
      // Marked finished at once, so that the failure is recorded a single time while the posted
      // WM_CLOSE is still waiting in the queue.
      driver->finished_ = true;
      ADD_FAILURE() << "the box did not reach the expected state in time";
      if (driver->box_.m_hWnd)
        PostMessageW(driver->box_.m_hWnd, WM_CLOSE, 0, 0);
      return;
    }
    // The flag changes only after the step returns. A step that dispatched timer messages itself
    // could therefore be entered again by the next tick.
    driver->finished_ = driver->step_();
  }

  // One driver at a time: a second one alive on any thread would take over the ticks of the first,
  // and its destructor would leave the first without any.
  static BoxDriver* current_;
  TalvinMessageBoxDialog& box_;
  std::function<bool()> step_;
  ULONGLONG deadline_;
  UINT_PTR timer_ = 0;
  bool finished_ = false;
};
BoxDriver* BoxDriver::current_ = nullptr;

// Shown, and its fade and slide over (their end state applied).
bool Settled(TalvinMessageBoxDialog& box) {
  // The window is tested first because ticks can come before it exists. The last test is more than
  // a query: it moves the animations on to the present time and holds the answer back while one is
  // still running.
  return box.m_hWnd && IsWindowVisible(box.m_hWnd) && box.GetRoot() &&
         !box.GetRoot()->AdvanceAnimations(GetTickCount());
}

// The centre of `window` where the mouse finds it: moved by the animation
// offsets of the window and its parents.
POINT OnScreenCentre(const SWindow* window) {
  const RECT& r = window->GetWindowRect();
  POINT at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  // Starts with the window itself, then adds each ancestor's offset. A control whose rectangle
  // centres on y = 200 in a panel slid down by 16 is found at y = 216.
  for (const SWindow* w = window; w; w = w->GetParent()) {
    at.x += w->AnimationOffset().x;
    at.y += w->AnimationOffset().y;
  }
  return at;
}

// The messages are posted, so this returns before the box has seen any of them, and several calls
// in a row are handled in that order. The point is computed now, hence only for a settled box, and
// `window` must not be null.
void Click(HWND host, const SWindow* window) {
  const POINT at = OnScreenCentre(window);
  const LPARAM where = MAKELPARAM(at.x, at.y);
  PostMessageW(host, WM_MOUSEMOVE, 0, where);
  PostMessageW(host, WM_LBUTTONDOWN, MK_LBUTTON, where);
  PostMessageW(host, WM_LBUTTONUP, 0, where);
}

// `index` is 0 to 2. The search starts at the selected page and not at the box, so a button of the
// same name on another page is not picked up. Null tells that the current page has no such button.
SWindow* ButtonOfPage(TalvinMessageBoxDialog& box, int index) {
  auto* pages = box.FindChildByName2<SOUI::STabCtrl>(L"btnSwitch");
  SWindow* page = pages ? pages->GetItem(pages->GetCurSel()) : nullptr;
  static const wchar_t* const kNames[] = {L"button1st", L"button2nd", L"button3rd"};
  return page ? page->FindChildByName(kNames[index]) : nullptr;
}

// Shows a box and, once it has settled, lets `act` look at it and post its
// input; `act` returns false to wait for another tick.
int ShowAndAct(TalvinMessageBoxDialog& box,
               HWND owner,
               const wchar_t* text,
               const wchar_t* caption,
               UINT type,
               const std::function<bool()>& act) {
  // `&&` keeps `act` from running while the box is missing, hidden or still moving, so `act` may
  // use m_hWnd and the controls' final places.
  BoxDriver driver(box, [&] { return Settled(box) && act(); });
  const int result = box.ShowMessage(owner, text, caption, type);
  // Fails when the box ended by itself before `act` had returned true, in which case its captured
  // values are not to be relied on.
  EXPECT_TRUE(driver.finished());
  return result;
}

TEST(MessageBoxTest, EachButtonSetShowsItsButtonsAndEndsWithThePressedOne) {
  struct Case {
    UINT type;
    // In the order of the page's slots: the position here is also the index given to ButtonOfPage
    // for the press.
    std::vector<std::pair<int, std::wstring>> buttons;
  } cases[] = {
      {MB_OK, {{IDOK, L"确定"}}},
      {MB_OKCANCEL, {{IDOK, L"确定"}, {IDCANCEL, L"取消"}}},
      {MB_ABORTRETRYIGNORE, {{IDABORT, L"abort"}, {IDRETRY, L"重试"}, {IDIGNORE, L"ignore"}}},
      {MB_YESNOCANCEL, {{IDYES, L"yes"}, {IDNO, L"no"}, {IDCANCEL, L"取消"}}},
      {MB_YESNO, {{IDYES, L"yes"}, {IDNO, L"no"}}},
      {MB_RETRYCANCEL, {{IDRETRY, L"重试"}, {IDCANCEL, L"取消"}}},
  };
  for (const Case& c : cases) {
    // Each button of the set once.
    for (size_t pressed = 0; pressed < c.buttons.size(); ++pressed) {
      SCOPED_TRACE(testing::Message() << "set " << c.type << ", button " << pressed);
      TalvinMessageBoxDialog box(kKit->app());
      std::vector<std::pair<int, std::wstring>> shown;
      const int result = ShowAndAct(box, nullptr, L"文字", L"标题", c.type | MB_ICONWARNING, [&] {
        // All three slots are asked for and the empty ones skipped, so MB_YESNO must yield exactly
        // two pairs. The comparison below thus finds a surplus button as well as a missing one.
        for (int i = 0; i < 3; ++i)
          if (SWindow* button = ButtonOfPage(box, i))
            shown.emplace_back(button->GetID(), button->GetWindowText());
        Click(box.m_hWnd, ButtonOfPage(box, static_cast<int>(pressed)));
        return true;
      });
      EXPECT_EQ(shown, c.buttons);
      EXPECT_EQ(result, c.buttons[pressed].first);
    }
  }
}

TEST(MessageBoxTest, TheCloseButtonEndsWithEight) {
  // The template builds without a complaint from the kit (unknown elements,
  // attributes or skins).
  std::vector<std::wstring> log;
  // Set before the box is constructed so that lines logged while it is built are caught too. The
  // sink refers to the local `log` and has to be taken out again before this function ends.
  kKit->app().Log().SetSink([&](const SOUI::SLogLine& line) { log.push_back(line.text); });
  TalvinMessageBoxDialog box(kKit->app());
  const int result = ShowAndAct(box, nullptr, L"文字", nullptr, MB_OKCANCEL | MB_ICONWARNING, [&] {
    Click(box.m_hWnd, box.FindChildByID(TalvinMessageBoxDialog::kCloseButtonId));
    return true;
  });
  kKit->app().Log().SetSink(nullptr);
  // The value of IDCLOSE, written as a number: the click finds the button through the constant, so
  // a changed constant would go unnoticed if it were compared with itself.
  EXPECT_EQ(result, 8);
  for (const std::wstring& line : log)
    ADD_FAILURE() << "kit log line: " << WideToUtf8(line);
}

TEST(MessageBoxTest, TickedCheckBoxAddsItsFlagToTheResult) {
  struct Case {
    UINT type;
    bool tick;
    int pressed;
    int result;
  } cases[] = {
      {MB_OK | kCheckFlag, true, 0, IDOK | static_cast<int>(kCheckFlag)},
      {MB_OK | kCheckFlag, false, 0, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING | kCheckFlag, true, 1, IDCANCEL | static_cast<int>(kCheckFlag)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", ticked " << c.tick);
    TalvinMessageBoxDialog box(kKit->app());
    std::wstring label;
    const int result = ShowAndAct(box, nullptr, L"文字", nullptr, c.type, [&] {
      SWindow* check = box.FindChildByName(L"check");
      // Waits for another tick instead of failing; a check box that does not turn up runs into the
      // driver's deadline.
      if (!check)
        return false;
      label = check->GetWindowText();
      // The tick is queued ahead of the button press, which ends the box, so it is handled while
      // the box still takes input.
      if (c.tick)
        Click(box.m_hWnd, check);
      Click(box.m_hWnd, ButtonOfPage(box, c.pressed));
      return true;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(label, L"不再提示");
  }
}

// Enter presses the first button, Esc the box's own close button; both end
// the box as a click would, the ticked check box's flag included.
TEST(MessageBoxTest, EnterPressesTheFirstButtonAndEscTheCloseButton) {
  struct Case {
    UINT type;
    WPARAM key;
    bool tick;
    int result;
  } cases[] = {
      {MB_OKCANCEL | MB_ICONWARNING, VK_RETURN, false, IDOK},
      {MB_YESNO, VK_RETURN, false, IDYES},
      {MB_RETRYCANCEL | kCheckFlag, VK_RETURN, true, IDRETRY | static_cast<int>(kCheckFlag)},
      {MB_OKCANCEL | MB_ICONWARNING, VK_ESCAPE, false, TalvinMessageBoxDialog::kCloseButtonId},
      {MB_OK | kCheckFlag, VK_ESCAPE, true,
       TalvinMessageBoxDialog::kCloseButtonId | static_cast<int>(kCheckFlag)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", key " << c.key);
    TalvinMessageBoxDialog box(kKit->app());
    // Zero means that the key has not been posted yet; the fallback's 3 s count from the moment it
    // was.
    ULONGLONG pressed_at = 0;
    bool ended_by_key = true;
    // A key that does nothing leaves the box open: closed after 3 s, so
    // that the test fails instead of hanging.
    test::ThreadTimer fallback(
        [&] {
          // The driver's own 20 s limit does not help here: the driver counts as finished once the
          // key is posted, and from then on its ticks do nothing.
          if (pressed_at == 0 || GetTickCount64() - pressed_at < 3000)
            return false;
          // No window means that the key has ended the box already, and the flag stays true.
          if (box.m_hWnd) {
            ended_by_key = false;
            PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
          }
          return true;
        },
        nullptr);
    const int result = ShowAndAct(box, nullptr, L"文字", nullptr, c.type, [&] {
      if (c.tick)
        Click(box.m_hWnd, box.FindChildByName(L"check"));
      PostMessageW(box.m_hWnd, WM_KEYDOWN, c.key, 1);
      // Bits 30 and 31 say that the key was down before and is now being released, as Windows
      // sends them with a key-up; the 1 is the repeat count.
      PostMessageW(box.m_hWnd, WM_KEYUP, c.key, 1 | (3u << 30));
      pressed_at = GetTickCount64();
      return true;
    });
    EXPECT_TRUE(ended_by_key) << "the key did not end the box";
    EXPECT_EQ(result, c.result);
  }
}

// What a settled box shows.
struct Observed {
  // The defaults stand for a box that was not observed; -1 is used where 0 would be a valid
  // reading.
  int height = 0, width = 0;
  bool icon_shown = false, title_shown = false, text_shown = false, check_shown = false;
  // Read whenever the icon control exists, even if it is hidden, so it means something only
  // together with icon_shown.
  int icon_state = -1;
  int title_gap = -1, text_gap = -1;  // from the top of the content area
  int title_height = 0, text_height = 0;
  // Top and bottom are the laid-out rectangle without the slide, which is recorded separately as
  // the panel's own animation offset.
  int panel_top = -1, panel_bottom = -1, panel_slide = -1;
  std::wstring text;
};

// Needs a live box that has been laid out. The icon and the check box row may be missing, but the
// title, the text and the panel are used without a test and must be in the template.
Observed Observe(TalvinMessageBoxDialog& box) {
  Observed seen;
  RECT window;
  GetWindowRect(box.m_hWnd, &window);
  seen.width = window.right - window.left;
  seen.height = window.bottom - window.top;
  auto* icon = box.FindChildByName2<SOUI::SImageWnd>(L"msgicon");
  seen.icon_shown = icon && icon->IsVisible();
  seen.icon_state = icon ? icon->GetIcon() : -1;
  SWindow* title = box.FindChildByName(L"msgtitle");
  SWindow* text = box.FindChildByName(L"msgtext");
  // Both gaps are measured from the parent of the text, so they do not depend on where the content
  // area lies in the box.
  const LONG content_top = text->GetParent()->GetWindowRect().top;
  seen.title_shown = title->IsVisible();
  seen.text_shown = text->IsVisible();
  seen.title_gap = title->GetWindowRect().top - content_top;
  seen.text_gap = text->GetWindowRect().top - content_top;
  seen.title_height = title->GetWindowRect().bottom - title->GetWindowRect().top;
  seen.text_height = text->GetWindowRect().bottom - text->GetWindowRect().top;
  seen.text = text->GetWindowText();
  SWindow* row = box.FindChildByName(L"check_bkg");
  seen.check_shown = row && row->IsVisible();
  SWindow* panel = box.FindChildByName(L"main_lay");
  seen.panel_top = panel->GetWindowRect().top;
  seen.panel_bottom = panel->GetWindowRect().bottom;
  seen.panel_slide = panel->AnimationOffset().y;
  return seen;
}

Observed ShowAndObserve(const wchar_t* text, const wchar_t* caption, UINT type) {
  TalvinMessageBoxDialog box(kKit->app());
  Observed seen;
  ShowAndAct(box, nullptr, text, caption, type, [&] {
    // Laid out as drawn: the frame after the animations.
    box.UpdateNow();
    // Read before the close is posted and copied out by value, as the controls go away with the
    // box.
    seen = Observe(box);
    PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
    return true;
  });
  return seen;
}

// In the height formulas 16 is added for an icon, 16 taken off unless there are three buttons, and
// 40 taken off without the check box. The first case comes to 228 + x: with a text 20 high the box
// is 248 high. Without icon, texts and check box 148 remain.
TEST(MessageBoxTest, TheBoxGrowsWithItsTextsAndShrinksWithoutIconButtonsOrCheckBox) {
  const wchar_t* const kLine = L"请先同意许可协议！";
  struct Case {
    const char* what;
    UINT type;
    const wchar_t* caption;
    const wchar_t* text;
    int icon_state;  // -1: no icon
    // Height from the measured title and text heights (t, x).
    std::function<int(int t, int x)> height;
    // Distance from the top of the content area to the first label shown: 64 with an icon, 48
    // without, and -1 where there is no label to measure.
    int first_gap;
  } cases[] = {
      {"icon, no caption, one line, one button", MB_OK | MB_ICONWARNING, nullptr, kLine, 0,
       [](int, int x) { return 204 + 16 + (64 + x) - 16 - 40; }, 64},
      {"question type: no icon", MB_OKCANCEL | MB_ICONQUESTION, L"标题", kLine, -1,
       [](int t, int x) { return 204 + (48 + t) + (12 + x) - 16 - 40; }, 48},
      {"three buttons keep the link row", MB_YESNOCANCEL | MB_ICONERROR, L"标题", kLine, 2,
       [](int t, int x) { return 204 + 16 + (64 + t) + (12 + x) - 40; }, 64},
      {"neither caption nor text, check box", MB_RETRYCANCEL | MB_ICONINFORMATION | kCheckFlag,
       nullptr, nullptr, 1, [](int, int) { return 204 + 16 - 16; }, -1},
      {"no icon, no texts", MB_OK, nullptr, nullptr, -1, [](int, int) { return 204 - 16 - 40; },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Observed seen = ShowAndObserve(c.text, c.caption, c.type);
    EXPECT_EQ(seen.width, 392);
    // A null pointer hides the label; the cases do not cover an empty string.
    EXPECT_EQ(seen.title_shown, c.caption != nullptr);
    EXPECT_EQ(seen.text_shown, c.text != nullptr);
    // A hidden label may still have a rectangle, so its height must not enter the formula.
    const int title_height = seen.title_shown ? seen.title_height : 0;
    const int text_height = seen.text_shown ? seen.text_height : 0;
    if (seen.text_shown) {
      EXPECT_GT(text_height, 10);
    }
    EXPECT_EQ(seen.height, c.height(title_height, text_height));
    if (c.first_gap >= 0) {
      // Without a caption the text moves up into the title's place, so the gap is checked on
      // whichever of the two comes first.
      EXPECT_EQ(seen.title_shown ? seen.title_gap : seen.text_gap, c.first_gap);
    }
    if (seen.title_shown && seen.text_shown) {
      EXPECT_EQ(seen.text_gap, seen.title_gap + title_height + 12);
    }
    EXPECT_EQ(seen.icon_shown, c.icon_state >= 0);
    if (c.icon_state >= 0) {
      EXPECT_EQ(seen.icon_state, c.icon_state);
    }
    // With an icon the panel leaves 16 pixels for it and slides down by them.
    EXPECT_EQ(seen.panel_slide, c.icon_state >= 0 ? 16 : 0);
    // The panel fills the box but for the 16 pixels it slides into.
    EXPECT_EQ(seen.panel_top, 0);
    EXPECT_EQ(seen.panel_bottom, seen.height - (c.icon_state >= 0 ? 16 : 0));
    EXPECT_EQ(seen.check_shown, (c.type & kCheckFlag) == kCheckFlag);
  }
}

TEST(MessageBoxTest, WindowsAndUnixLineBreaksBothBreakOnce) {
  const Observed one = ShowAndObserve(L"第一行", nullptr, MB_OK);
  const Observed crlf = ShowAndObserve(L"第一行\r\n第二行", nullptr, MB_OK);
  const Observed lf = ShowAndObserve(L"第一行\n第二行", nullptr, MB_OK);
  EXPECT_EQ(crlf.text, L"第一行\n第二行");
  EXPECT_EQ(lf.text, L"第一行\n第二行");
  EXPECT_EQ(crlf.text_height, lf.text_height);
  // Two lines, not three: "\r\n" is one break.
  EXPECT_GT(crlf.text_height, one.text_height * 3 / 2);
  EXPECT_LT(crlf.text_height, one.text_height * 5 / 2);
  EXPECT_EQ(crlf.height - one.height, crlf.text_height - one.text_height);
}

// Records the icon's visibility as the initialisation leaves it.
class IconProbeBox : public TalvinMessageBoxDialog {
 public:
  using TalvinMessageBoxDialog::TalvinMessageBoxDialog;
  // Starts as true so that the test also fails if OnInitDialog is not reached.
  bool icon_shown_after_init = true;

 protected:
  BOOL OnInitDialog(HWND window, LPARAM lparam) override {
    // The base class runs first, because the probe is after the state that its initialisation
    // leaves behind.
    const BOOL result = TalvinMessageBoxDialog::OnInitDialog(window, lparam);
    SWindow* icon = FindChildByName(L"msgicon");
    icon_shown_after_init = icon && icon->IsVisible();
    return result;
  }
};

TEST(MessageBoxTest, TheIconStartsHiddenAndTheFadeShowsItAgain) {
  IconProbeBox box(kKit->app());
  bool shown_once_settled = false;
  ShowAndAct(box, nullptr, L"文字", nullptr, MB_OK | MB_ICONINFORMATION, [&] {
    SWindow* icon = box.FindChildByName(L"msgicon");
    shown_once_settled = icon && icon->IsVisible();
    PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
    return true;
  });
  EXPECT_FALSE(box.icon_shown_after_init);
  EXPECT_TRUE(shown_once_settled);
}

// Puts a changed copy of the installer's template in place for its lifetime.
class TemplateOverride {
 public:
  // `change` works on a second copy, which keeps saved_ as it was for the destructor. It may also
  // remove the root element: document_element() is then a null node, and the application is left
  // without a template.
  explicit TemplateOverride(const std::function<void(pugi::xml_node)>& change) {
    saved_.append_copy(kKit->app().GetMsgTemplate());
    pugi::xml_document changed;
    changed.append_copy(saved_.document_element());
    change(changed.document_element());
    kKit->app().SetMsgTemplate(changed.document_element());
  }
  ~TemplateOverride() { kKit->app().SetMsgTemplate(saved_.document_element()); }

 private:
  pugi::xml_document saved_;
};

TEST(MessageBoxTest, ATemplateMayNameItsOwnButtonLabelsAndMinimumSize) {
  // Declared before the box, so the box is gone when the installer's template is put back.
  TemplateOverride override([](pugi::xml_node soui) {
    soui.append_child("buttonText").append_child("cancel").text().set("算了");
    // The attribute has to exist in the installer's template; pugixml ignores set_value on a
    // missing one, and the size checks below would then fail.
    soui.attribute("minSize").set_value("420,300");
  });
  TalvinMessageBoxDialog box(kKit->app());
  std::vector<std::wstring> labels;
  SIZE size = {};
  ShowAndAct(box, nullptr, L"文字", nullptr, MB_OKCANCEL, [&] {
    labels = {ButtonOfPage(box, 0)->GetWindowText(), ButtonOfPage(box, 1)->GetWindowText()};
    RECT window;
    GetWindowRect(box.m_hWnd, &window);
    size = {window.right - window.left, window.bottom - window.top};
    PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
    return true;
  });
  // Only "cancel" was renamed, so the first button must keep its built-in label.
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"确定", L"算了"}));
  EXPECT_EQ(size.cx, 420);
  EXPECT_EQ(size.cy, 300);
}

TEST(MessageBoxTest, AMonitorOfAnotherDpiRescalesTheBox) {
  TalvinMessageBoxDialog box(kKit->app());
  struct Step {
    WORD dpi;
    // The scale expected after the message. It also sizes the rectangle that is sent: at 150 %
    // that is 392 x 250 scaled to 588 x 375.
    int scale;
  } steps[] = {{144, 150}, {168, 150}, {96, 100}};
  std::vector<std::pair<int, RECT>> seen;
  ShowAndAct(box, nullptr, L"文字", L"标题", MB_OK | MB_ICONWARNING, [&] {
    // The scale of the screen it opened on (scaled screens: the test
    // main_window_dpi).
    const HDC screen = GetDC(nullptr);
    const int screen_dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(box.GetScale(), SOUI::NormalizeDpiScale(screen_dpi * 100 / 96));
    for (const Step& step : steps) {
      RECT target = {100, 80, 100 + 392 * step.scale / 100, 80 + 250 * step.scale / 100};
      // Sent, not posted: the rectangle is a local that lParam points to, and the box must have
      // dealt with it before its size is read.
      SendMessageW(box.m_hWnd, WM_DPICHANGED, MAKEWPARAM(step.dpi, step.dpi),
                   reinterpret_cast<LPARAM>(&target));
      RECT window;
      GetWindowRect(box.m_hWnd, &window);
      seen.emplace_back(box.GetScale(), window);
    }
    PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
    return true;
  });
  // Stops here on a wrong count, as the lines below index the entries.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 150);
  EXPECT_EQ(seen[0].second.left, 100);
  EXPECT_EQ(seen[0].second.right - seen[0].second.left, 588);
  EXPECT_EQ(seen[0].second.bottom - seen[0].second.top, 375);
  // 175 % falls into the 150 % bucket: no change, the window stays.
  EXPECT_EQ(seen[1].first, 150);
  // The second message offered 588 x 375 as well, so the size must be the same as after the first.
  EXPECT_EQ(seen[1].second.right - seen[1].second.left, 588);
  EXPECT_EQ(seen[2].first, 100);
  EXPECT_EQ(seen[2].second.right - seen[2].second.left, 392);
}

TEST(MessageBoxTest, WithoutTemplateTheSystemBoxAnswers) {
  // The parent of the root element is the document itself, which is empty afterwards.
  TemplateOverride missing([](pugi::xml_node soui) { soui.parent().remove_child(soui); });
  // The system box blocks this thread until it is answered, so another thread has to find it by
  // its title and by #32770, the window class of system dialogs, and press its button.
  std::thread presser([] {
    if (HWND box = test::WaitForProcessWindow(GetCurrentProcessId(), L"标题", L"#32770", 20s))
      test::PressMessageBoxButton(box, IDCANCEL);
  });
  TalvinMessageBoxDialog box(kKit->app());
  const int result = box.ShowMessage(nullptr, L"文字", L"标题", MB_OKCANCEL | MB_ICONWARNING);
  // Must come before the end of the scope: destroying a thread that was not joined terminates the
  // process.
  presser.join();
  EXPECT_EQ(result, IDCANCEL);
}

TEST(MessageBoxTest, AMinimisedOwnerIsRestoredAndDisabledWhileTheBoxRuns) {
  for (const bool minimised : {true, false}) {
    SCOPED_TRACE(minimised ? "minimised owner" : "hidden owner");
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ShowWindow(owner, minimised ? SW_SHOWMINIMIZED : SW_HIDE);
    TalvinMessageBoxDialog box(kKit->app());
    bool restored = false, visible = false, disabled = false, owned = false;
    const int result = ShowAndAct(box, owner, L"文字", nullptr, MB_OK | MB_ICONWARNING, [&] {
      // The owner's state is read while the box is open, since it is enabled again by the time
      // ShowMessage returns.
      restored = !IsIconic(owner);
      visible = IsWindowVisible(owner) != FALSE;
      disabled = !IsWindowEnabled(owner);
      owned = GetWindow(box.m_hWnd, GW_OWNER) == owner;
      Click(box.m_hWnd, ButtonOfPage(box, 0));
      return true;
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(disabled);
    EXPECT_TRUE(owned);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
  }
}

TEST(MessageBoxScreenshotTest, TheBoxIsDrawnWithPanelIconTextsAndPillButtons) {
  TalvinMessageBoxDialog box(kKit->app());
  // -1 means that no frame has been asked for since the animations ended; after that it holds the
  // count to be exceeded.
  int frames_at_rest = -1, frames = 0;
  box.onFrameShown = [&] { ++frames; };
  std::unique_ptr<ScreenCapture> shot;
  POINT green = {}, gray = {}, icon_centre = {}, panel_point = {};
  RECT box_rect = {};
  ShowAndAct(box, nullptr, L"安装路径不存在，\r\n请设置安装路径！", L"提示",
             MB_OKCANCEL | MB_ICONWARNING, [&] {
               // A frame drawn after the animations ended, and shown by the X
               // server: the panel's light pixels are on the screen.
               if (frames_at_rest < 0) {
                 // If 12 frames have been shown by now, the ticks wait for the 13th, which was
                 // drawn entirely after the box came to rest.
                 frames_at_rest = frames;
                 box.Invalidate();
                 return false;
               }
               if (frames <= frames_at_rest)
                 return false;
               GetWindowRect(box.m_hWnd, &box_rect);
               // Relative to the box's corner, like the captured picture, and 30 pixels in from
               // its left and bottom edges.
               panel_point = {30, box_rect.bottom - box_rect.top - 30};
               // A shown frame may not have reached the screen yet, so a trial capture is taken on
               // each tick until its sum of channels exceeds 660, an average of more than 220.
               const Pixel probe = ScreenCapture(box_rect).At(panel_point);
               if (probe.r + probe.g + probe.b <= 3 * 220)
                 return false;
               shot = std::make_unique<ScreenCapture>(box_rect);
               green = OnScreenCentre(ButtonOfPage(box, 0));
               // Moved sideways from the middle, so that the sample takes the button's face and
               // not its label.
               green.x -= 40;
               gray = OnScreenCentre(ButtonOfPage(box, 1));
               gray.x -= 40;
               icon_centre = OnScreenCentre(box.FindChildByName(L"msgicon"));
               icon_centre.x -= 25;  // beside the white mark, on the orange disc
               PostMessageW(box.m_hWnd, WM_CLOSE, 0, 0);
               return true;
             });
  // Stays null if the box ended before the light panel was seen; everything below reads from it.
  ASSERT_TRUE(shot);
  CreateDirectoryW(ZMBR_SCREENSHOT_DIR, nullptr);
  EXPECT_TRUE(shot->SavePng(std::wstring(ZMBR_SCREENSHOT_DIR) + L"\\messagebox.png"));
  // The pill buttons: brand orange and the translucent grey over the panel.
  EXPECT_TRUE(Near(shot->At(green), 0xFF, 0x6E, 0x30, 30));
  // Being translucent, it has no fixed colour to compare with: the check asks for a light tone
  // with more blue than red.
  const Pixel grey = shot->At(gray);
  EXPECT_TRUE(grey.r > 200 && grey.g > 200 && grey.b > 200 && grey.b > grey.r) << int(grey.r);
  // The panel is light, and the warning icon (state 0) is drawn over its top.
  const Pixel panel = shot->At(panel_point);
  EXPECT_GT(panel.r + panel.g + panel.b, 3 * 220);
  EXPECT_TRUE(Near(shot->At(icon_centre), 0xFF, 0x6E, 0x30, 40));
}

}  // namespace
}  // namespace zmbr
