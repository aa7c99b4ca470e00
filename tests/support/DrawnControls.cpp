#include "tests/support/DrawnControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/TextConversion.h"
#include "tests/support/ScreenCapture.h"

namespace zmbr::test {

namespace {

// A change of at least a quarter of the way between the pages' dark text
// and their white panel: anti-aliased edges fainter than that do not count.
constexpr int kInkStep = 55;

// Any visible change: a disabled control's pale picture counts as drawn.
constexpr int kVisibleStep = 8;

bool Differs(Pixel a, Pixel b, int step = kInkStep) {
  return std::abs(a.r - b.r) >= step || std::abs(a.g - b.g) >= step || std::abs(a.b - b.b) >= step;
}

void AddPixel(DrawnInk& ink, LONG x, LONG y) {
  if (ink.pixels++ == 0) {
    ink.bounds = {x, y, x + 1, y + 1};
    return;
  }
  ink.bounds.left = std::min(ink.bounds.left, x);
  ink.bounds.top = std::min(ink.bounds.top, y);
  ink.bounds.right = std::max(ink.bounds.right, x + 1);
  ink.bounds.bottom = std::max(ink.bounds.bottom, y + 1);
}

void CollectDrawing(SOUI::SWindow& window, std::vector<SOUI::SWindow*>& out) {
  if (!window.IsVisible(true))
    return;
  if (!window.GetWindowText().empty() || window.GetSkin())
    out.push_back(&window);
  for (const auto& child : window.Children())
    CollectDrawing(*child, out);
}

}  // namespace

DrawnInk InkOf(SOUI::SHostWnd& host, SOUI::SWindow& control) {
  const std::unique_ptr<ScreenCapture> with = ScreenCapture::OfFrame(host);
  control.SetAttribute(L"alpha", L"0");
  const std::unique_ptr<ScreenCapture> without = ScreenCapture::OfFrame(host);
  control.SetAttribute(L"alpha", L"255");
  const SIZE size = {with->Width(), with->Height()};
  // Where it is drawn: moved with its own and its parents' animations (a
  // message box's panels slide in and stay moved).
  RECT r = control.GetWindowRect();
  for (const SOUI::SWindow* w = &control; w; w = w->GetParent())
    OffsetRect(&r, w->AnimationOffset().x, w->AnimationOffset().y);
  DrawnInk ink;
  for (LONG y = std::max(0L, r.top); y < std::min(size.cy, r.bottom); ++y)
    for (LONG x = std::max(0L, r.left); x < std::min(size.cx, r.right); ++x)
      if (Differs(with->At(x, y), without->At(x, y), kVisibleStep)) {
        ++ink.changed;
        if (Differs(with->At(x, y), without->At(x, y)))
          AddPixel(ink, x - r.left, y - r.top);
      }
  return ink;
}

DrawnInk InkOfText(SOUI::SWindow& control, const std::wstring& text) {
  const RECT client = control.GetClientRect();
  const int width = client.right - client.left + 1, height = client.bottom - client.top;
  // Dark text on white: the same contrast as the pages' text on their panel.
  Gdiplus::Bitmap bitmap(width, height * 3, PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(&bitmap);
  graphics.Clear(Gdiplus::Color(255, 255, 255, 255));
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsNoWrap);
  Gdiplus::SolidBrush brush(Gdiplus::Color(255, 0x27, 0x2E, 0x35));
  const Gdiplus::RectF layout(0, static_cast<float>(height), static_cast<float>(width),
                              static_cast<float>(height * 2));
  graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), control.GetFont(), layout,
                      &format, &brush);
  DrawnInk ink;
  for (int y = 0; y < height * 3; ++y)
    for (int x = 0; x < width; ++x) {
      Gdiplus::Color c;
      bitmap.GetPixel(x, y, &c);
      if (Differs({c.GetR(), c.GetG(), c.GetB()}, {255, 255, 255}))
        AddPixel(ink, x, y - height);
    }
  return ink;
}

void ExpectEveryShownControlDrawn(SOUI::SHostWnd& host, const std::string& where) {
  host.UpdateNow();
  std::vector<SOUI::SWindow*> drawing;
  CollectDrawing(*host.GetRoot(), drawing);
  ASSERT_FALSE(drawing.empty()) << where;
  for (SOUI::SWindow* control : drawing) {
    const std::string name =
        WideToUtf8(control->GetName().empty() ? control->GetWindowText() : control->GetName());
    const DrawnInk ink = InkOf(host, *control);
    EXPECT_GT(ink.changed, 0) << where << ": " << name << " draws nothing";
    if (control->GetSkin() || control->GetWindowText().empty() || ink.changed == 0)
      continue;
    // A line of text has ink over at least half of the font's size (digits
    // and capitals; Chinese over most of it).
    const int font_px = static_cast<int>(control->GetFont()->GetSize());
    EXPECT_GE(ink.bounds.bottom - ink.bounds.top, font_px / 2)
        << where << ": " << name << " is cut off (font " << font_px << " px)";
  }
}

}  // namespace zmbr::test
