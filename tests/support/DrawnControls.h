// Whether a host window draws each of its shown controls at its scale, read
// from the frame it draws (tests/support/ScreenCapture.h): a control laid out
// but drawn empty, cut to a sliver or left out shows here.
#pragma once

#include <windows.h>

#include <string>

#include "kit/SKit.h"

namespace zmbr::test {

// What one control adds to its host's frame: the pixels inside its
// rectangle that change when it is not drawn.
struct DrawnInk {
  int pixels = 0;    // pixels that change by more than a faint edge
  RECT bounds = {};  // their bounding box (empty without any)
  int changed = 0;   // pixels that change visibly at all
};

// Draws the frame with and without `control` (its `alpha` 0 for the second
// frame, so the layout stays as it is) and compares them.
DrawnInk InkOf(SOUI::SHostWnd& host, SOUI::SWindow& control);

// The same measure for `text` drawn alone by GDI+ in `control`'s font, from
// the near corner of a rectangle as large as its client rectangle: what the
// control's ink is when it shows that text.
DrawnInk InkOfText(SOUI::SWindow& control, const std::wstring& text);

// Every shown control of `host` that draws something of its own (a text, a
// skin) adds ink inside its rectangle, and a text without a skin of its own
// shows ink at least half as tall as its font's size. Failures name the
// control and `where`.
void ExpectEveryShownControlDrawn(SOUI::SHostWnd& host, const std::string& where);

}  // namespace zmbr::test
