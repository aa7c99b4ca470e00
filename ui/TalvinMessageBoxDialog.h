// The installer window's message box: called like MessageBoxW, drawn from
// the "LAYOUT:xml_messagebox" template, sized to its text, with an icon that
// fades in over a panel that slides down, following the monitor's DPI.
#pragma once

#include <windows.h>

#include "kit/SDpiHandler.h"
#include "kit/SMessageBox.h"

namespace SOUI {

class SImageWnd;

class TalvinMessageBoxDialog : public SMessageBoxImpl, public SDpiHandler<TalvinMessageBoxDialog> {
 public:
  // The type bits 24-27 that ask for the check box, and the value OR-ed into
  // the result when the box is ticked.
  static constexpr UINT kCheckBoxFlag = 0x0E000000;
  static constexpr UINT kCheckBoxMask = 0x0F000000;
  // Result of the box's own close button; callers treat it as IDCANCEL.
  static constexpr int kCloseButtonId = 8;

  // `app` is the application of the program's windows; it outlives the box.
  explicit TalvinMessageBoxDialog(SApplication& app);
  ~TalvinMessageBoxDialog() override;

  // Like MessageBoxW(owner, text, caption, type): restores or shows the owner,
  // runs the box modally and returns the identifier of the button pressed.
  int ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);

 protected:
  bool OnFireEvent(EventArgs& args) override;
  BOOL ProcessWindowMessage(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            LRESULT& result) override;
  BOOL OnInitDialog(HWND window, LPARAM lparam) override;

 private:
  bool WantsCheckBox() const { return (type_ & kCheckBoxMask) == kCheckBoxFlag; }
  void SetUpButtons();
  // The caption (also the box's accessible name) and the text, or neither
  // shown when not given.
  void ShowCaptionAndText();
  // The icon of the type's MB_ICON* kind with its spoken name; hidden (and
  // false) for a type without one.
  [[nodiscard]] bool ShowTypeIcon(SImageWnd& icon);
  // Lets the icon's fade-in show it and, under a shown icon, moves the panel
  // down; returns how far the panel slides.
  int PrepareIconEntrance(SImageWnd* icon, bool icon_shown);
  // Sets up the check-box row, or hides it and returns the height it gives
  // back.
  int SetUpCheckBox();
  SIZE MinimumSize() const;
  // Places title and text under each other and returns the height they add.
  int PlaceTexts(bool icon_shown);
  void StartAnimations(int slide_distance);
  // Resizes the box around its centre for the DPI of its monitor.
  void ApplyWindowScale();

  bool check_state_ = false;
  SStringW check_label_;
};

}  // namespace SOUI
