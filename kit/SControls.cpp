/*
 * Measures, paints and operates the kit's simple controls. A control handles the attributes it
 * knows and passes others to its base class; changes that affect size request a new layout only
 * after loading. Configured lengths and skin sizes go through Px before use, whereas measured text
 * is already in device units and is only rounded up. GetDesiredSize and OnPaint work out the same
 * parts separately, so a change to gaps or fallback sizes has to be made in both.
 */
#include "kit/SControls.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "kit/Accessibility.h"
#include "kit/SApplication.h"

namespace SOUI {

namespace {

Gdiplus::RectF ToRectF(const RECT& rect) {
  return Gdiplus::RectF(static_cast<float>(rect.left), static_cast<float>(rect.top),
                        static_cast<float>(rect.right - rect.left),
                        static_cast<float>(rect.bottom - rect.top));
}

// Needs both numbers: "12,-3" gives {12, -3}, while "12" fails and leaves out unchanged, so a bad
// attribute keeps the previous point.
bool ParsePoint(const SStringW& value, POINT& out) {
  int x = 0, y = 0;
  if (swscanf(value.c_str(), L"%d,%d", &x, &y) != 2)
    return false;
  out = {x, y};
  return true;
}

}  // namespace

SStatic::SStatic(SApplication& app) : SWindow(app) {
  msg_transparent_ = true;
}

SImageWnd::SImageWnd(SApplication& app) : SWindow(app) {
  msg_transparent_ = true;
}

bool SImageWnd::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"iconIndex") {
    SetIcon(_wtoi(value.c_str()));
    return true;
  }
  return SWindow::SetAttribute(name, value, loading);
}

// The index is checked against the current skin, so the skin has to be set first. With four states
// 0 to 3 are accepted; a refused index keeps the old icon.
bool SImageWnd::SetIcon(int index) {
  if (!skin_ || index < 0 || index >= skin_->GetStates())
    return false;
  icon_index_ = index;
  Invalidate();
  return true;
}

void SImageWnd::SetImage(SImage image, int filter_level) {
  image_ = std::move(image);
  filter_level_ = filter_level;
  Invalidate();
}

SIZE SImageWnd::GetDesiredSize(int width_limit) {
  // The picture decides the size only when neither dimension is fixed; otherwise the base class
  // measures.
  if (image_ && width_ < 0 && height_ < 0)
    return {Px(static_cast<float>(image_->GetWidth())),
            Px(static_cast<float>(image_->GetHeight()))};
  return SWindow::GetDesiredSize(width_limit);
}

void SImageWnd::OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) {
  const Gdiplus::RectF rect = ToRectF(rect_);
  if (image_) {
    const Gdiplus::RectF whole(0, 0, static_cast<float>(image_->GetWidth()),
                               static_cast<float>(image_->GetHeight()));
    SFrameCanvas* canvas = SFrameCanvas::Of(graphics);
    // The canvas gets the first try; if there is none or it declines, GDI+ stretches the whole
    // picture over the rectangle below.
    if (canvas && canvas->BlendUnscaled(*image_, rect, whole, alpha))
      return;
    static const Gdiplus::InterpolationMode kFilters[] = {
        Gdiplus::InterpolationModeNearestNeighbor, Gdiplus::InterpolationModeBilinear,
        Gdiplus::InterpolationModeHighQualityBilinear,
        Gdiplus::InterpolationModeHighQualityBicubic};
    graphics.SetInterpolationMode(kFilters[std::clamp(filter_level_, 0, 3)]);
    Gdiplus::ImageAttributes attributes;
    // Multiplies the picture's own alpha by the window's and leaves the colours alone: an alpha of
    // 128 gives a factor of about 0.5.
    Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0},
                                    {0, 1, 0, 0, 0},
                                    {0, 0, 1, 0, 0},
                                    {0, 0, 0, alpha / 255.0f, 0},
                                    {0, 0, 0, 0, 1}}};
    attributes.SetColorMatrix(&matrix);
    // Mirrors the picture at its borders, so that smoothing filters do not mix transparent pixels
    // into the edges when scaling.
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    graphics.DrawImage(image_->GetBitmap(), rect, 0, 0, whole.Width, whole.Height,
                       Gdiplus::UnitPixel, &attributes);
    return;
  }
  if (skin_)
    skin_->DrawByIndex(graphics, rect, icon_index_, alpha);
}

SButton::SButton(SApplication& app) : SWindow(app) {
  align_ = 1;
  valign_ = 1;
  focusable_ = true;
}

bool SButton::IsClass(const wchar_t* name) const {
  return _wcsicmp(name, L"button") == 0 || SWindow::IsClass(name);
}

bool SImageButton::IsClass(const wchar_t* name) const {
  return _wcsicmp(name, L"imgbtn") == 0 || SButton::IsClass(name);
}

// Answers to its own name and, through the chain of base classes, to "button" and whatever SWindow
// accepts. Case is ignored.
bool SButtonEx::IsClass(const wchar_t* name) const {
  return _wcsicmp(name, L"buttonex") == 0 || SButton::IsClass(name);
}

bool SButtonEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"icon") {
    icon_ = SAutoRefPtr<ISkinObj>(app_.GetSkin(value));
  } else if (name == L"iconIndex") {
    icon_index_ = _wtoi(value.c_str());
  } else if (name == L"drawMode") {
    static const struct {
      const wchar_t* name;
      DrawMode mode;
    } kModes[] = {{L"freeDraw", FreeDraw},
                  {L"vertIconText", VertIconText},
                  {L"vertTextIcon", VertTextIcon},
                  {L"horzIconText", HorzIconText},
                  {L"horzTextIcon", HorzTextIcon}};
    bool known = false;
    for (const auto& entry : kModes)
      if (value == entry.name)
        mode_ = entry.mode, known = true;
    // Mode names are matched with exact case; an unknown one is reported as not applied and the
    // mode stays.
    if (!known)
      return false;
  } else if (name == L"iconPos") {
    // The comma expression repaints only after a successful parse and then yields true. No layout
    // is requested, because GetDesiredSize does not depend on the two positions.
    return ParsePoint(value, icon_pos_) && (Invalidate(), true);
  } else if (name == L"textPos") {
    return ParsePoint(value, text_pos_) && (Invalidate(), true);
  } else if (name == L"pushOffset") {
    return ParsePoint(value, push_offset_);
  } else if (name == L"sepSize") {
    sep_size_ = _wtoi(value.c_str());
  } else {
    return SButton::SetAttribute(name, value, loading);
  }
  if (!loading) {
    RequestRelayout();
    Invalidate();
  }
  return true;
}

SIZE SButtonEx::TextSize() {
  if (text_.empty())
    return {0, 0};
  const Gdiplus::SizeF size = MeasureText(text_, GetFont(), 0, false);
  return {static_cast<LONG>(std::ceil(size.Width)), static_cast<LONG>(std::ceil(size.Height))};
}

// Places icon and text inside client for the current mode; both rectangles get the exact size of
// their content, so a part may reach beyond client when the space is too small.
void SButtonEx::ComputeParts(const RECT& client, RECT& icon, RECT& text) {
  SIZE icon_size = icon_ ? icon_->GetSkinSize() : SIZE{0, 0};
  icon_size = {Px(static_cast<float>(icon_size.cx)), Px(static_cast<float>(icon_size.cy))};
  const SIZE text_size = TextSize();
  const int sep = Px(static_cast<float>(sep_size_));
  const LONG width = client.right - client.left, height = client.bottom - client.top;
  POINT icon_at = {}, text_at = {};
  switch (mode_) {
    case FreeDraw:
      icon_at = {Px(static_cast<float>(icon_pos_.x)), Px(static_cast<float>(icon_pos_.y))};
      text_at = {Px(static_cast<float>(text_pos_.x)), Px(static_cast<float>(text_pos_.y))};
      break;
    case HorzIconText:
    case HorzTextIcon: {
      // Icon, gap and text are centred as one group. With width 100, icon 16, gap 4 and text 40,
      // total is 60 and start is 20: icon first puts them at 20 and 40, text first puts the text
      // at 20 and the icon at 64.
      const LONG total = icon_size.cx + sep + text_size.cx;
      const LONG start = (width - total) / 2;
      const bool icon_first = mode_ == HorzIconText;
      icon_at = {icon_first ? start : start + text_size.cx + sep, (height - icon_size.cy) / 2};
      text_at = {icon_first ? start + icon_size.cx + sep : start, (height - text_size.cy) / 2};
      break;
    }
    case VertIconText:
    case VertTextIcon: {
      const LONG total = icon_size.cy + sep + text_size.cy;
      const LONG start = (height - total) / 2;
      const bool icon_first = mode_ == VertIconText;
      icon_at = {(width - icon_size.cx) / 2, icon_first ? start : start + text_size.cy + sep};
      text_at = {(width - text_size.cx) / 2, icon_first ? start + icon_size.cy + sep : start};
      break;
    }
  }
  POINT shift = {0, 0};
  // Icon and text move together while pressed; the background skin stays in place.
  if (state_ & WndState_PushDown)
    shift = {Px(static_cast<float>(push_offset_.x)), Px(static_cast<float>(push_offset_.y))};
  icon = {client.left + icon_at.x + shift.x, client.top + icon_at.y + shift.y, 0, 0};
  icon.right = icon.left + icon_size.cx;
  icon.bottom = icon.top + icon_size.cy;
  text = {client.left + text_at.x + shift.x, client.top + text_at.y + shift.y, 0, 0};
  text.right = text.left + text_size.cx;
  text.bottom = text.top + text_size.cy;
}

SIZE SButtonEx::GetDesiredSize(int width_limit) {
  if (width_ >= 0 && height_ >= 0)
    return SButton::GetDesiredSize(width_limit);
  RECT icon, text;
  ComputeParts(RECT{0, 0, 0, 0}, icon, text);
  const SIZE text_size = TextSize();
  SIZE icon_size = icon_ ? icon_->GetSkinSize() : SIZE{0, 0};
  const int sep = Px(static_cast<float>(sep_size_));
  // Sizes add up along the direction of the parts, and the larger one counts across it. Icon
  // 16x16, gap 4 and text 40x20 need 60x20 in a row and 40x40 in a column. FreeDraw is measured as
  // a row.
  const bool vertical = mode_ == VertIconText || mode_ == VertTextIcon;
  const int ix = Px(static_cast<float>(icon_size.cx)), iy = Px(static_cast<float>(icon_size.cy));
  if (vertical)
    return {std::max<LONG>(ix, text_size.cx), iy + sep + text_size.cy};
  return {ix + sep + text_size.cx, std::max<LONG>(iy, text_size.cy)};
}

void SButtonEx::OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) {
  if (skin_)
    skin_->DrawByState(graphics, ToRectF(rect_), state_, alpha);
  RECT icon, text;
  ComputeParts(GetClientRect(), icon, text);
  if (icon_)
    icon_->DrawByIndex(graphics, ToRectF(icon), icon_index_, alpha);
  if (!text_.empty()) {
    // ComputeParts has already placed the text, so the control's own alignment must not shift it
    // again. DrawText takes no alignment argument, hence the fields are changed for the call and
    // then restored.
    const int saved_align = align_, saved_valign = valign_;
    align_ = 0;
    valign_ = 0;
    DrawText(graphics, text_, text, alpha, GetTextColor());
    align_ = saved_align;
    valign_ = saved_valign;
  }
}

SCheckBox::SCheckBox(SApplication& app) : SWindow(app) {
  valign_ = 1;
  focusable_ = true;
}

bool SCheckBox::IsClass(const wchar_t* name) const {
  return _wcsicmp(name, L"check") == 0 || SWindow::IsClass(name);
}

bool SCheckBoxEx::IsClass(const wchar_t* name) const {
  return _wcsicmp(name, L"checkex") == 0 || SCheckBox::IsClass(name);
}

bool SCheckBox::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"checked") {
    SetCheck(_wtoi(value.c_str()) != 0);
    return true;
  }
  if (name == L"spacing") {
    spacing_ = _wtoi(value.c_str());
    if (!loading)
      RequestRelayout();
    return true;
  }
  return SWindow::SetAttribute(name, value, loading);
}

bool SCheckBoxEx::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  return SCheckBox::SetAttribute(name, value, loading);
}

// Changes the state bit and tells accessibility clients, but fires no command, so code can set the
// box without triggering its handler. An unchanged value does nothing.
void SCheckBox::SetCheck(bool checked) {
  if (checked == IsChecked())
    return;
  ModifyState(checked ? DWORD{WndState_Check} : 0u, checked ? 0u : DWORD{WndState_Check});
  NotifyAccessibleEvent(*this, EVENT_OBJECT_STATECHANGE);
}

SIZE SCheckBox::GetDesiredSize(int /*width_limit*/) {
  const SIZE box = skin_ ? skin_->GetSkinSize() : SIZE{16, 16};
  SIZE size = {Px(static_cast<float>(box.cx)), Px(static_cast<float>(box.cy))};
  if (!text_.empty()) {
    // With a 16x16 box, a gap of 4 and text of 50.3x18.6, the result is 71x19: the text is rounded
    // up so it is not cut off. A fixed width or height then overrides its own dimension.
    const Gdiplus::SizeF text = MeasureText(text_, GetFont(), 0, false);
    size.cx += Px(static_cast<float>(spacing_)) + static_cast<LONG>(std::ceil(text.Width));
    size.cy = std::max<LONG>(size.cy, static_cast<LONG>(std::ceil(text.Height)));
  }
  if (width_ >= 0)
    size.cx = Px(static_cast<float>(width_));
  if (height_ >= 0)
    size.cy = Px(static_cast<float>(height_));
  return size;
}

void SCheckBox::OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) {
  const RECT client = GetClientRect();
  const SIZE skin_size = skin_ ? skin_->GetSkinSize() : SIZE{16, 16};
  const SIZE box = {Px(static_cast<float>(skin_size.cx)), Px(static_cast<float>(skin_size.cy))};
  const LONG top = client.top + (client.bottom - client.top - box.cy) / 2;
  const RECT box_rect = {client.left, top, client.left + box.cx, top + box.cy};
  if (skin_)
    skin_->DrawByState(graphics, ToRectF(box_rect), state_, alpha);
  if (!text_.empty()) {
    RECT text = client;
    text.left = box_rect.right + Px(static_cast<float>(spacing_));
    DrawText(graphics, text_, text, alpha, GetTextColor());
  }
}

void SCheckBox::OnLButtonUp(POINT point, bool inside) {
  // Toggles before the base handler runs, so anything that handler triggers sees the new check
  // state. A release outside, or without a preceding press, changes nothing.
  if (inside && (state_ & WndState_PushDown) && !IsDisabled(true))
    SetCheck(!IsChecked());
  SWindow::OnLButtonUp(point, inside);
}

void SCheckBox::OnKeyDown(UINT key) {
  if (key == VK_SPACE && !IsDisabled(true)) {
    // Toggled before the command is fired, so a handler reads the new state.
    SetCheck(!IsChecked());
    FireCommand();
  }
}

STabCtrl::STabCtrl(SApplication& app) : SWindow(app) {}

bool STabCtrl::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"curSel") {
    const int index = _wtoi(value.c_str());
    // While loading the index is only stored, since the pages may not exist yet and SetCurSel
    // would refuse it. ApplySelection makes it visible later.
    if (loading)
      cur_sel_ = index;
    else
      SetCurSel(index);
  } else if (name == L"tabHeight") {
    tab_height_ = _wtoi(value.c_str());
    if (!loading)
      RequestRelayout();
  } else if (name == L"animateSteps" || name == L"animateType" || name == L"tabWidth" ||
             name == L"tabSkin" || name == L"tabAlign") {
    // No tab headers or page slides in this kit: pages switch at once.
  } else {
    return SWindow::SetAttribute(name, value, loading);
  }
  return true;
}

// Takes the header strip off the top, so whatever is laid out in the client area starts below it.
RECT STabCtrl::GetClientRect() const {
  RECT client = SWindow::GetClientRect();
  client.top += Px(static_cast<float>(tab_height_));
  return client;
}

SWindow* STabCtrl::GetItem(int index) const {
  if (index < 0 || index >= GetItemCount())
    return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

bool STabCtrl::SetCurSel(int index) {
  if (index < 0 || index >= GetItemCount())
    return false;
  cur_sel_ = index;
  ApplySelection();
  Invalidate();
  return true;
}

void STabCtrl::ApplySelection() {
  // Hides every page but the selected one; an index outside the range, which loading can store,
  // leaves them all hidden.
  for (int i = 0; i < GetItemCount(); ++i)
    children_[static_cast<size_t>(i)]->SetVisible(i == cur_sel_, false);
}

// Each value takes effect at once against the current range, so attribute order matters. With a
// range of 0 to 100, a value of 150 becomes 100, and raising max to 200 afterwards does not bring
// 150 back.
bool SProgress::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"bkgndSkin")
    bkgnd_skin_ = SAutoRefPtr<ISkinObj>(app_.GetSkin(value));
  else if (name == L"posSkin")
    pos_skin_ = SAutoRefPtr<ISkinObj>(app_.GetSkin(value));
  else if (name == L"min")
    SetRange(_wtoi(value.c_str()), max_);
  else if (name == L"max")
    SetRange(min_, _wtoi(value.c_str()));
  else if (name == L"value")
    SetValue(_wtoi(value.c_str()));
  else
    return SWindow::SetAttribute(name, value, loading);
  return true;
}

void SProgress::SetRange(int min, int max) {
  min_ = min;
  // Keeps min_ <= max_, which std::clamp in SetValue requires: a range of 10 to 5 becomes 10 to
  // 10.
  max_ = std::max(min, max);
  SetValue(value_);
}

void SProgress::SetValue(int value) {
  const int old_value = value_;
  value_ = std::clamp(value, min_, max_);
  // Repaints even when the value stays the same, because SetRange relies on it: a new range
  // changes the filled share of an unchanged value.
  Invalidate();
  if (value_ == old_value)
    return;
  // A few announcements a second at most, and always the ends.
  const DWORD now = GetTickCount();
  // The unsigned difference stays correct when GetTickCount wraps to zero: an event 100 ms before
  // the wrap and one 100 ms after it are 200 apart, so the second is held back. A skipped value is
  // not announced later; the next change is tested afresh.
  if (value_ == min_ || value_ == max_ || now - value_event_time_ >= 250) {
    value_event_time_ = now;
    NotifyAccessibleEvent(*this, EVENT_OBJECT_VALUECHANGE);
  }
}

void SProgress::OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) {
  const Gdiplus::RectF rect = ToRectF(rect_);
  if (bkgnd_skin_)
    bkgnd_skin_->DrawByIndex(graphics, rect, 0, alpha);
  // Also keeps the division below from running with an empty range.
  if (pos_skin_ && max_ > min_ && value_ > min_) {
    Gdiplus::RectF filled = rect;
    // Whole pixels: an end that stops between pixels cannot be blended by
    // the kit and left a seam before the fill's rounded end.
    filled.Width = std::round(rect.Width * static_cast<float>(value_ - min_) /
                              static_cast<float>(max_ - min_));
    pos_skin_->DrawByIndex(graphics, filled, 0, alpha);
  }
}

}  // namespace SOUI
