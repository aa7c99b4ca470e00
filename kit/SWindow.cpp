#include "kit/SWindow.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "kit/Accessibility.h"
#include "kit/SAnimation.h"
#include "kit/SApplication.h"
#include "kit/SHostWnd.h"
#include "kit/SLog.h"

namespace SOUI {

SWindow::SWindow(SApplication& app)
    : app_(app), accessible_id_(app.NewAccessibleId()), font_(app.DefaultFont()) {}

SWindow::~SWindow() = default;

bool SWindow::IsClass(const wchar_t* name) const {
  return _wcsicmp(name, GetObjectClass()) == 0 || _wcsicmp(name, L"window") == 0;
}

int SWindow::Scale() const {
  return host_ ? host_->GetScale() : 100;
}

// Turns layout units into pixels at the host's scale, rounding halves away from zero: 10 at 125 %
// is 12.5 and becomes 13.
int SWindow::Px(float value) const {
  return static_cast<int>(std::lround(value * Scale() / 100.0f));
}

void SWindow::SetHost(SHostWnd* host) {
  host_ = host;
  for (auto& child : children_)
    child->SetHost(host);
}

// Takes ownership and returns a plain pointer, which stays valid when the vector grows because the
// window itself does not move.
SWindow* SWindow::InsertChild(std::unique_ptr<SWindow> child) {
  child->parent_ = this;
  child->SetHost(host_);
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Looks through all direct children before going deeper, so a near match wins over one nested in
// an earlier child. The window itself is not tested.
SWindow* SWindow::FindChildByName(const SStringW& name, bool deep) const {
  for (const auto& child : children_) {
    if (child->name_ == name)
      return child.get();
  }
  if (deep) {
    for (const auto& child : children_) {
      if (SWindow* found = child->FindChildByName(name, true))
        return found;
    }
  }
  return nullptr;
}

SWindow* SWindow::FindChildByID(int id, bool deep) const {
  for (const auto& child : children_) {
    if (child->id_ == id)
      return child.get();
  }
  if (deep) {
    for (const auto& child : children_) {
      if (SWindow* found = child->FindChildByID(id, true))
        return found;
    }
  }
  return nullptr;
}

namespace {

bool Flag(const SStringW& value) {
  return _wtoi(value.c_str()) != 0;
}

bool ParseRectValues(const SStringW& value, RECT& out) {
  int l = 0, t = 0, r = 0, b = 0;
  const int read = swscanf(value.c_str(), L"%d,%d,%d,%d", &l, &t, &r, &b);
  if (read == 1)
    t = r = b = l;
  else if (read != 4)
    return false;
  out = {l, t, r, b};
  return true;
}

// Names layouts may give that change nothing here: state fades, focus
// rectangles and caching are not drawn differently by this kit.
bool IsAcceptedUnusedAttribute(const SStringW& name) {
  return name == L"animate" || name == L"drawFocusRect" || name == L"focusSkin" ||
         name == L"cache" || name == L"tip" || name == L"class" || name == L"trCtx";
}

}  // namespace

bool SWindow::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  using Group = AttributeUse (SWindow::*)(const SStringW&, const SStringW&, bool);
  static constexpr Group kGroups[] = {
      &SWindow::SetIdentityAttribute, &SWindow::SetLayoutAttribute,
      &SWindow::SetLookAttribute,     &SWindow::SetTextAttribute,
      &SWindow::SetStateAttribute,    &SWindow::SetAccessibilityAttribute,
  };
  for (Group group : kGroups) {
    const AttributeUse use = (this->*group)(name, value, loading);
    if (use != AttributeUse::kUnknown)
      return use == AttributeUse::kSet;
  }
  return IsAcceptedUnusedAttribute(name);
}

void SWindow::RelayoutUnlessLoading(bool loading) {
  if (!loading)
    RequestRelayout();
}

SWindow::AttributeUse SWindow::SetIdentityAttribute(const SStringW& name,
                                                    const SStringW& value,
                                                    bool /*loading*/) {
  if (name == L"name") {
    name_ = value;
    if (id_ == 0)
      id_ = app_.NamedId(value);
  } else if (name == L"id") {
    id_ = _wtoi(value.c_str());
  } else if (name == L"data") {
    user_data_ = static_cast<ULONG_PTR>(_wtoi64(value.c_str()));
  } else {
    return AttributeUse::kUnknown;
  }
  return AttributeUse::kSet;
}

SWindow::AttributeUse SWindow::SetLayoutAttribute(const SStringW& name,
                                                  const SStringW& value,
                                                  bool loading) {
  if (name == L"pos") {
    if (!ParsePos(value, pos_))
      return AttributeUse::kBadValue;
  } else if (name == L"offset") {
    if (!ParseOffset(value, pos_))
      return AttributeUse::kBadValue;
  } else if (name == L"width") {
    width_ = _wtoi(value.c_str());
  } else if (name == L"height") {
    height_ = _wtoi(value.c_str());
  } else if (name == L"display") {
    display_ = Flag(value);
  } else if (name == L"padding" || name == L"inset") {
    if (!ParseRectValues(value, padding_))
      return AttributeUse::kBadValue;
  } else if (name == L"maxWidth") {
    max_width_ = _wtoi(value.c_str());
  } else {
    return AttributeUse::kUnknown;
  }
  RelayoutUnlessLoading(loading);
  return AttributeUse::kSet;
}

SWindow::AttributeUse SWindow::SetLookAttribute(const SStringW& name,
                                                const SStringW& value,
                                                bool /*loading*/) {
  if (name == L"skin") {
    skin_ = SAutoRefPtr<ISkinObj>(app_.GetSkin(value));
  } else if (name == L"colorText" || name == L"colorTextHover" || name == L"colorTextPush" ||
             name == L"colorTextDisable" || name == L"colorBkgnd") {
    Gdiplus::ARGB color = 0;
    if (!ParseColor(app_.ResolveColorRef(value), color))
      return AttributeUse::kBadValue;
    if (name == L"colorBkgnd")
      bkgnd_color_ = color;
    else
      text_colors_[name == L"colorText"        ? 0
                   : name == L"colorTextHover" ? 1
                   : name == L"colorTextPush"  ? 2
                                               : 3] = color;
  } else if (name == L"alpha") {
    alpha_ = static_cast<BYTE>(std::clamp(_wtoi(value.c_str()), 0, 255));
  } else {
    return AttributeUse::kUnknown;
  }
  Invalidate();
  return AttributeUse::kSet;
}

SWindow::AttributeUse SWindow::SetTextAttribute(const SStringW& name,
                                                const SStringW& value,
                                                bool loading) {
  if (name == L"text") {
    SStringW text = app_.ResolveStringRef(value);
    if (host_)
      text = host_->Translate(text);
    if (loading)
      text_ = text;
    else
      SetWindowText(text);
  } else if (name == L"font") {
    font_ = ParseFontSpec(value, app_.DefaultFont());
    RelayoutUnlessLoading(loading);
    Invalidate();
  } else if (name == L"align") {
    align_ = value == L"center" ? 1 : value == L"right" ? 2 : 0;
    Invalidate();
  } else if (name == L"valign") {
    valign_ = value == L"middle" || value == L"center" ? 1 : value == L"bottom" ? 2 : 0;
    Invalidate();
  } else if (name == L"multiLines") {
    multi_lines_ = Flag(value);
    RelayoutUnlessLoading(loading);
  } else {
    return AttributeUse::kUnknown;
  }
  return AttributeUse::kSet;
}

SWindow::AttributeUse SWindow::SetStateAttribute(const SStringW& name,
                                                 const SStringW& value,
                                                 bool loading) {
  if (name == L"visible" || name == L"show")
    SetVisible(Flag(value), !loading);
  else if (name == L"enable")
    EnableWindow(Flag(value), !loading);
  else if (name == L"focusable")
    focusable_ = Flag(value);
  else if (name == L"tabIndex")
    tab_index_ = std::max(0, _wtoi(value.c_str()));
  else if (name == L"msgTransparent")
    msg_transparent_ = Flag(value);
  else if (name == L"cursor")
    hand_cursor_ = value == L"hand";
  else
    return AttributeUse::kUnknown;
  return AttributeUse::kSet;
}

SWindow::AttributeUse SWindow::SetAccessibilityAttribute(const SStringW& name,
                                                         const SStringW& value,
                                                         bool /*loading*/) {
  if (name == L"accName") {
    // Names image-only controls for assistive technology; translated as
    // the text is.
    accessible_name_ = app_.ResolveStringRef(value);
    if (host_)
      accessible_name_ = host_->Translate(accessible_name_);
  } else if (name == L"accRole") {
    accessible_role_ = value;
  } else {
    return AttributeUse::kUnknown;
  }
  return AttributeUse::kSet;
}

void SWindow::InitFromXml(pugi::xml_node node) {
  // Defaults of the element class, then the style class, then the element.
  if (pugi::xml_node defaults = app_.ObjectDefaults(node.name())) {
    for (pugi::xml_attribute attribute : defaults.attributes())
      SetAttribute(Utf8(attribute.name()), Utf8(attribute.value()), true);
  }
  if (pugi::xml_attribute style = node.attribute("class")) {
    if (pugi::xml_node style_node = app_.StyleClass(Utf8(style.value()))) {
      for (pugi::xml_attribute attribute : style_node.attributes()) {
        if (strcmp(attribute.name(), "name") != 0)
          SetAttribute(Utf8(attribute.name()), Utf8(attribute.value()), true);
      }
    }
  }
  for (pugi::xml_attribute attribute : node.attributes()) {
    const SStringW attribute_name = Utf8(attribute.name());
    if (!SetAttribute(attribute_name, Utf8(attribute.value()), true))
      app_.Log().Format(SLogLevel::Warning, L"kit", L"SWindow::InitFromXml",
                        L"%ls: attribute %ls not applied", GetObjectClass(),
                        attribute_name.c_str());
  }
  if (text_.empty()) {
    const char* inner = node.text().get();
    if (inner && *inner)
      SetAttribute(L"text", Utf8(inner), true);
  }
  CreateChildren(node);
  OnInitFinished();
}

void SWindow::CreateChildren(pugi::xml_node node) {
  for (pugi::xml_node element : node.children()) {
    if (element.type() != pugi::node_element)
      continue;
    if (strcmp(element.name(), "include") == 0) {
      // Another layout's elements, placed here.
      pugi::xml_document included;
      if (app_.LoadXmlDocByRef(included, Utf8(element.attribute("src").value())))
        CreateChildren(included.document_element());
      else
        app_.Log().Format(SLogLevel::Error, L"kit", L"SWindow::CreateChildren",
                          L"include %hs not found", element.attribute("src").value());
      continue;
    }
    std::unique_ptr<SWindow> child = app_.CreateWindowByName(Utf8(element.name()));
    if (!child) {
      app_.Log().Format(SLogLevel::Error, L"kit", L"SWindow::CreateChildren",
                        L"unknown element %hs", element.name());
      continue;
    }
    SWindow* added = InsertChild(std::move(child));
    added->InitFromXml(element);
  }
}

void SWindow::SetWindowText(const SStringW& text) {
  text_ = text;
  RequestRelayout();
  Invalidate();
}

// `visible_` changes before the host is told, so that the host finds the new state. A relayout is
// requested even without `update`, which governs only this method's own repaint.
void SWindow::SetVisible(bool visible, bool update) {
  if (visible_ == visible)
    return;
  visible_ = visible;
  if (host_)
    host_->OnWindowVisibilityChanged(this);
  RequestRelayout();
  if (update)
    Invalidate();
}

bool SWindow::IsVisible(bool check_parent) const {
  if (!visible_)
    return false;
  return !check_parent || !parent_ || parent_->IsVisible(true);
}

// The disabled bit selects the picture and text colour of this window only; children learn of it
// through IsDisabled(true). The accessibility event is sent only on a real change.
void SWindow::EnableWindow(bool enable, bool update) {
  const bool changed = enabled_ != enable;
  enabled_ = enable;
  ModifyState(enable ? 0u : DWORD{WndState_Disable}, enable ? DWORD{WndState_Disable} : 0u);
  if (update)
    Invalidate();
  if (changed)
    NotifyAccessibleEvent(*this, EVENT_OBJECT_STATECHANGE);
}

bool SWindow::IsDisabled(bool check_parent) const {
  if (!enabled_)
    return true;
  return check_parent && parent_ && parent_->IsDisabled(true);
}

// Removes first, then adds, so a bit given in both ends up set. A repaint is requested only when
// the result differs.
void SWindow::ModifyState(DWORD add, DWORD remove) {
  const DWORD old_state = state_;
  state_ = (state_ & ~remove) | add;
  if (state_ != old_state)
    Invalidate();
}

RECT SWindow::GetClientRect() const {
  RECT client = rect_;
  client.left += Px(static_cast<float>(padding_.left));
  client.top += Px(static_cast<float>(padding_.top));
  client.right -= Px(static_cast<float>(padding_.right));
  client.bottom -= Px(static_cast<float>(padding_.bottom));
  return client;
}

// Takes the larger of text and skin, adds the padding, then lets a fixed width or height replace
// the result. At 150 %, text 50 pixels wide, a skin 30 wide (45 pixels) and padding of 4 + 4 (12
// pixels) give 62.
SIZE SWindow::GetDesiredSize(int width_limit) {
  SIZE size = {0, 0};
  if (!text_.empty()) {
    float limit = 0;
    // A limit of 0 means none. If both limits are set, the smaller one counts; single-line text is
    // measured without one.
    if (multi_lines_) {
      if (max_width_ > 0)
        limit = static_cast<float>(Px(static_cast<float>(max_width_)));
      if (width_limit > 0)
        limit = limit > 0 ? std::min(limit, static_cast<float>(width_limit)) : width_limit;
    }
    // DrawText folds line breaks the same way; measuring must match it.
    SStringW text = text_;
    text.Replace(L"\r\n", L"\n");
    const Gdiplus::SizeF measured = MeasureText(text, GetFont(), limit, multi_lines_);
    size.cx = static_cast<LONG>(std::ceil(measured.Width));
    size.cy = static_cast<LONG>(std::ceil(measured.Height));
  }
  if (skin_) {
    const SIZE skin_size = skin_->GetSkinSize();
    size.cx = std::max(size.cx, static_cast<LONG>(Px(static_cast<float>(skin_size.cx))));
    size.cy = std::max(size.cy, static_cast<LONG>(Px(static_cast<float>(skin_size.cy))));
  }
  size.cx += Px(static_cast<float>(padding_.left + padding_.right));
  size.cy += Px(static_cast<float>(padding_.top + padding_.bottom));
  // Negative means not set. A fixed size already includes the padding.
  if (width_ >= 0)
    size.cx = Px(static_cast<float>(width_));
  if (height_ >= 0)
    size.cy = Px(static_cast<float>(height_));
  return size;
}

void SWindow::Layout(const RECT& rect) {
  rect_ = rect;
  LayoutChildren();
}

void SWindow::LayoutChildren() {
  const RECT client = GetClientRect();
  const size_t count = children_.size();
  // 0: not placed, 1: being placed (a cycle: fall back), 2: placed.
  std::vector<int> placed(count, 0);
  // Places one child, first placing the siblings its position asks for, in whatever order the
  // references need. Returns false only when asked for a child that is still being placed: if A
  // refers to B and B back to A, B gets no rectangle for A and is finished first, then A uses B's.
  std::function<bool(size_t, RECT&)> place = [&](size_t index, RECT& out) -> bool {
    SWindow* child = children_[index].get();
    if (placed[index] == 2) {
      out = child->rect_;
      return true;
    }
    if (placed[index] == 1)
      return false;
    placed[index] = 1;
    SLayoutContext context;
    context.parent = client;
    context.scale = Scale();
    // Previous and next mean the nearest sibling that takes part in the layout; the lookup by id
    // below accepts any other sibling, even one that does not.
    context.previous = [&, index](RECT& r) {
      for (size_t i = index; i-- > 0;)
        if (children_[i]->TakesPart())
          return place(i, r);
      return false;
    };
    context.next = [&, index](RECT& r) {
      for (size_t i = index + 1; i < count; ++i)
        if (children_[i]->TakesPart())
          return place(i, r);
      return false;
    };
    context.sibling = [&, index](int id, RECT& r) {
      for (size_t i = 0; i < count; ++i)
        if (i != index && children_[i]->id_ == id)
          return place(i, r);
      return false;
    };
    context.content = [child](int limit) { return child->GetDesiredSize(limit); };
    // Without a position or size the child fills the client area; a size alone puts it in the
    // top-left corner.
    RECT rect = client;
    if (child->pos_.count)
      rect = ComputePosRect(child->pos_, context);
    else if (child->width_ >= 0 || child->height_ >= 0) {
      const SIZE size = child->GetDesiredSize(0);
      rect.right = rect.left + size.cx;
      rect.bottom = rect.top + size.cy;
    }
    child->rect_ = rect;
    placed[index] = 2;
    out = rect;
    return true;
  };
  for (size_t i = 0; i < count; ++i) {
    RECT ignored;
    place(i, ignored);
  }
  // This waits until all are placed, since each child's own children are laid out within its final
  // rectangle.
  for (auto& child : children_)
    child->LayoutChildren();
}

void SWindow::RequestRelayout() {
  if (host_)
    host_->RequestRelayout();
}

void SWindow::Invalidate() {
  if (host_)
    host_->Invalidate();
}

// Undoes the animation offset instead of moving the rectangle: a window shown 10 pixels to the
// right is tested 10 pixels further left. Children get the shifted point and subtract their own
// offset in turn, just as the transforms add up in Paint.
SWindow* SWindow::HitTest(POINT point) {
  point.x -= ani_dx_;
  point.y -= ani_dy_;
  if (!visible_ || !PtInRect(&rect_, point))
    return nullptr;
  // Later children are painted over earlier ones, so the search runs backwards.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (SWindow* hit = (*it)->HitTest(point)) {
      // A transparent hit is passed over and the siblings beneath it get their turn; a solid
      // window inside a transparent one is still returned.
      if (!hit->msg_transparent_)
        return hit;
    }
  }
  return this;
}

Gdiplus::Font* SWindow::GetFont() const {
  return app_.Fonts().Get(font_, Scale());
}

// A colour of 0 counts as not set and the next test follows: a pushed, hovered window with no
// pushed colour shows its hover colour.
Gdiplus::Color SWindow::GetTextColor() const {
  Gdiplus::ARGB color = text_colors_[0];
  if ((state_ & WndState_Disable) && text_colors_[3])
    color = text_colors_[3];
  else if ((state_ & WndState_PushDown) && text_colors_[2])
    color = text_colors_[2];
  else if ((state_ & WndState_Hover) && text_colors_[1])
    color = text_colors_[1];
  return Gdiplus::Color(color);
}

void SWindow::Paint(Gdiplus::Graphics& graphics, BYTE parent_alpha) {
  if (!visible_)
    return;
  // Opacities multiply down the tree: parent 255, own 128 and animation 0.5 give 64.
  const BYTE alpha = static_cast<BYTE>(parent_alpha * alpha_ / 255 * ani_alpha_);
  if (alpha == 0)
    return;
  const Gdiplus::GraphicsState saved = graphics.Save();
  // The offset comes before the clip, so the clip moves with the window. Both also hold for the
  // children, which cannot paint outside their parent, and Restore drops them before the next
  // sibling is painted.
  graphics.TranslateTransform(static_cast<float>(ani_dx_), static_cast<float>(ani_dy_));
  graphics.IntersectClip(
      Gdiplus::Rect(rect_.left, rect_.top, rect_.right - rect_.left, rect_.bottom - rect_.top));
  OnPaint(graphics, alpha);
  for (auto& child : children_)
    child->Paint(graphics, alpha);
  if (host_ && host_->ShowsFocusMark() && host_->GetFocusedWindow() == this)
    DrawFocusMark(graphics, alpha);
  graphics.Restore(saved);
}

void SWindow::OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) {
  const Gdiplus::RectF rect(static_cast<float>(rect_.left), static_cast<float>(rect_.top),
                            static_cast<float>(rect_.right - rect_.left),
                            static_cast<float>(rect_.bottom - rect_.top));
  if (bkgnd_color_ >> 24) {
    Gdiplus::SolidBrush brush(Gdiplus::Color(static_cast<BYTE>((bkgnd_color_ >> 24) * alpha / 255),
                                             (bkgnd_color_ >> 16) & 0xFF,
                                             (bkgnd_color_ >> 8) & 0xFF, bkgnd_color_ & 0xFF));
    graphics.FillRectangle(&brush, rect);
  }
  if (skin_)
    skin_->DrawByState(graphics, rect, state_, alpha);
  if (!text_.empty())
    DrawText(graphics, text_, GetClientRect(), alpha, GetTextColor());
}

void SWindow::MakeRoomForOneLine(Gdiplus::RectF& layout, Gdiplus::Font* font, int valign) {
  // GDI+ (Wine's at least) draws no line that does not fit the layout's
  // height whole, and a line is a little taller than its font: a row laid
  // out as high as its text at 100 % lost its text at 125 %, where the
  // rounded line outgrew the rounded row. The rectangle grows by two font
  // sizes on the side(s) that keep the aligned edge or centre where it
  // was; the window's clip still bounds what shows.
  if (!font)
    return;
  const float extra = 2.0f * font->GetSize();
  const bool grow_up = valign != 0, grow_down = valign != 2;
  if (grow_up)
    layout.Y -= extra;
  layout.Height += extra * ((grow_up ? 1 : 0) + (grow_down ? 1 : 0));
}

void SWindow::DrawText(Gdiplus::Graphics& graphics,
                       const SStringW& text,
                       const RECT& rect,
                       BYTE alpha,
                       Gdiplus::Color color) {
  SStringW shown = text;
  shown.Replace(L"\r\n", L"\n");
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsMeasureTrailingSpaces |
                        (multi_lines_ ? 0 : Gdiplus::StringFormatFlagsNoWrap));
  const Gdiplus::StringAlignment kAlign[] = {
      Gdiplus::StringAlignmentNear, Gdiplus::StringAlignmentCenter, Gdiplus::StringAlignmentFar};
  format.SetAlignment(kAlign[align_]);
  format.SetLineAlignment(kAlign[valign_]);
  const BYTE a = static_cast<BYTE>(color.GetA() * alpha / 255);
  Gdiplus::SolidBrush brush(Gdiplus::Color(a, color.GetR(), color.GetG(), color.GetB()));
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  Gdiplus::RectF layout(static_cast<float>(rect.left), static_cast<float>(rect.top),
                        static_cast<float>(rect.right - rect.left) + 1.0f,
                        static_cast<float>(rect.bottom - rect.top));
  if (!multi_lines_)
    MakeRoomForOneLine(layout, GetFont(), valign_);
  graphics.DrawString(shown.c_str(), static_cast<INT>(shown.size()), GetFont(), layout, &format,
                      &brush);
}

void SWindow::DrawFocusMark(Gdiplus::Graphics& graphics, BYTE alpha) {
  // A dotted frame just inside the window, in the pages' dark text colour,
  // so that it shows on the light pages and over the orange buttons alike.
  // Dots of whole pixels, every other one, drawn as small squares: crisp at
  // every scale and the same on every GDI+.
  const int dot = std::max(1, Px(1));
  Gdiplus::SolidBrush brush(Gdiplus::Color(alpha, 0x27, 0x2E, 0x35));
  const RECT& r = rect_;
  // Steps of two dots leave gaps of one: with dot 1 and width 10, dots fall at 0, 2, 4, 6 and 8.
  // The condition keeps the last dot whole and inside.
  for (int x = r.left; x + dot <= r.right; x += 2 * dot) {
    graphics.FillRectangle(&brush, x, r.top, dot, dot);
    graphics.FillRectangle(&brush, x, r.bottom - dot, dot, dot);
  }
  // Starts below the corner dots of the top row and ends above the bottom row, which the loop
  // before has drawn.
  for (int y = r.top + 2 * dot; y + dot <= r.bottom - dot; y += 2 * dot) {
    graphics.FillRectangle(&brush, r.left, y, dot, dot);
    graphics.FillRectangle(&brush, r.right - dot, y, dot, dot);
  }
}

void SWindow::OnKeyDown(UINT key) {
  if (key == VK_SPACE && focusable_ && IsClickable() && !IsDisabled(true))
    FireCommand();
}

void SWindow::OnMouseHover(bool hover) {
  ModifyState(hover ? DWORD{WndState_Hover} : 0u, hover ? 0u : DWORD{WndState_Hover});
}

void SWindow::OnLButtonDown(POINT /*point*/) {
  ModifyState(WndState_PushDown, 0);
}

void SWindow::OnLButtonUp(POINT /*point*/, bool inside) {
  // Read before the bit is cleared: a click needs both the press and the release on this window.
  const bool was_pushed = (state_ & WndState_PushDown) != 0;
  ModifyState(0, WndState_PushDown);
  if (inside && was_pushed && !IsDisabled(true))
    FireCommand();
}

void SWindow::SubscribeEvent(int event_id, EventHandler handler) {
  handlers_.emplace(event_id, std::move(handler));
}

// The first handler that returns true ends the search, and the host gets the event only if it is
// still unhandled.
bool SWindow::FireEvent(EventArgs& args) {
  auto range = handlers_.equal_range(args.id);
  for (auto it = range.first; it != range.second && !args.handled; ++it) {
    if (it->second(&args))
      args.handled = true;
  }
  if (!args.handled && host_)
    args.handled = host_->DispatchEvent(args);
  return args.handled;
}

void SWindow::FireCommand() {
  EventArgs args;
  args.id = EVT_CMD;
  args.sender = this;
  args.idFrom = id_;
  args.nameFrom = name_;
  FireEvent(args);
}

void SWindow::StartAnimation(SAnimation* animation) {
  if (!animation)
    return;
  animations_.emplace_back(animation);
  animation->Start(GetTickCount());
  if (host_)
    host_->StartAnimationTimer();
}

// Kept apart from `alpha_` and `rect_`, so an animation changes how the window is shown without
// touching its layout or its set opacity.
void SWindow::SetAnimationState(float alpha, int dx, int dy) {
  ani_alpha_ = alpha;
  ani_dx_ = dx;
  ani_dy_ = dy;
  Invalidate();
}

bool SWindow::AdvanceAnimations(DWORD now) {
  bool running = false;
  for (size_t i = 0; i < animations_.size();) {
    if (animations_[i]->Step(now, this)) {
      running = true;
      ++i;
    } else {
      // The next animation moves into slot i, so i stays.
      animations_.erase(animations_.begin() + static_cast<long>(i));
    }
  }
  // The call on the child stands first in the condition; the other way round, || would skip it
  // once something is running and its animations would stall.
  for (auto& child : children_)
    running = child->AdvanceAnimations(now) || running;
  return running;
}

}  // namespace SOUI
