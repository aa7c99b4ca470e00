// Host windows: a real top-level window (class "SOUIHOST") that holds a
// control tree built from a layout and draws it with GDI+, translucent hosts
// through UpdateLayeredWindow with per-pixel alpha. SHostDialog adds a modal
// loop with a disabled owner.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "kit/SWindow.h"

namespace SOUI {

class SHostWnd {
 public:
  // `app` gives the window its resources, controls and class and outlives
  // it; `layout` is a resource reference such as "LAYOUT:XML_MAINWND".
  explicit SHostWnd(SApplication& app, const wchar_t* layout = nullptr);
  virtual ~SHostWnd();
  SHostWnd(const SHostWnd&) = delete;
  SHostWnd& operator=(const SHostWnd&) = delete;

  HWND Create(HWND owner, int x = 0, int y = 0, int width = 0, int height = 0);
  HWND m_hWnd = nullptr;
  // The host of one of the kit's windows of this process, else null.
  static SHostWnd* FromHandle(HWND window);

  SApplication& GetApp() const { return app_; }

  // Builds the control tree from a layout's root element ("SOUI").
  bool InitFromXml(pugi::xml_node soui);
  SWindow* GetRoot() const { return root_.get(); }
  SWindow* FindChildByName(const SStringW& name) const;
  SWindow* FindChildByID(int id) const;
  template <class T>
  T* FindChildByName2(const SStringW& name) const {
    return dynamic_cast<T*>(FindChildByName(name));
  }

  int GetScale() const { return scale_; }
  // Rescales the content (layout units to pixels) and resizes the window
  // around its top-left corner.
  void SetScale(int scale);
  SIZE GetLayoutSize() const;
  const SStringW& GetTrContext() const { return tr_context_; }
  // What assistive technology calls the window: the layout's `accName`, or
  // one set by code (a message box's caption); empty: the window's title.
  const SStringW& GetAccessibleName() const { return accessible_name_; }
  void SetAccessibleName(const SStringW& name) { accessible_name_ = name; }
  SStringW Translate(const SStringW& text) const;

  void Invalidate();
  void RequestRelayout();
  // Lays out and draws now (normally done on a posted message).
  void UpdateNow();
  // Lays the content out at `width` x `height` and draws it into `bits`
  // (premultiplied BGRA, top-down), as each frame is drawn for the screen.
  void PaintFrame(BYTE* bits, int width, int height);
  void CenterWindow(HWND relative_to = nullptr);
  // Opens the window at its monitor's scale, or the largest smaller one at
  // which it fits the monitor's work area (a 192 DPI laptop screen of
  // 1600 x 1000 is too narrow for 200 %), centred on that area.
  void PlaceInWorkArea();
  // WM_DPICHANGED: the same fitting on the monitor of `suggested` (the
  // rectangle Windows proposes), at the new DPI's scale or the largest
  // smaller one that fits its work area, placed there within that area.
  void PlaceAtDpi(int dpi, const RECT& suggested);
  void StartAnimationTimer();
  void StartCaretTimer();
  void OnWindowVisibilityChanged(SWindow* window);
  SWindow* GetFocusedWindow() const { return focus_; }
  // Shift or Control held: from the key messages this host received (posted
  // input included) or the thread's key state.
  bool IsKeyDown(int key) const;
  void SetFocusedWindow(SWindow* window);
  // Moves the focus to the next (or previous) window of the Tab order that
  // can take it, round the end; false when none can.
  bool MoveFocus(bool backward);
  // True while the focus came from the keyboard: the focused window then
  // shows a focus frame (a mouse press hides it again).
  bool ShowsFocusMark() const { return focus_mark_ && focus_ != nullptr; }
  // A screen reader's default action waits to run (see kit/README.md).
  bool HasPendingActions() const { return !pending_actions_.empty(); }
  // Called after each frame reaches the screen.
  std::function<void()> onFrameShown;

  // Event handler of the host: true when the event was handled.
  virtual bool OnFireEvent(EventArgs& args);
  bool DispatchEvent(EventArgs& args) { return OnFireEvent(args); }

 protected:
  // The derived window's message map: true when handled (with `result`).
  virtual BOOL ProcessWindowMessage(HWND window,
                                    UINT message,
                                    WPARAM wparam,
                                    LPARAM lparam,
                                    LRESULT& result);
  virtual LRESULT DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam);
  virtual void OnFinalMessage() {}

  SStringW layout_ref_;

 private:
  SApplication& app_;
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Render();
  // The largest bucket not above `scale` at which the layout fits `work_area`.
  int ScaleFittingIn(int scale, const RECT& work_area) const;
  void UpdateHover(POINT point);
  void OnMouseMessage(UINT message, POINT point);
  // DefaultHandling's message families: true when the family answered the
  // message (with `result`), false when Windows handles it too.
  [[nodiscard]] bool HandleWindowMessage(UINT message,
                                         WPARAM wparam,
                                         LPARAM lparam,
                                         LRESULT& result);
  [[nodiscard]] bool HandleAccessibilityMessage(UINT message,
                                                WPARAM wparam,
                                                LPARAM lparam,
                                                LRESULT& result);
  [[nodiscard]] bool HandleMouseMessage(UINT message, LPARAM lparam, LRESULT& result);
  [[nodiscard]] bool HandleKeyboardMessage(UINT message, WPARAM wparam, LPARAM lparam);
  [[nodiscard]] bool HandleTimerMessage(UINT message, WPARAM timer);
  // Shift and Control held, Tab moving the focus, other keys to the focused
  // window.
  void RouteKeyDown(WPARAM key);
  // Types committed input-method text into the focused window; false when
  // the window has no input context.
  [[nodiscard]] bool TypeImeResult();
  void ForgetWindow(SWindow* window);
  // Runs the screen reader's default actions whose calls have answered.
  void RunPendingActions();

  std::unique_ptr<SWindow> root_;
  bool translucent_ = false;
  bool app_main_ = false;
  SStringW title_;
  SStringW tr_context_;
  SStringW accessible_name_;
  int scale_ = 100;
  bool render_posted_ = false;
  bool layout_dirty_ = true;
  SWindow* hover_ = nullptr;
  SWindow* pressed_ = nullptr;
  SWindow* focus_ = nullptr;
  bool dragging_ = false;
  POINT drag_start_ = {0, 0};
  RECT drag_window_ = {0, 0, 0, 0};
  bool tracking_leave_ = false;
  bool animation_timer_ = false;
  bool caret_timer_ = false;
  bool shift_down_ = false, control_down_ = false;
  bool focus_mark_ = false;
  // Child ids of default actions waiting for their calls' replies to leave.
  std::vector<LONG> pending_actions_;
};

// A host run modally: its owner is disabled until EndDialog.
class SHostDialog : public SHostWnd {
 public:
  explicit SHostDialog(SApplication& app, const wchar_t* layout = nullptr)
      : SHostWnd(app, layout) {}
  // Creates the window, sends it WM_INITDIALOG, shows it and runs a message
  // loop of its own until EndDialog; returns the EndDialog value.
  int DoModal(HWND owner = nullptr);
  void EndDialog(int result);

 protected:
  LRESULT DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace SOUI
