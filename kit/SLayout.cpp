#include "kit/SLayout.h"

#include <cmath>
#include <cwchar>
#include <vector>

#include "kit/SSplit.h"

namespace SOUI {

namespace {

// Accepts the text only if wcstod consumes it to the end, so "12px" fails. `out` may be
// overwritten even when the result is false.
bool ParseNumber(const std::wstring& text, float& out) {
  // wcstod stops at the terminator of an empty text too, which the check below would take for
  // success.
  if (text.empty())
    return false;
  wchar_t* end = nullptr;
  out = static_cast<float>(wcstod(text.c_str(), &end));
  return end && *end == L'\0';
}

// Spaces are trimmed first because the first remaining character decides the kind.
bool ParseItem(std::wstring text, SPosItem& item) {
  while (!text.empty() && iswspace(text.front()))
    text.erase(text.begin());
  while (!text.empty() && iswspace(text.back()))
    text.pop_back();
  if (text.empty())
    return false;
  // Tested ahead of the switch, whose default branch would try to read the text as a number.
  // "sib.right@100:8" gives edge 2, identifier 100 and value 8.
  if (text.compare(0, 4, L"sib.") == 0) {
    // sib.<edge>@<id>:<offset>
    const size_t at = text.find(L'@'), colon = text.find(L':');
    if (at == std::wstring::npos || colon == std::wstring::npos || colon < at)
      return false;
    const std::wstring edge = text.substr(4, at - 4);
    static const wchar_t* const kEdges[] = {L"left", L"top", L"right", L"bottom"};
    // -1 marks an unknown edge name; such an item is refused below, so Edge can index its array
    // with the stored value.
    item.siblingEdge = -1;
    for (int i = 0; i < 4; ++i)
      if (edge == kEdges[i])
        item.siblingEdge = i;
    float id = 0;
    if (item.siblingEdge < 0 || !ParseNumber(text.substr(at + 1, colon - at - 1), id) ||
        !ParseNumber(text.substr(colon + 1), item.value))
      return false;
    item.kind = SPosItem::Sibling;
    item.siblingId = static_cast<int>(id);
    return true;
  }
  switch (text.front()) {
    case L'-':
      item.kind = SPosItem::Far;
      // The minus sign is dropped and Edge subtracts the value: "-10" against a far edge of 300
      // gives 290. Storing the kind separately is what keeps "-0" apart from "0".
      return ParseNumber(text.substr(1), item.value);
    case L'|':
      item.kind = SPosItem::Center;
      return ParseNumber(text.substr(1), item.value);
    case L'@':
      item.kind = SPosItem::Size;
      // The number may carry its own sign: "@-1" is stored as -1, which ComputePosRect reads as
      // content size.
      return ParseNumber(text.substr(1), item.value);
    case L'[':
      item.kind = SPosItem::AfterPrev;
      return ParseNumber(text.substr(1), item.value);
    case L']':
      item.kind = SPosItem::BeforeNext;
      return ParseNumber(text.substr(1), item.value);
    default:
      item.kind = SPosItem::Near;
      return ParseNumber(text, item.value);
  }
}

// Rounds to the nearest pixel, halves away from zero: 5 units at 150 percent are 7.5 and become 8,
// -5 become -8.
int Px(float value, int scale) {
  return static_cast<int>(std::lround(value * scale / 100.0f));
}

// One edge on one axis (horizontal: near=left, far=right).
int Edge(const SPosItem& item,
         bool horizontal,
         const SLayoutContext& context,
         int sibling_axis_start) {
  const RECT& p = context.parent;
  const int near_edge = horizontal ? p.left : p.top;
  const int far_edge = horizontal ? p.right : p.bottom;
  const int v = Px(item.value, context.scale);
  RECT other;
  switch (item.kind) {
    case SPosItem::Near:
      return near_edge + v;
    case SPosItem::Far:
      return far_edge - v;
    case SPosItem::Center:
      return (near_edge + far_edge) / 2 + v;
    case SPosItem::AfterPrev:
      // Without a previous sibling the parent's near edge stands in, so "[8" on a first child
      // starts 8 units inside the parent.
      if (context.previous && context.previous(other))
        return (horizontal ? other.right : other.bottom) + v;
      return near_edge + v;
    case SPosItem::BeforeNext:
      // The value is added here, not subtracted as for Far: a gap of 8 units before the next
      // sibling is written "]-8".
      if (context.next && context.next(other))
        return (horizontal ? other.left : other.top) + v;
      return far_edge + v;
    case SPosItem::Sibling:
      if (context.sibling && context.sibling(item.siblingId, other)) {
        const LONG edges[4] = {other.left, other.top, other.right, other.bottom};
        return edges[item.siblingEdge] + v;
      }
      return near_edge + v;
    case SPosItem::Size:
      // Despite its name, the parameter holds this rectangle's own left or top, already in pixels.
      return sibling_axis_start + v;
  }
  return near_edge;
}

}  // namespace

bool ParsePos(const std::wstring& text, SLayoutPos& out) {
  const std::vector<std::wstring> parts = SplitAt(text, L',');
  if (parts.size() != 2 && parts.size() != 4)
    return false;
  SLayoutPos pos;
  pos.offsetX = out.offsetX;
  pos.offsetY = out.offsetY;
  pos.count = static_cast<int>(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ParseItem(parts[i], pos.items[i]))
      return false;
    // A size only makes sense for the far corner.
    if (i < 2 && pos.items[i].kind == SPosItem::Size)
      return false;
  }
  out = pos;
  return true;
}

bool ParseOffset(const std::wstring& text, SLayoutPos& out) {
  const std::vector<std::wstring> parts = SplitAt(text, L',');
  float x = 0, y = 0;
  if (parts.size() != 2 || !ParseNumber(parts[0], x) || !ParseNumber(parts[1], y))
    return false;
  out.offsetX = x;
  out.offsetY = y;
  return true;
}

// With a 400x300 parent at the origin, scale 100, "|0,|0", offset -0.5,-0.5 and 100x40 content,
// the corner starts at 200,150 and the offset moves it by -50,-20 to 150,130. Without a position
// the parent's rectangle is returned and the offset is not applied.
RECT ComputePosRect(const SLayoutPos& pos, const SLayoutContext& context) {
  RECT rect = context.parent;
  if (pos.count != 2 && pos.count != 4)
    return rect;
  rect.left = Edge(pos.items[0], true, context, 0);
  rect.top = Edge(pos.items[1], false, context, 0);
  const bool content_width =
      pos.count == 2 || (pos.items[2].kind == SPosItem::Size && pos.items[2].value < 0);
  const bool content_height =
      pos.count == 2 || (pos.items[3].kind == SPosItem::Size && pos.items[3].value < 0);
  if (!content_width)
    rect.right = Edge(pos.items[2], true, context, rect.left);
  if (!content_height)
    rect.bottom = Edge(pos.items[3], false, context, rect.top);
  if (content_width || content_height) {
    // Text wraps within the width when that is fixed.
    const int limit = content_width ? 0 : static_cast<int>(rect.right - rect.left);
    // The limit is 0 when the width itself comes from the content. Without a callback the content
    // counts as empty.
    const SIZE size = context.content ? context.content(limit) : SIZE{0, 0};
    if (content_width)
      rect.right = rect.left + size.cx;
    if (content_height)
      rect.bottom = rect.top + size.cy;
  }
  // Crossed edges collapse to zero extent before the offset is applied, so the fraction is not
  // taken of a negative size.
  if (rect.right < rect.left)
    rect.right = rect.left;
  if (rect.bottom < rect.top)
    rect.bottom = rect.top;
  const LONG dx = std::lround(pos.offsetX * (rect.right - rect.left));
  const LONG dy = std::lround(pos.offsetY * (rect.bottom - rect.top));
  OffsetRect(&rect, dx, dy);
  return rect;
}

}  // namespace SOUI
