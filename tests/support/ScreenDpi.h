// The screen DPI of a window test's process: tests/ui/dpi-runs.sh sets the
// prefix's DPI (Wine reads it when a process starts) and names it in
// ZMBR_TEST_DPI for each process it runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "kit/SKit.h"

namespace zmbr::test {

// ZMBR_TEST_DPI, or 0 outside those runs.
int DpiOfThisRun();

// Makes the process per-monitor DPI aware, as both programs' manifests
// declare it, and checks that the screen is at `dpi` (a gtest failure
// otherwise).
void BecomeDpiAware(int dpi);

// The primary monitor's work area (a test failure when there is none).
RECT PrimaryWorkArea();

// After PlaceInWorkArea on the primary monitor: `window` (its layout
// `size_at_100` at 100 %) has `scale` and its size there, and lies centred
// within the work area.
void ExpectCentredInTheWorkArea(SOUI::SHostWnd& window, SIZE size_at_100, int scale);

// Tells `host` of a move to a monitor at `scale` (its WM_DPICHANGED, with the
// rectangle scaled around its corner) until it has that scale; true once it
// has and its animations have ended, so that its frame is the one it keeps.
bool SettledAtScale(SOUI::SHostWnd& host, int scale);

// One WM_DPICHANGED of a window on the primary monitor: the new DPI, where
// the suggested rectangle (at that DPI's full scale) lies, and the scale the
// window must take there.
struct DpiChange {
  int dpi;
  enum Where { kOverTheBottomRight, kOverTheTopLeft, kCentred } where;
  int expected_scale;
};

// Sends each change to the shown `window` (whose layout is `size_at_100` at
// 100 %) as Windows sends it, and checks that the window then has the
// expected scale and its size, lies within the monitor's work area, keeps
// the suggested rectangle's centre where that fits, and is drawn on the
// screen there; a screenshot of the screen per change goes to
// `<shot_prefix>-<dpi>dpi.png`.
void ExpectDpiChangesKeepItWithinTheWorkArea(SOUI::SHostWnd& window,
                                             SIZE size_at_100,
                                             const std::vector<DpiChange>& changes,
                                             const std::wstring& shot_prefix);

}  // namespace zmbr::test
