// The position syntax of layouts. A `pos` holds two or four items: left,
// top[, right, bottom]. Each item is one of
//   n        from the parent's near edge          -n   from the far edge ("-0" is the edge)
//   |n       from the parent's centre             @n   a size (right/bottom only)
//   [n       after the previous sibling's far edge
//   ]n       from the next sibling's near edge (the parent's far edge without one)
//   sib.left@100:0  an edge of the sibling with identifier 100, plus an offset
//   @-1      the content's own size
// With two items the size is the content's. `offset` "fx,fy" then moves the
// rectangle by that fraction of its own size (-0.5 centres it on the point).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace SOUI {

struct SPosItem {
  enum Kind { Near, Far, Center, Size, AfterPrev, BeforeNext, Sibling };
  Kind kind = Near;
  float value = 0;
  int siblingId = 0;
  // Sibling edge: 0 left, 1 top, 2 right, 3 bottom.
  int siblingEdge = 0;
};

struct SLayoutPos {
  int count = 0;  // 0 (no pos), 2 or 4
  SPosItem items[4];
  float offsetX = 0, offsetY = 0;
};

// False (and `out` untouched) when the text is not a valid position.
bool ParsePos(const std::wstring& text, SLayoutPos& out);
bool ParseOffset(const std::wstring& text, SLayoutPos& out);

// What a position needs from the tree around the window.
struct SLayoutContext {
  RECT parent = {0, 0, 0, 0};
  // Rectangle of the previous / next sibling taking part in the layout.
  std::function<bool(RECT&)> previous;
  std::function<bool(RECT&)> next;
  std::function<bool(int id, RECT&)> sibling;
  // The content's own size in pixels (text, picture or declared size).
  std::function<SIZE(int width_limit)> content;
  int scale = 100;  // percent; layout units become pixels
};

RECT ComputePosRect(const SLayoutPos& pos, const SLayoutContext& context);

}  // namespace SOUI
