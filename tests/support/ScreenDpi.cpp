/*
 * Sets up DPI awareness for a test process and checks how a host window sizes and places itself as
 * the DPI changes. BecomeDpiAware must run before the process creates windows, since awareness is
 * fixed from then on. The window checks measure against PrimaryWorkArea and simulate a monitor
 * change by sending WM_DPICHANGED with a suggested rectangle. Sizes are computed from the layout
 * at 100 % with integer division, so fractions of a pixel are dropped. Failures are reported
 * through gtest, while SettledAtScale returns its answer and is meant to be polled.
 */
#include "tests/support/ScreenDpi.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/ScreenCapture.h"
#include "tests/support/TestSupport.h"

namespace zmbr::test {

int DpiOfThisRun() {
  wchar_t value[16] = {};
  if (!GetEnvironmentVariableW(L"ZMBR_TEST_DPI", value, 16))
    return 0;
  // Text that does not start with a number also gives 0, the same as an unset variable.
  return _wtoi(value);
}

void BecomeDpiAware(int dpi) {
  // Looked up at run time: the headers target Windows 7.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetAwarenessFn = BOOL(WINAPI*)(HANDLE);
  using GetDpiFn = UINT(WINAPI*)();
  auto set_awareness = reinterpret_cast<SetAwarenessFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  auto get_system_dpi = reinterpret_cast<GetDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
  // ASSERT macros leave only this function; a caller that must stop as well has to look at
  // HasFatalFailure.
  ASSERT_TRUE(set_awareness && get_system_dpi);
  // Per-monitor (version 2 where the system has it), else system aware: on
  // one screen both see its DPI.
  bool aware = false;
  // Once a context is accepted the short circuit skips the rest, because a process can set its
  // awareness only once.
  for (const INT_PTR context : {-4, -3})
    aware = aware || set_awareness(reinterpret_cast<HANDLE>(context));
  ASSERT_TRUE(aware || SetProcessDPIAware());
  ASSERT_EQ(static_cast<int>(get_system_dpi()), dpi) << "the prefix's LogPixels did not apply";
}

RECT PrimaryWorkArea() {
  MONITORINFO monitor = {};
  // GetMonitorInfoW fails unless the size is filled in first. After a failure the zeroed structure
  // yields an empty rectangle.
  monitor.cbSize = sizeof(monitor);
  EXPECT_TRUE(GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  return monitor.rcWork;
}

void ExpectCentredInTheWorkArea(SOUI::SHostWnd& window, SIZE size_at_100, int scale) {
  const RECT work = PrimaryWorkArea();
  EXPECT_EQ(window.GetScale(), scale);
  RECT frame;
  GetWindowRect(window.m_hWnd, &frame);
  // A layout 401 wide at 150 % must be 601 pixels wide, 601.5 cut down.
  EXPECT_EQ(frame.right - frame.left, size_at_100.cx * scale / 100);
  EXPECT_EQ(frame.bottom - frame.top, size_at_100.cy * scale / 100);
  EXPECT_GE(frame.left, work.left);
  EXPECT_GE(frame.top, work.top);
  EXPECT_LE(frame.right, work.right);
  EXPECT_LE(frame.bottom, work.bottom);
  // The margins may differ by one pixel when the spare space is odd: 1920 - 601 leaves 1319, split
  // into 659 and 660.
  EXPECT_NEAR(frame.left - work.left, work.right - frame.right, 1);
  EXPECT_NEAR(frame.top - work.top, work.bottom - frame.bottom, 1);
}

// Sends at most one DPI change per call, then reports the state that results, so repeated calls
// are harmless once the scale is reached. A host without a visible window or a root is not ready
// yet and gives false.
bool SettledAtScale(SOUI::SHostWnd& host, int scale) {
  if (!host.m_hWnd || !IsWindowVisible(host.m_hWnd) || !host.GetRoot())
    return false;
  if (host.GetScale() != scale) {
    RECT rect;
    GetWindowRect(host.m_hWnd, &rect);
    rect.right = rect.left + (rect.right - rect.left) * scale / 100;
    rect.bottom = rect.top + (rect.bottom - rect.top) * scale / 100;
    // Scale 150 becomes 144 DPI. The message carries the DPI in both halves of wparam and the
    // rectangle by address; SendMessageW returns only after it is handled, so a local rectangle
    // suffices.
    const WORD dpi = static_cast<WORD>(96 * scale / 100);
    SendMessageW(host.m_hWnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&rect));
  }
  // AdvanceAnimations returns true while something still moves. The time given to it lies 100
  // seconds ahead, so the check does not depend on real time passing.
  return host.GetScale() == scale && !host.GetRoot()->AdvanceAnimations(GetTickCount() + 100000);
}

void ExpectDpiChangesKeepItWithinTheWorkArea(SOUI::SHostWnd& window,
                                             SIZE size_at_100,
                                             const std::vector<DpiChange>& changes,
                                             const std::wstring& shot_prefix) {
  const RECT work = PrimaryWorkArea();
  for (const DpiChange& change : changes) {
    const std::string what = std::to_string(change.dpi) + " DPI";
    SCOPED_TRACE(what);
    // A width of 400 becomes 600 at 144 DPI. This is the suggested size only; the size checked
    // below follows expected_scale, which a change may set lower.
    const LONG width = size_at_100.cx * change.dpi / 96;
    const LONG height = size_at_100.cy * change.dpi / 96;
    RECT suggested = {};
    switch (change.where) {
      case DpiChange::kOverTheBottomRight:
        // Only a third of the window starts inside the work area: 200 of 600 pixels, with 400 past
        // the right edge.
        suggested.left = work.right - width / 3;
        suggested.top = work.bottom - height / 3;
        break;
      case DpiChange::kOverTheTopLeft:
        // A quarter lies outside here: 150 of 600 pixels past the left edge.
        suggested.left = work.left - width / 4;
        suggested.top = work.top - height / 4;
        break;
      case DpiChange::kCentred:
        suggested.left = (work.left + work.right - width) / 2;
        suggested.top = (work.top + work.bottom - height) / 2;
        break;
    }
    suggested.right = suggested.left + width;
    suggested.bottom = suggested.top + height;
    SendMessageW(window.m_hWnd, WM_DPICHANGED, MAKEWPARAM(change.dpi, change.dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    window.UpdateNow();
    EXPECT_EQ(window.GetScale(), change.expected_scale);
    RECT frame = {};
    GetWindowRect(window.m_hWnd, &frame);
    EXPECT_EQ(frame.right - frame.left, size_at_100.cx * change.expected_scale / 100);
    EXPECT_EQ(frame.bottom - frame.top, size_at_100.cy * change.expected_scale / 100);
    EXPECT_GE(frame.left, work.left);
    EXPECT_GE(frame.top, work.top);
    EXPECT_LE(frame.right, work.right);
    EXPECT_LE(frame.bottom, work.bottom);
    switch (change.where) {
      case DpiChange::kOverTheBottomRight:
        // Moved back inside, the window must end flush with the edges it overlapped, not merely
        // somewhere within the area.
        EXPECT_EQ(frame.right, work.right);
        EXPECT_EQ(frame.bottom, work.bottom);
        break;
      case DpiChange::kOverTheTopLeft:
        EXPECT_EQ(frame.left, work.left);
        EXPECT_EQ(frame.top, work.top);
        break;
      case DpiChange::kCentred:
        // The sum of two opposite edges is twice the centre, so this compares centres without
        // rounding and allows half a pixel.
        EXPECT_NEAR(frame.left + frame.right, suggested.left + suggested.right, 1);
        EXPECT_NEAR(frame.top + frame.bottom, suggested.top + suggested.bottom, 1);
        break;
    }
    // On the screen there: the window's middle is drawn over the black
    // screen beneath it.
    const POINT middle = {(frame.left + frame.right) / 2 - work.left,
                          (frame.top + frame.bottom) / 2 - work.top};
    // The middle is relative to the work area's corner, as the capture's pixels are. Outside the
    // capture it would index past the bitmap, so the remaining checks of this change are skipped.
    if (middle.x < 0 || middle.y < 0 || middle.x >= work.right - work.left ||
        middle.y >= work.bottom - work.top) {
      ADD_FAILURE() << "the window's middle is off the screen";
      continue;
    }
    std::unique_ptr<ScreenCapture> screen;
    EXPECT_TRUE(WaitUntil([&] {
      // Each poll takes a fresh capture, and the last one is kept for the screenshot even when the
      // wait times out. Channels up to 24 still count as the black background.
      screen = std::make_unique<ScreenCapture>(work);
      return !Near(screen->At(middle), 0, 0, 0, 24);
    })) << "the window is not drawn where it lies";
    EXPECT_TRUE(screen->SavePng(shot_prefix + L"-" + std::to_wstring(change.dpi) + L"dpi.png"));
  }
}

}  // namespace zmbr::test
