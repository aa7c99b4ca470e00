// The kit's message box: a modal host built from its application's template
// (a layout's "SOUI" element), or the system MessageBoxW when none is set.
#pragma once

#include <windows.h>

#include <pugixml.hpp>

#include "kit/SHostWnd.h"

namespace SOUI {

class SMessageBoxImpl : public SHostDialog {
 public:
  explicit SMessageBoxImpl(SApplication& app) : SHostDialog(app) {}

  // Like MessageBoxW: the identifier of the button that closed the box.
  int MessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  // The type word of the box being shown.
  UINT GetType() const { return type_; }

 protected:
  // Builds the box from the template: buttons of the type's set (labels
  // translated in the context "messagebox"), title, text and icon.
  virtual BOOL OnInitDialog(HWND window, LPARAM lparam);
  bool OnFireEvent(EventArgs& args) override;
  BOOL ProcessWindowMessage(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            LRESULT& result) override;

  const wchar_t* text_ = nullptr;
  const wchar_t* caption_ = nullptr;
  UINT type_ = 0;
};

// Buttons of a MB_ button set (bits 0-3 of the type): identifier and label.
struct SMsgBoxButton {
  int id;
  const wchar_t* label;
};
int MessageBoxButtons(UINT type, const SMsgBoxButton** buttons);

}  // namespace SOUI
