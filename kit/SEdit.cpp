/*
 * Edits one line of text that is kept with two indexes, caret_ and anchor_, whose span is the
 * selection. Keys, mouse and clipboard end in SetSel, which moves the indexes, or in
 * ReplaceSelection, which changes the text and passes through TextChanged. PrefixWidth translates
 * an index into pixels for hit testing, scrolling and painting, so its cache must be dropped
 * whenever the text changes. The host's caret timer drives the repaints that make the caret blink
 * while the edit has the focus.
 */
#include "kit/SEdit.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

#include "kit/Accessibility.h"
#include "kit/SAnimation.h"
#include "kit/SApplication.h"
#include "kit/SHostWnd.h"

namespace SOUI {

SEdit::SEdit(SApplication& app) : SWindow(app) {
  focusable_ = true;
  valign_ = 1;
}

bool SEdit::SetAttribute(const SStringW& name, const SStringW& value, bool loading) {
  if (name == L"maxBuf")
    max_buf_ = std::max(0, _wtoi(value.c_str()));
  else if (name == L"notifyChange")
    notify_change_ = _wtoi(value.c_str()) != 0;
  else if (name == L"autoSel")
    auto_sel_ = _wtoi(value.c_str()) != 0;
  else if (name == L"transparent")
    transparent_ = _wtoi(value.c_str()) != 0;
  else
    return SWindow::SetAttribute(name, value, loading);
  return true;
}

void SEdit::SetWindowText(const SStringW& text) {
  text_ = text;
  if (max_buf_ > 0 && text_.GetLength() > max_buf_)
    text_.resize(static_cast<size_t>(max_buf_));
  caret_ = anchor_ = text_.GetLength();
  TextChanged();
}

// Runs after text_, caret_ and anchor_ are all up to date, because the event handlers may read
// them. The cache goes first: EnsureCaretVisible measures through it, and PrefixWidth's own size
// check would miss a replacement of equal length.
void SEdit::TextChanged() {
  prefix_widths_.clear();
  EnsureCaretVisible();
  Invalidate();
  NotifyAccessibleEvent(*this, EVENT_OBJECT_VALUECHANGE);
  if (notify_change_) {
    EventArgs args;
    args.id = EVT_RE_NOTIFY;
    args.sender = this;
    args.idFrom = id_;
    args.nameFrom = name_;
    args.notifyCode = EN_CHANGE;
    FireEvent(args);
  }
}

float SEdit::PrefixWidth(int count) {
  // The cache holds one entry more than the text has characters, so "abc" needs four, with entry 0
  // staying 0. Each prefix is measured whole, which makes a rebuild costly for long text.
  if (prefix_widths_.size() != text_.size() + 1) {
    prefix_widths_.assign(text_.size() + 1, 0.0f);
    for (size_t i = 1; i <= text_.size(); ++i) {
      const Gdiplus::SizeF size = MeasureText(text_.substr(0, i), GetFont(), 0, false);
      prefix_widths_[i] = std::max(0.0f, size.Width - 1.0f);
    }
  }
  return prefix_widths_[static_cast<size_t>(std::clamp(count, 0, text_.GetLength()))];
}

int SEdit::IndexFromPoint(POINT point) {
  const RECT client = GetClientRect();
  const float x = static_cast<float>(point.x - client.left) + scroll_x_;
  int best = 0;
  float best_distance = 1e9f;
  for (int i = 0; i <= text_.GetLength(); ++i) {
    const float distance = std::fabs(PrefixWidth(i) - x);
    // The strict comparison gives a tie to the lower index: with prefix widths 0, 10 and 20, x =
    // 15 yields 1 and x = 16 yields 2.
    if (distance < best_distance)
      best_distance = distance, best = i;
  }
  return best;
}

void SEdit::EnsureCaretVisible() {
  const RECT client = GetClientRect();
  const float width = static_cast<float>(client.right - client.left);
  if (width <= 0)
    return;
  const float caret_x = PrefixWidth(caret_);
  // Scrolls just far enough to leave two pixels for the caret: in a view 100 wide, a caret at 150
  // sets scroll_x_ to 52 and shows at 98.
  if (caret_x - scroll_x_ > width - 2)
    scroll_x_ = caret_x - width + 2;
  if (caret_x < scroll_x_)
    scroll_x_ = caret_x;
  if (scroll_x_ < 0)
    scroll_x_ = 0;
}

// The clamping lets callers pass caret_ - 1 or caret_ + 1 without checking the ends. Restarting
// the phase puts the caret at the visible start of its cycle after a move.
void SEdit::SetSel(int anchor, int caret) {
  anchor_ = std::clamp(anchor, 0, text_.GetLength());
  caret_ = std::clamp(caret, 0, text_.GetLength());
  caret_phase_start_ = GetTickCount();
  EnsureCaretVisible();
  Invalidate();
}

void SEdit::ReplaceSelection(const std::wstring& text) {
  std::wstring inserted;
  for (wchar_t c : text)
    if (c >= 0x20 && c != 0x7F)  // one line: no breaks or controls
      inserted.push_back(c);
  const int start = GetSelStart(), end = GetSelEnd();
  if (max_buf_ > 0) {
    // The selected characters are about to go, so they count as free: a limit of 10 with 8
    // characters, 3 of them selected, leaves room for 5.
    const int room = max_buf_ - (text_.GetLength() - (end - start));
    if (room <= 0)
      inserted.clear();
    else if (static_cast<int>(inserted.size()) > room)
      inserted.resize(static_cast<size_t>(room));
  }
  // Nothing to insert and nothing to remove, so no change event is sent. With a selection, an
  // empty insertion still goes on and deletes it.
  if (inserted.empty() && start == end)
    return;
  text_.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), inserted);
  caret_ = anchor_ = start + static_cast<int>(inserted.size());
  caret_phase_start_ = GetTickCount();
  TextChanged();
}

// Returns true only when the clipboard took the text; Ctrl+X relies on this before it deletes the
// selection.
bool SEdit::CopySelection() {
  if (GetSelStart() == GetSelEnd() || !host_)
    return false;
  const std::wstring selected = text_.substr(static_cast<size_t>(GetSelStart()),
                                             static_cast<size_t>(GetSelEnd() - GetSelStart()));
  if (!OpenClipboard(host_->m_hWnd))
    return false;
  EmptyClipboard();
  // CF_UNICODETEXT needs the closing null, so three characters take 8 bytes.
  const size_t bytes = (selected.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool placed = false;
  if (memory) {
    if (void* data = GlobalLock(memory)) {
      memcpy(data, selected.c_str(), bytes);
      GlobalUnlock(memory);
      placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    }
    if (!placed)
      GlobalFree(memory);  // the clipboard owns it only when placed
  }
  CloseClipboard();
  return placed;
}

void SEdit::Paste() {
  if (!host_ || !OpenClipboard(host_->m_hWnd))
    return;
  std::wstring text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Another program's text need not end in a null: read no further than
      // its block.
      text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
      GlobalUnlock(data);
    }
  }
  // Closed before the text is inserted, so that handlers of the change event do not run while this
  // window holds the clipboard open.
  CloseClipboard();
  ReplaceSelection(text);
}

void SEdit::OnLButtonDown(POINT point) {
  SWindow::OnLButtonDown(point);
  const int index = IndexFromPoint(point);
  // With Shift the old anchor stays and the selection stretches to the press; otherwise both ends
  // land there and a drag extends from it.
  if (host_ && host_->IsKeyDown(VK_SHIFT))
    SetSel(anchor_, index);
  else
    SetSel(index, index);
  selecting_ = true;
}

// Leaves selecting_ alone: the first click's release has cleared it, so moving the mouse before
// the second release does not shrink the full selection.
void SEdit::OnLButtonDblClk(POINT /*point*/) {
  SetSel(0, text_.GetLength());
}

void SEdit::OnMouseMove(POINT point) {
  if (selecting_)
    SetSel(anchor_, IndexFromPoint(point));
}

void SEdit::OnLButtonUp(POINT point, bool /*inside*/) {
  if (selecting_)
    SetSel(anchor_, IndexFromPoint(point));
  selecting_ = false;
  ModifyState(0, WndState_PushDown);
}

void SEdit::OnKeyDown(UINT key) {
  const bool shift = host_ && host_->IsKeyDown(VK_SHIFT);
  const bool control = host_ && host_->IsKeyDown(VK_CONTROL);
  auto move_to = [&](int index) { SetSel(shift ? anchor_ : index, index); };
  switch (key) {
    case VK_LEFT:
      // Without Shift an arrow first collapses a selection to its edge: with 2 to 5 selected, Left
      // goes to 2 and Right to 5, wherever the caret was.
      if (!shift && GetSelStart() != GetSelEnd())
        move_to(GetSelStart());
      else
        move_to(caret_ - 1);
      break;
    case VK_RIGHT:
      if (!shift && GetSelStart() != GetSelEnd())
        move_to(GetSelEnd());
      else
        move_to(caret_ + 1);
      break;
    case VK_HOME:
      move_to(0);
      break;
    case VK_END:
      move_to(text_.GetLength());
      break;
    case VK_DELETE:
      // With no selection, the next character is selected and then removed. At the end of the text
      // SetSel clamps, the selection stays empty and ReplaceSelection does nothing.
      if (GetSelStart() == GetSelEnd())
        SetSel(caret_, caret_ + 1);
      ReplaceSelection(L"");
      break;
    case VK_BACK:
      if (GetSelStart() == GetSelEnd())
        SetSel(caret_, caret_ - 1);
      ReplaceSelection(L"");
      break;
    case 'A':
      if (control)
        SetSel(0, text_.GetLength());
      break;
    case 'C':
      if (control)
        CopySelection();
      break;
    case 'X':
      if (control && CopySelection())
        ReplaceSelection(L"");
      break;
    case 'V':
      if (control)
        Paste();
      break;
    default:
      break;
  }
}

void SEdit::OnChar(wchar_t ch) {
  // Control characters arrive for Ctrl+letter and Backspace; keys did those.
  if (ch < 0x20 || ch == 0x7F)
    return;
  // Ctrl+letter is a command, never text (Ctrl+Alt is AltGr and types).
  if (host_ && host_->IsKeyDown(VK_CONTROL) && !host_->IsKeyDown(VK_MENU))
    return;
  ReplaceSelection(std::wstring(1, ch));
}

void SEdit::OnSetFocus() {
  focused_ = true;
  // The host moves the focus before it passes on a press, so after a click OnLButtonDown replaces
  // this full selection with a caret at the click.
  if (auto_sel_)
    SetSel(0, text_.GetLength());
  caret_phase_start_ = GetTickCount();
  if (host_)
    host_->StartCaretTimer();
  Invalidate();
}

void SEdit::OnKillFocus() {
  focused_ = false;
  selecting_ = false;
  Invalidate();
}

void SEdit::OnTimerTick() {
  if (focused_)
    Invalidate();
}

void SEdit::OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) {
  const Gdiplus::RectF whole(static_cast<float>(rect_.left), static_cast<float>(rect_.top),
                             static_cast<float>(rect_.right - rect_.left),
                             static_cast<float>(rect_.bottom - rect_.top));
  if (!transparent_ && (bkgnd_color_ >> 24)) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(bkgnd_color_)};
    graphics.FillRectangle(&brush, whole);
  }
  if (skin_)
    skin_->DrawByState(graphics, whole, state_ | (focused_ ? DWORD{WndState_Hover} : 0u), alpha);
  const RECT client = GetClientRect();
  const Gdiplus::GraphicsState saved = graphics.Save();
  // Scrolled text, selection and caret reach beyond the client area; the clip cuts them off until
  // Restore at the end.
  graphics.IntersectClip(Gdiplus::Rect(client.left, client.top, client.right - client.left,
                                       client.bottom - client.top));
  Gdiplus::Font* font = GetFont();
  const float line_height = font->GetHeight(static_cast<Gdiplus::REAL>(96));
  const float top = client.top + (client.bottom - client.top - line_height) / 2;
  const float origin = static_cast<float>(client.left) - scroll_x_;
  if (focused_ && GetSelStart() != GetSelEnd()) {
    Gdiplus::SolidBrush selection(
        Gdiplus::Color(static_cast<BYTE>(120 * alpha / 255), 0xFF, 0x6E, 0x30));
    const float x1 = origin + PrefixWidth(GetSelStart()), x2 = origin + PrefixWidth(GetSelEnd());
    graphics.FillRectangle(&selection, x1, top, x2 - x1, line_height);
  }
  if (!text_.empty()) {
    // The rectangle starts at the scrolled origin and is widened to the full text, so long text is
    // not confined to the visible width.
    RECT text_rect = client;
    text_rect.left = static_cast<LONG>(std::lround(origin));
    text_rect.right = std::max(
        client.right, static_cast<LONG>(text_rect.left + PrefixWidth(text_.GetLength()) + 2));
    // Selection and caret are placed from origin by PrefixWidth, so the text is drawn with align_
    // at 0 and the control's own value is put back afterwards.
    const int saved_align = align_;
    align_ = 0;
    DrawText(graphics, text_, text_rect, alpha, GetTextColor());
    align_ = saved_align;
  }
  if (focused_) {
    // The caret shows, fades out and back in, as the UI definition says.
    const SCaretStyle& caret = app_.Caret();
    const DWORD frame = 20;  // ms per caret step
    const DWORD show = static_cast<DWORD>(caret.showTime) * frame;
    const DWORD fade = caret.animate ? static_cast<DWORD>(caret.fadeTime) * frame : 0;
    // With showTime 10, fadeTime 5 and animation, show is 200 ms, fade 100 and the cycle 400; at t
    // = 250 the caret is halfway through fading out, at 350 halfway back in. Without animation it
    // is on for one show and off for the next.
    const DWORD cycle = show + 2 * fade + (caret.animate ? 0 : show);
    // The unsigned subtraction stays right when GetTickCount wraps around, and the test avoids a
    // modulo by zero.
    const DWORD t = cycle ? (GetTickCount() - caret_phase_start_) % cycle : 0;
    float opacity = 1.0f;
    if (!caret.animate)
      opacity = t < show ? 1.0f : 0.0f;
    else if (t >= show && t < show + fade)
      opacity = 1.0f - Interpolate(caret.interpolator, static_cast<float>(t - show) / fade);
    else if (t >= show + fade)
      opacity = Interpolate(caret.interpolator, static_cast<float>(t - show - fade) / fade);
    const Gdiplus::Color color(caret.color);
    Gdiplus::SolidBrush brush(
        Gdiplus::Color(static_cast<BYTE>(color.GetA() * opacity * alpha / 255), color.GetR(),
                       color.GetG(), color.GetB()));
    graphics.FillRectangle(&brush, origin + PrefixWidth(caret_), top, 1.0f, line_height);
  }
  graphics.Restore(saved);
}

}  // namespace SOUI
