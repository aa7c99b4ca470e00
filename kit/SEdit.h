// A windowless single-line edit: caret, selection by keyboard and mouse,
// clipboard, committed input-method text, a length limit and change
// notifications (EN_CHANGE through the rich-edit notification event).
#pragma once

#include <vector>

#include "kit/SWindow.h"

namespace SOUI {

class SEdit : public SWindow {
 public:
  explicit SEdit(SApplication& app);
  static const wchar_t* GetClassName() { return L"edit"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
  void SetWindowText(const SStringW& text) override;
  void OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) override;

  void OnLButtonDown(POINT point) override;
  void OnLButtonDblClk(POINT point) override;
  void OnMouseMove(POINT point) override;
  void OnLButtonUp(POINT point, bool inside) override;
  void OnKeyDown(UINT key) override;
  void OnChar(wchar_t ch) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  void OnTimerTick() override;

  // Replaces the selection with `text` (typed, pasted or committed by an
  // input method), cut to the length limit.
  void ReplaceSelection(const std::wstring& text);
  void SetSel(int anchor, int caret);
  int GetSelStart() const { return std::min(anchor_, caret_); }
  int GetSelEnd() const { return std::max(anchor_, caret_); }
  int GetCaret() const { return caret_; }
  int GetMaxBuf() const { return max_buf_; }
  // Character index nearest to a client x position.
  int IndexFromPoint(POINT point);

 private:
  float PrefixWidth(int count);
  void TextChanged();
  bool CopySelection();
  void Paste();
  void EnsureCaretVisible();

  int caret_ = 0, anchor_ = 0;
  int max_buf_ = 0;  // 0: no limit
  bool notify_change_ = false;
  bool auto_sel_ = true;
  bool transparent_ = false;
  bool selecting_ = false;
  bool focused_ = false;
  float scroll_x_ = 0;
  DWORD caret_phase_start_ = 0;
  std::vector<float> prefix_widths_;
};

}  // namespace SOUI
