/*
 * Turns skin attributes into pictures, margins and colours, and draws one state of a skin into a
 * rectangle. Window state flags become a state index, the index selects a strip of the picture or
 * a pair of colours, and DrawByIndex paints it. Attributes pass from the derived skin to its base
 * until one recognises the name. Painting tries the frame's own canvas first and falls back to
 * GDI+ when there is no canvas or it declines.
 */
#include "kit/SSkin.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "kit/SApplication.h"

namespace SOUI {

// The index follows the order normal, hover, pushed, disabled, and the first matching flag in the
// reverse of that order wins. Counts not listed here give 0.
int SelectSkinState(DWORD state, int states) {
  int index = 0;
  switch (states) {
    case 8:
    case 4:
      if (state & WndState_Disable)
        index = 3;
      else if (state & WndState_PushDown)
        index = 2;
      else if (state & WndState_Hover)
        index = 1;
      // The second four pictures repeat the first four for the ticked state: hover with check is 1
      // + 4 = 5.
      if (states == 8 && (state & WndState_Check))
        index += 4;
      break;
    case 3:
      // With three pictures there is none for a disabled window, so that flag is ignored here.
      if (state & WndState_PushDown)
        index = 2;
      else if (state & WndState_Hover)
        index = 1;
      break;
    case 2:
      index = (state & (WndState_Check | WndState_PushDown)) ? 1 : 0;
      break;
    default:
      break;
  }
  return index;
}

// Accepts #RRGGBB, #RRGGBBAA, rgb() and rgba(). `out` is written only on success, so a caller's
// default survives bad text.
bool ParseColor(const SStringW& text, Gdiplus::ARGB& out) {
  unsigned r = 0, g = 0, b = 0, a = 255;
  if (!text.empty() && text[0] == L'#') {
    const std::wstring hex = text.substr(1);
    if (hex.size() != 6 && hex.size() != 8)
      return false;
    if (hex.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
      return false;
    const unsigned long value = wcstoul(hex.c_str(), nullptr, 16);
    if (hex.size() == 6) {
      r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    } else {
      // Opacity comes last in the text but first in the ARGB result: "#FF000080" becomes
      // 0x80FF0000.
      r = (value >> 24) & 0xFF, g = (value >> 16) & 0xFF, b = (value >> 8) & 0xFF, a = value & 0xFF;
    }
  } else if (swscanf(text.c_str(), L"rgba(%u,%u,%u,%u)", &r, &g, &b, &a) == 4) {
  } else if (swscanf(text.c_str(), L"rgb(%u,%u,%u)", &r, &g, &b) == 3) {
    a = 255;
  } else {
    return false;
  }
  // Must come before the casts to BYTE, where 256 would wrap to 0.
  if (r > 255 || g > 255 || b > 255 || a > 255)
    return false;
  out = Gdiplus::Color::MakeARGB(static_cast<BYTE>(a), static_cast<BYTE>(r), static_cast<BYTE>(g),
                                 static_cast<BYTE>(b));
  return true;
}

// The last stop for attributes: a name that is unknown here too makes the whole call return false.
bool ISkinObj::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name == L"name") {
    name_ = value;
    return true;
  }
  return false;
}

namespace {

// Unknown text means plain bilinear. The canvas only tells "none" from the rest; the finer levels
// matter when GDI+ does the drawing.
Gdiplus::InterpolationMode FilterFromText(const SStringW& value) {
  if (value == L"high")
    return Gdiplus::InterpolationModeHighQualityBicubic;
  if (value == L"medium")
    return Gdiplus::InterpolationModeHighQualityBilinear;
  if (value == L"none")
    return Gdiplus::InterpolationModeNearestNeighbor;
  return Gdiplus::InterpolationModeBilinear;
}

// `attributes` carries the opacity for the GDI+ route and `alpha` carries it for the canvas, so
// both must be made from the same value.
void DrawPart(Gdiplus::Graphics& graphics,
              const SBitmap& image,
              const Gdiplus::RectF& dest,
              const Gdiplus::RectF& source,
              Gdiplus::ImageAttributes* attributes,
              BYTE alpha) {
  if (dest.Width <= 0 || dest.Height <= 0 || source.Width <= 0 || source.Height <= 0)
    return;
  SFrameCanvas* canvas = SFrameCanvas::Of(graphics);
  if (canvas && canvas->BlendUnscaled(image, dest, source, alpha))
    return;
  // Enlarged pictures are sampled by the kit too (GDI+ leaves their first
  // row or column uncovered, a seam between a nine-grid's pieces), and so
  // are ones down to half their size, where the kit's bilinear samples
  // still meet every source pixel (a progress fill's middle narrower than
  // its picture, ends shrunk on a short fill); smaller ones go to GDI+,
  // which averages the pixels they lose.
  if (canvas && dest.Width * 2 >= source.Width && dest.Height * 2 >= source.Height &&
      canvas->BlendStretched(
          image, dest, source, alpha,
          graphics.GetInterpolationMode() != Gdiplus::InterpolationModeNearestNeighbor))
    return;
  graphics.DrawImage(image.GetBitmap(), dest, source.X, source.Y, source.Width, source.Height,
                     Gdiplus::UnitPixel, attributes);
}

// Opacity and clamped edges: without the wrap mode, stretching samples the
// neighbouring state's pixels at the seams.
void PrepareAttributes(Gdiplus::ImageAttributes& attributes, BYTE alpha) {
  attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  if (alpha < 255) {
    // Scales opacity alone: an alpha of 51 multiplies it by 0.2. At 255 no matrix is set, as it
    // would change nothing.
    Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0},
                                    {0, 1, 0, 0, 0},
                                    {0, 0, 1, 0, 0},
                                    {0, 0, 0, alpha / 255.0f, 0},
                                    {0, 0, 0, 0, 1}}};
    attributes.SetColorMatrix(&matrix);
  }
}

}  // namespace

// Returns true for a recognised name even if its value was unusable; a picture that fails to load
// does not show in the result.
bool SSkinImgList::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name == L"src") {
    image_ = app_.LoadImage(value);
  } else if (name == L"states") {
    // At least 1, because GetSkinSize divides by it; text that is not a number reads as 0 and is
    // raised too.
    states_ = std::max(1, _wtoi(value.c_str()));
  } else if (name == L"vertical") {
    vertical_ = _wtoi(value.c_str()) != 0;
  } else if (name == L"filterLevel") {
    filter_ = FilterFromText(value);
  } else if (name == L"checkAsPushdown") {
    // Eight-state lists carry their own ticked pictures; nothing to map.
  } else {
    return ISkinObj::SetAttribute(name, value);
  }
  return true;
}

// The size of one state, not of the whole picture. The division drops a remainder: 100 pixels for
// three states give 33 each.
SIZE SSkinImgList::GetSkinSize() const {
  if (!image_)
    return {0, 0};
  LONG width = static_cast<LONG>(image_->GetWidth()),
       height = static_cast<LONG>(image_->GetHeight());
  if (vertical_)
    height /= states_;
  else
    width /= states_;
  return {width, height};
}

// An index out of range shows the first state instead of reading past the picture. In a horizontal
// picture 120 wide with four states, index 2 starts at x = 60.
Gdiplus::RectF SSkinImgList::SourceRect(int index) const {
  const SIZE size = GetSkinSize();
  if (index < 0 || index >= states_)
    index = 0;
  if (vertical_)
    return Gdiplus::RectF(0, static_cast<float>(size.cy * index), static_cast<float>(size.cx),
                          static_cast<float>(size.cy));
  return Gdiplus::RectF(static_cast<float>(size.cx * index), 0, static_cast<float>(size.cx),
                        static_cast<float>(size.cy));
}

void SSkinImgList::DrawByIndex(Gdiplus::Graphics& graphics,
                               const Gdiplus::RectF& rect,
                               int index,
                               BYTE alpha) const {
  if (!image_)
    return;
  Gdiplus::ImageAttributes attributes;
  PrepareAttributes(attributes, alpha);
  // Set before DrawPart, which reads the mode back from the graphics to choose between smooth and
  // nearest sampling.
  graphics.SetInterpolationMode(filter_);
  DrawPart(graphics, *image_, rect, SourceRect(index), &attributes, alpha);
}

bool SSkinImgFrame::SetAttribute(const SStringW& name, const SStringW& value) {
  if (name == L"margin") {
    int l = 0, t = 0, r = 0, b = 0;
    // The order is left, top, right, bottom. A single number applies to all sides, but "5,6" sets
    // only left and top and leaves the others at 0.
    const int read = swscanf(value.c_str(), L"%d,%d,%d,%d", &l, &t, &r, &b);
    if (read == 1)
      t = r = b = l;
    margin_ = {l, t, r, b};
  } else if (name == L"margin-x") {
    margin_.left = margin_.right = _wtoi(value.c_str());
  } else if (name == L"margin-y") {
    margin_.top = margin_.bottom = _wtoi(value.c_str());
  } else {
    return SSkinImgList::SetAttribute(name, value);
  }
  return true;
}

// Draws a nine-grid: corners keep their scaled size, edges stretch in one direction and the middle
// in both. Source margins are in picture pixels, destination margins in frame pixels; a margin of
// 10 at scale 150 covers 15.
void SSkinImgFrame::DrawByIndex(Gdiplus::Graphics& graphics,
                                const Gdiplus::RectF& rect,
                                int index,
                                BYTE alpha) const {
  if (!image_)
    return;
  const Gdiplus::RectF source = SourceRect(index);
  // The margins are fixed parts of the picture (corners, a shadow): on a
  // scaled host they grow with the layout, so that they still meet the
  // content the layout places beside them.
  const SFrameCanvas* canvas = SFrameCanvas::Of(graphics);
  const float factor = canvas ? canvas->Scale() / 100.0f : 1.0f;
  // Margins never take more than half of the source or the destination.
  const float sml = std::min(static_cast<float>(margin_.left), source.Width / 2);
  // The limit of one half keeps the two cuts of an axis from crossing, which would give pieces of
  // negative size.
  const float smr = std::min(static_cast<float>(margin_.right), source.Width / 2);
  const float smt = std::min(static_cast<float>(margin_.top), source.Height / 2);
  const float smb = std::min(static_cast<float>(margin_.bottom), source.Height / 2);
  const float ml = std::min(sml * factor, rect.Width / 2);
  const float mr = std::min(smr * factor, rect.Width / 2);
  const float mt = std::min(smt * factor, rect.Height / 2);
  const float mb = std::min(smb * factor, rect.Height / 2);
  // Cut lines in the picture: a state 40 wide with margins of 10, starting at 0, is cut at 0, 10,
  // 30 and 40.
  const float sx[4] = {source.X, source.X + sml, source.X + source.Width - smr,
                       source.X + source.Width};
  const float sy[4] = {source.Y, source.Y + smt, source.Y + source.Height - smb,
                       source.Y + source.Height};
  const float width = rect.Width, height = rect.Height;
  if (width < 1 || height < 1)
    return;
  Gdiplus::ImageAttributes attributes;
  PrepareAttributes(attributes, alpha);
  // At exactly this size margins and middle grow by the same factor, so one draw does the work of
  // nine. At scale 100 it can also be a plain unscaled blend.
  if (width == source.Width * factor && height == source.Height * factor) {
    graphics.SetInterpolationMode(filter_);
    DrawPart(graphics, *image_, rect, source, &attributes, alpha);
    return;
  }
  // Every piece starts and ends on whole pixels and none overlaps another:
  // a piece that stops between pixels leaves a half-covered, lighter line,
  // and pieces drawn over each other double a half-transparent shadow.
  graphics.SetInterpolationMode(filter_);
  // Neighbouring pieces use the same rounded value as their common edge, so there is neither gap
  // nor overlap. For a width of 101 from x = 0 and margins of 7.5, the cuts fall at 8 and 94. The
  // outer edges are taken from `rect` unrounded.
  const float dx[4] = {rect.X, std::round(rect.X + ml), std::round(rect.X + width - mr),
                       rect.X + width};
  const float dy[4] = {rect.Y, std::round(rect.Y + mt), std::round(rect.Y + height - mb),
                       rect.Y + height};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // A zero margin gives pieces without width or height, which DrawPart skips.
      const Gdiplus::RectF dest(dx[column], dy[row], dx[column + 1] - dx[column],
                                dy[row + 1] - dy[row]);
      const Gdiplus::RectF part(sx[column], sy[row], sx[column + 1] - sx[column],
                                sy[row + 1] - sy[row]);
      DrawPart(graphics, *image_, dest, part, &attributes, alpha);
    }
  }
  graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeDefault);
}

bool SSkinButtonEx::SetAttribute(const SStringW& name, const SStringW& value) {
  // Maps each attribute to the upper or lower gradient colour and to a state in the order
  // SelectSkinState uses.
  static const struct {
    const wchar_t* name;
    bool up;
    int state;
  } kColors[] = {{L"colorUp", true, 0},        {L"colorDown", false, 0},
                 {L"colorUpHover", true, 1},   {L"colorDownHover", false, 1},
                 {L"colorUpPush", true, 2},    {L"colorDownPush", false, 2},
                 {L"colorUpDisable", true, 3}, {L"colorDownDisable", false, 3}};
  for (const auto& entry : kColors) {
    if (name != entry.name)
      continue;
    Gdiplus::ARGB color = 0;
    // Text that does not resolve to a colour returns false and keeps the previous one.
    if (!ParseColor(app_.ResolveColorRef(value), color))
      return false;
    (entry.up ? up_ : down_)[entry.state] = color;
    return true;
  }
  if (name == L"cornerPercent") {
    corner_percent_ = static_cast<float>(_wtof(value.c_str()));
    return true;
  }
  return ISkinObj::SetAttribute(name, value);
}

// Paints a vertical gradient from the state's `up_` colour to its `down_` colour, with rounded
// corners if asked for.
void SSkinButtonEx::DrawByIndex(Gdiplus::Graphics& graphics,
                                const Gdiplus::RectF& rect,
                                int index,
                                BYTE alpha) const {
  if (rect.Width <= 0 || rect.Height <= 0)
    return;
  auto with_alpha = [alpha](Gdiplus::ARGB color) {
    // Combines the colour's own opacity with the requested one: 128 at alpha 128 gives 64.
    const BYTE a = static_cast<BYTE>(((color >> 24) & 0xFF) * alpha / 255);
    return Gdiplus::Color((color & 0x00FFFFFF) | (static_cast<Gdiplus::ARGB>(a) << 24));
  };
  // The mask folds the ticked states 4 to 7 onto the same four colour pairs.
  const Gdiplus::Color top = with_alpha(up_[index & 3]), bottom = with_alpha(down_[index & 3]);
  // Used only if the canvas does not draw the shape. The gradient reaches half a pixel beyond the
  // rectangle at both ends, like the one in FillRoundedRect.
  std::unique_ptr<Gdiplus::Brush> brush;
  if (top.GetValue() == bottom.GetValue())
    brush = std::make_unique<Gdiplus::SolidBrush>(top);
  else
    brush = std::make_unique<Gdiplus::LinearGradientBrush>(
        Gdiplus::PointF(rect.X, rect.Y - 0.5f), Gdiplus::PointF(rect.X, rect.GetBottom() + 0.5f),
        top, bottom);
  // The value is a plain factor, not divided by 100: 0.2 on a 100 x 40 button gives a radius of 8,
  // and 0.5 gives a pill.
  const float radius =
      corner_percent_ > 0 ? std::min(rect.Width, rect.Height) * corner_percent_ : 0;
  // Ends and middle in one pass of the kit's own blending, anti-aliased.
  if (SFrameCanvas* canvas = SFrameCanvas::Of(graphics)) {
    // Passes 255 because with_alpha has already put the opacity into both colours; passing `alpha`
    // would apply it twice.
    if (canvas->FillRoundedRect(rect, radius, top, bottom, 255))
      return;
  }
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  if (radius < 0.5f) {
    graphics.FillRectangle(brush.get(), rect);
  } else {
    // The arc diameter, held to the shorter side so that opposite arcs do not overlap. The arcs
    // run clockwise from the top left; GDI+ joins them with straight lines, and CloseFigure adds
    // the left side.
    const float d = std::min(radius * 2, std::min(rect.Width, rect.Height));
    Gdiplus::GraphicsPath path;
    path.AddArc(rect.X, rect.Y, d, d, 180, 90);
    path.AddArc(rect.GetRight() - d, rect.Y, d, d, 270, 90);
    path.AddArc(rect.GetRight() - d, rect.GetBottom() - d, d, d, 0, 90);
    path.AddArc(rect.X, rect.GetBottom() - d, d, d, 90, 90);
    path.CloseFigure();
    graphics.FillPath(brush.get(), &path);
  }
  // Sets the default mode, not the one found on entry, so a caller that wants another must set it
  // again.
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeDefault);
}

}  // namespace SOUI
