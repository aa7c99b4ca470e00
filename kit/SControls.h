// The kit's controls apart from the edit: caption, text, image, buttons,
// check boxes, tab control and progress bar.
#pragma once

#include "kit/SWindow.h"

namespace SOUI {

// A drag area: pressing it moves the host window.
class SCaption : public SWindow {
 public:
  using SWindow::SWindow;
  static const wchar_t* GetClassName() { return L"caption"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsCaption() const override { return true; }
  bool IsClickable() const override { return false; }
};

// Static text; lets the mouse through unless `msgTransparent` is 0.
class SStatic : public SWindow {
 public:
  explicit SStatic(SApplication& app);
  static const wchar_t* GetClassName() { return L"text"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClickable() const override { return !msg_transparent_; }
};

// A picture: one image of its skin (`iconIndex`), or a picture set by code.
class SImageWnd : public SWindow {
 public:
  explicit SImageWnd(SApplication& app);
  static const wchar_t* GetClassName() { return L"image"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
  bool IsClickable() const override { return false; }
  void OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) override;
  SIZE GetDesiredSize(int width_limit) override;
  bool SetIcon(int index);
  int GetIcon() const { return icon_index_; }
  // Replaces the skin's picture; `filter_level` 0-3 (3 the smoothest).
  void SetImage(SImage image, int filter_level);
  // The picture set by code; null while the skin is drawn.
  const SImage& GetImage() const { return image_; }

 private:
  int icon_index_ = 0;
  SImage image_;
  int filter_level_ = 0;
};

// A push button: skin by state, centred text, a command on click.
class SButton : public SWindow {
 public:
  explicit SButton(SApplication& app);
  static const wchar_t* GetClassName() { return L"button"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClass(const wchar_t* name) const override;
};

class SImageButton : public SButton {
 public:
  using SButton::SButton;
  static const wchar_t* GetClassName() { return L"imgbtn"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClass(const wchar_t* name) const override;
};

// A button with an icon from an image-list skin beside its text.
class SButtonEx : public SButton {
 public:
  using SButton::SButton;
  static const wchar_t* GetClassName() { return L"buttonex"; }
  static const wchar_t* BaseClassName() { return L"button"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClass(const wchar_t* name) const override;
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
  void OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) override;
  SIZE GetDesiredSize(int width_limit) override;

  enum DrawMode { FreeDraw, VertIconText, VertTextIcon, HorzIconText, HorzTextIcon };
  int GetIconIndex() const { return icon_index_; }
  // Where icon and text go inside `client` (public for tests).
  void ComputeParts(const RECT& client, RECT& icon, RECT& text);

 private:
  SIZE TextSize();
  SAutoRefPtr<ISkinObj> icon_;
  int icon_index_ = 0;
  DrawMode mode_ = HorzIconText;
  POINT icon_pos_ = {0, 0}, text_pos_ = {0, 0}, push_offset_ = {2, 2};
  int sep_size_ = 0;
};

// A check box: an 8-state box picture followed by the text.
class SCheckBox : public SWindow {
 public:
  explicit SCheckBox(SApplication& app);
  static const wchar_t* GetClassName() { return L"check"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClass(const wchar_t* name) const override;
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
  void OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) override;
  SIZE GetDesiredSize(int width_limit) override;
  void OnLButtonUp(POINT point, bool inside) override;
  void OnKeyDown(UINT key) override;
  bool IsChecked() const { return (state_ & WndState_Check) != 0; }
  void SetCheck(bool checked);

 protected:
  int spacing_ = 4;
};

class SCheckBoxEx : public SCheckBox {
 public:
  using SCheckBox::SCheckBox;
  static const wchar_t* GetClassName() { return L"checkex"; }
  static const wchar_t* BaseClassName() { return L"check"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClass(const wchar_t* name) const override;
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
};

// A page of a tab control.
class STabPage : public SWindow {
 public:
  using SWindow::SWindow;
  static const wchar_t* GetClassName() { return L"page"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsClickable() const override { return false; }
};

// Pages shown one at a time. With `tabHeight` 0 there are no tab headers and
// the pages fill the control.
class STabCtrl : public SWindow {
 public:
  explicit STabCtrl(SApplication& app);
  static const wchar_t* GetClassName() { return L"tabctrl"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
  bool IsClickable() const override { return false; }
  RECT GetClientRect() const override;
  int GetItemCount() const { return static_cast<int>(children_.size()); }
  SWindow* GetItem(int index) const;
  int GetCurSel() const { return cur_sel_; }
  bool SetCurSel(int index);
  void ApplySelection();
  void OnInitFinished() override { ApplySelection(); }

 private:
  int cur_sel_ = 0;
  int tab_height_ = 0;
};

// A horizontal progress bar from a background and a position skin.
class SProgress : public SWindow {
 public:
  using SWindow::SWindow;
  static const wchar_t* GetClassName() { return L"progress"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false) override;
  bool IsClickable() const override { return false; }
  void OnPaint(Gdiplus::Graphics& graphics, BYTE alpha) override;
  void SetValue(int value);
  int GetValue() const { return value_; }
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  void SetRange(int min, int max);

 private:
  SAutoRefPtr<ISkinObj> bkgnd_skin_, pos_skin_;
  int min_ = 0, max_ = 100, value_ = 0;
  DWORD value_event_time_ = 0;
};

}  // namespace SOUI
