/*
 * Runs a top-level window whose controls are drawn into one bitmap. Create builds the control tree
 * from a layout and opens the popup; WindowProc ties the handle to its host and offers messages
 * first to ProcessWindowMessage, then to DefaultHandling, which turns them into calls on controls.
 * Changes go through Invalidate or RequestRelayout, which post a single render message that ends
 * in Render and PaintFrame. hover_, pressed_ and focus_ are plain pointers into the tree, so
 * ForgetWindow has to clear them before a control goes away. SHostDialog adds a modal loop on top.
 */
#include "kit/SHostWnd.h"

#include <imm.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <vector>

#include "kit/Accessibility.h"
#include "kit/SApplication.h"
#include "kit/SDpiHandler.h"
#include "kit/SLog.h"
#include "kit/SRender.h"

namespace SOUI {

namespace {

constexpr UINT kRenderMessage = WM_APP + 0x3A1;
// The timer ids share one window and HandleTimerMessage tells them apart by value, so they must
// differ.
constexpr UINT_PTR kAnimationTimer = 0x5301;
constexpr UINT_PTR kCaretTimer = 0x5302;
// A screen reader's default action runs this long after its call returned:
// Wine's COM sends an apartment's reply from another thread once the call
// has returned, and an action that ends the window (and with it the
// process) right away could cut that reply off, so that the reader heard
// a failure for a button that worked. On Windows the reply leaves first.
constexpr UINT_PTR kAccessibleActionTimer = 0x5303;
constexpr UINT kAccessibleActionDelayMs = 100;

bool RegisterHostClass(HINSTANCE module, const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW existing = {};
  existing.cbSize = sizeof(existing);
  // A class already registered under this name counts as success, which lets a second host reuse
  // the first one's class.
  if (GetClassInfoExW(module, name, &existing))
    return true;
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  // Without this style Windows sends no WM_LBUTTONDBLCLK, and OnLButtonDblClk would not be
  // reached.
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0;
}

// Icons named "ICON_LOGO:32": resource name and size.
HICON LoadIconRef(HINSTANCE module, const SStringW& reference) {
  // Without a colon the whole string is the name and the size is 0, which makes LoadImageW use the
  // resource's own size.
  const size_t colon = reference.find(L':');
  const SStringW name = reference.substr(0, colon);
  const int size = colon == std::wstring::npos ? 0 : _wtoi(reference.c_str() + colon + 1);
  // LR_SHARED leaves the icon to the system, so callers must not destroy it.
  return static_cast<HICON>(LoadImageW(module, name.c_str(), IMAGE_ICON, size, size, LR_SHARED));
}

}  // namespace

SHostWnd::SHostWnd(SApplication& app, const wchar_t* layout)
    : layout_ref_(layout ? layout : L""), app_(app) {}

SHostWnd::~SHostWnd() {
  if (m_hWnd && IsWindow(m_hWnd)) {
    // The link is cut first, so the messages sent during destruction go to DefWindowProcW and not
    // to virtual methods of an object that is being destroyed. OnFinalMessage and the quit message
    // of a main window are therefore skipped on this path.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
}

// Builds the tree before the window, so that a width or height of 0 or less can be taken from the
// layout. Returns null when the layout, the class or the window cannot be had.
HWND SHostWnd::Create(HWND owner, int x, int y, int width, int height) {
  pugi::xml_document layout;
  if (!layout_ref_.empty()) {
    if (!app_.LoadXmlDocByRef(layout, layout_ref_)) {
      app_.Log().Format(SLogLevel::Error, L"kit", L"SHostWnd::Create", L"layout %ls not found",
                        layout_ref_.c_str());
      return nullptr;
    }
    InitFromXml(layout.child("SOUI"));
  }
  if (!RegisterHostClass(app_.GetModule(), app_.GetHostClassName().c_str(), &WindowProc))
    return nullptr;
  const SIZE size = GetLayoutSize();
  if (width <= 0)
    width = size.cx;
  if (height <= 0)
    height = size.cy;
  const DWORD ex_style = translucent_ ? WS_EX_LAYERED : 0;
  const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU;
  // The host travels as the creation parameter; WM_NCCREATE stores the handle in m_hWnd, which is
  // why the return value is not needed.
  CreateWindowExW(ex_style, app_.GetHostClassName().c_str(), title_.c_str(), style, x, y, width,
                  height, owner, nullptr, app_.GetModule(), this);
  return m_hWnd;
}

// Replaces the whole control tree, either before the window exists or on a live one; in the second
// case it also updates the window's style, title, size and icons. Returns false and changes
// nothing when the node is empty.
bool SHostWnd::InitFromXml(pugi::xml_node soui) {
  if (!soui)
    return false;
  title_ = app_.ResolveStringRef(Utf8(soui.attribute("title").value()));
  translucent_ = soui.attribute("translucent").as_int() != 0;
  app_main_ = strcmp(soui.attribute("wndType").value(), "appMain") == 0;
  // Must be read before the accessible name, because Translate hands text back untouched while the
  // context is empty.
  tr_context_ = Utf8(soui.attribute("trCtx").value());
  accessible_name_ = Translate(app_.ResolveStringRef(Utf8(soui.attribute("accName").value())));
  // Skins and style classes a layout declares for itself.
  if (pugi::xml_node skins = soui.child("skin"))
    app_.LoadSkins(skins);
  if (pugi::xml_node styles = soui.child("style"))
    app_.LoadStyles(styles);
  // These point into the old tree, which the next line destroys, so they are dropped without
  // telling the old controls.
  hover_ = pressed_ = focus_ = nullptr;
  root_ = std::make_unique<SWindow>(app_);
  root_->SetHost(this);
  pugi::xml_node root = soui.child("root");
  // The root's size may also sit on the SOUI element.
  for (const char* size : {"width", "height"})
    if (pugi::xml_attribute attribute = soui.attribute(size))
      root_->SetAttribute(Utf8(size), Utf8(attribute.value()), true);
  root_->InitFromXml(root);
  if (m_hWnd) {
    // A host built after its window exists (a message box) draws through
    // UpdateLayeredWindow only when the window is layered.
    const LONG_PTR ex_style = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
    const LONG_PTR wanted = translucent_ ? (ex_style | WS_EX_LAYERED) : (ex_style & ~WS_EX_LAYERED);
    if (wanted != ex_style)
      SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, wanted);
    SetWindowTextW(m_hWnd, title_.c_str());
    const SIZE size = GetLayoutSize();
    SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (m_hWnd) {
    if (HICON big = LoadIconRef(app_.GetModule(), Utf8(soui.attribute("bigIcon").value())))
      SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = LoadIconRef(app_.GetModule(), Utf8(soui.attribute("smallIcon").value())))
      SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  }
  RequestRelayout();
  return true;
}

SIZE SHostWnd::GetLayoutSize() const {
  if (!root_)
    return {0, 0};
  return root_->GetDesiredSize(0);
}

SWindow* SHostWnd::FindChildByName(const SStringW& name) const {
  if (!root_)
    return nullptr;
  if (root_->GetName() == name)
    return root_.get();
  return root_->FindChildByName(name);
}

SWindow* SHostWnd::FindChildByID(int id) const {
  return root_ ? root_->FindChildByID(id) : nullptr;
}

SStringW SHostWnd::Translate(const SStringW& text) const {
  if (!app_.GetTranslator() || tr_context_.empty())
    return text;
  return app_.GetTranslator()->Tr(text, tr_context_);
}

void SHostWnd::SetScale(int scale) {
  // Refusing zero and negative values also protects ScaleFittingIn, which divides by scale_.
  if (scale <= 0 || scale == scale_)
    return;
  // Set before the size is asked for, because GetLayoutSize gives pixels at the current scale.
  scale_ = scale;
  if (m_hWnd) {
    const SIZE size = GetLayoutSize();
    SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RequestRelayout();
}

// Posts at most one render message at a time, so many changes in a row cost one frame. If posting
// fails the flag stays false and the next call tries again.
void SHostWnd::Invalidate() {
  if (!m_hWnd || render_posted_)
    return;
  render_posted_ = PostMessageW(m_hWnd, kRenderMessage, 0, 0) != FALSE;
}

void SHostWnd::RequestRelayout() {
  layout_dirty_ = true;
  Invalidate();
}

// Draws at once, without waiting for the message queue. A render message posted earlier may still
// arrive and draw the frame once more.
void SHostWnd::UpdateNow() {
  render_posted_ = false;
  Render();
}

void SHostWnd::CenterWindow(HWND relative_to) {
  RECT window, area;
  GetWindowRect(m_hWnd, &window);
  // A hidden or minimised window gives no useful place to centre on, so the work area of the
  // nearest monitor is used then.
  if (relative_to && IsWindowVisible(relative_to) && !IsIconic(relative_to)) {
    GetWindowRect(relative_to, &area);
  } else {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    area = monitor.rcWork;
  }
  const int width = window.right - window.left, height = window.bottom - window.top;
  // For an area from 0 to 1920 and a window 400 wide, the left edge comes to 760.
  SetWindowPos(m_hWnd, nullptr, (area.left + area.right - width) / 2,
               (area.top + area.bottom - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int SHostWnd::ScaleFittingIn(int scale, const RECT& work_area) const {
  const SIZE size = GetLayoutSize();
  // Converts the present size back to 100 percent: 600 pixels at scale 150 give 400. The result is
  // rounded down.
  const SIZE size_at_100 = {size.cx * 100 / scale_, size.cy * 100 / scale_};
  return FittingScale(NormalizeDpiScale(scale), size_at_100, work_area);
}

void SHostWnd::PlaceInWorkArea() {
  if (!m_hWnd)
    return;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
  // The scale comes first because it can resize the window, and centring needs the final size.
  SetScale(ScaleFittingIn(GetWindowScale(m_hWnd), monitor.rcWork));
  CenterWindow();
}

void SHostWnd::PlaceAtDpi(int dpi, const RECT& suggested) {
  if (!m_hWnd)
    return;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  // The monitor is taken from the suggested rectangle, since the window itself may still lie
  // mostly on the monitor it is leaving.
  GetMonitorInfoW(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST), &monitor);
  SetScale(ScaleFittingIn(dpi * 100 / 96, monitor.rcWork));
  // Measured after SetScale, so it is the size at the scale just chosen, which can be smaller than
  // the DPI asks for: 192 DPI means 200, but a small work area may allow only 150.
  const SIZE size = GetLayoutSize();
  const RECT placed = PlaceWithin(suggested, size, monitor.rcWork);
  SetWindowPos(m_hWnd, nullptr, placed.left, placed.top, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void SHostWnd::RunPendingActions() {
  // A Windows timer repeats until it is killed, and this one is meant to fire once for each batch.
  KillTimer(m_hWnd, kAccessibleActionTimer);
  // The list is taken out before it is run. An action can pump messages and queue further actions,
  // which then go into the member and do not disturb this loop.
  const std::vector<LONG> actions = std::move(pending_actions_);
  pending_actions_.clear();
  // An action may end the window: the ones after it have nothing to act on.
  for (const LONG child_id : actions)
    if (IsWindow(m_hWnd))
      DoAccessibleDefaultAction(*this, child_id);
}

void SHostWnd::StartAnimationTimer() {
  // The flag keeps a running timer from being restarted. HandleTimerMessage kills the timer and
  // clears the flag once AdvanceAnimations returns false.
  if (m_hWnd && !animation_timer_)
    animation_timer_ = SetTimer(m_hWnd, kAnimationTimer, 15, nullptr) != 0;
}

void SHostWnd::StartCaretTimer() {
  if (m_hWnd && !caret_timer_)
    caret_timer_ = SetTimer(m_hWnd, kCaretTimer, 40, nullptr) != 0;
}

void SHostWnd::OnWindowVisibilityChanged(SWindow* window) {
  // A hidden window no longer holds the mouse or the keyboard.
  if (!window->IsVisible(true))
    ForgetWindow(window);
  NotifyVisibilityChanged(*window);
}

// Drops the pointers that refer to the window or to anything inside it, found by walking up the
// parents. Clearing pressed_ also means that the coming mouse release reaches no control, so it
// cannot act as a click.
void SHostWnd::ForgetWindow(SWindow* window) {
  auto inside = [window](SWindow* candidate) {
    for (SWindow* w = candidate; w; w = w->GetParent())
      if (w == window)
        return true;
    return false;
  };
  if (inside(hover_))
    hover_ = nullptr;
  if (inside(pressed_))
    pressed_ = nullptr;
  if (inside(focus_)) {
    SWindow* old_focus = focus_;
    // Cleared before the callback, so that code run from OnKillFocus already finds no focused
    // control.
    focus_ = nullptr;
    old_focus->OnKillFocus();
  }
}

// Keys seen in this window's own key messages count even when GetKeyState does not show them, as
// happens with messages posted by another program. The negative sign of GetKeyState means the key
// is down.
bool SHostWnd::IsKeyDown(int key) const {
  if (key == VK_SHIFT && shift_down_)
    return true;
  if (key == VK_CONTROL && control_down_)
    return true;
  return GetKeyState(key) < 0;
}

void SHostWnd::SetFocusedWindow(SWindow* window) {
  if (window == focus_)
    return;
  SWindow* old_focus = focus_;
  // Switched before either callback, so both see the new state. A null window just takes the focus
  // away.
  focus_ = window;
  if (old_focus)
    old_focus->OnKillFocus();
  if (focus_) {
    focus_->OnSetFocus();
    NotifyAccessibleEvent(*focus_, EVENT_OBJECT_FOCUS);
  }
}

bool SHostWnd::MoveFocus(bool backward) {
  if (!root_)
    return false;
  std::vector<SWindow*> order;
  std::function<void(SWindow*)> collect = [&](SWindow* window) {
    for (const auto& child : window->Children()) {
      // A tab index of 0 or less keeps a control out of the tab order, but its children are still
      // searched.
      if (child->GetTabIndex() > 0 && child->IsFocusable())
        order.push_back(child.get());
      collect(child.get());
    }
  };
  collect(root_.get());
  if (order.empty())
    return false;
  // A stable sort leaves controls with equal indexes in tree order.
  std::stable_sort(order.begin(), order.end(),
                   [](SWindow* a, SWindow* b) { return a->GetTabIndex() < b->GetTabIndex(); });
  const auto current = std::find(order.begin(), order.end(), focus_);
  size_t next = 0;
  // With no current control in the list, Tab starts at the first and Shift+Tab at the last.
  // Otherwise the position wraps: among three, going back from 0 gives (0 + 3 - 1) % 3 = 2, and
  // adding the size first keeps the unsigned value from going below zero.
  if (current == order.end())
    next = backward ? order.size() - 1 : 0;
  else if (backward)
    next = (static_cast<size_t>(current - order.begin()) + order.size() - 1) % order.size();
  else
    next = (static_cast<size_t>(current - order.begin()) + 1) % order.size();
  // Set for a move by keyboard and cleared again by a mouse press.
  focus_mark_ = true;
  SetFocusedWindow(order[next]);
  Invalidate();
  return true;
}

bool SHostWnd::OnFireEvent(EventArgs& /*args*/) {
  return false;
}

BOOL SHostWnd::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) {
  // FALSE passes the message on to DefaultHandling; an override that returns TRUE ends its
  // handling with its own result.
  return FALSE;
}

void SHostWnd::PaintFrame(BYTE* bits, int width, int height) {
  if (!root_)
    return;
  if (layout_dirty_ || root_->GetWindowRect().right != width ||
      root_->GetWindowRect().bottom != height) {
    // Cleared before Layout, so that a relayout requested while it runs is kept for the next
    // frame.
    layout_dirty_ = false;
    root_->Layout(RECT{0, 0, width, height});
  }
  // GDI+ draws straight into the premultiplied pixels, and so does the kit
  // itself for pictures at their own size.
  std::memset(bits, 0, static_cast<size_t>(width) * height * 4);
  Gdiplus::Bitmap frame(width, height, width * 4, PixelFormat32bppPARGB, bits);
  Gdiplus::Graphics graphics(&frame);
  graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighSpeed);
  SFrameCanvas canvas(graphics, bits, width, height, scale_);
  root_->Paint(graphics, 255);
}

// Draws a frame into a fresh 32-bit bitmap and puts it on the screen, through the layered window
// when translucent and by a plain copy otherwise. Does nothing without a window, a tree or a
// client area of at least one pixel.
void SHostWnd::Render() {
  if (!m_hWnd || !root_)
    return;
  RECT client;
  ::GetClientRect(m_hWnd, &client);
  const int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0)
    return;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ScopedGdiObject<HBITMAP> dib(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib.Get() || !bits)
    return;
  // The GDI+ objects end inside PaintFrame, so their drawing is complete before GDI reads the same
  // bits.
  PaintFrame(static_cast<BYTE*>(bits), width, height);
  ScopedMemoryDC memory(CreateCompatibleDC(nullptr));
  const HGDIOBJ previous = SelectObject(memory.Get(), dib.Get());
  if (translucent_) {
    RECT window;
    GetWindowRect(m_hWnd, &window);
    POINT source = {0, 0}, destination = {window.left, window.top};
    SIZE size = {width, height};
    // AC_SRC_ALPHA expects premultiplied pixels, which is the format PaintFrame draws in.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(m_hWnd, nullptr, &destination, &size, memory.Get(), &source, 0, &blend,
                        ULW_ALPHA);
  } else {
    const ScopedWindowDC screen = GetScopedWindowDC(m_hWnd);
    BitBlt(screen.Get().dc, 0, 0, width, height, memory.Get(), 0, 0, SRCCOPY);
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back before the scoped objects end.
  SelectObject(memory.Get(), previous);
  if (onFrameShown)
    onFrameShown();
}

void SHostWnd::UpdateHover(POINT point) {
  SWindow* hit = root_ ? root_->HitTest(point) : nullptr;
  if (pressed_)
    hit = (hit == pressed_) ? pressed_ : nullptr;  // only the pressed one hovers
  if (hit == hover_)
    return;
  if (hover_)
    hover_->OnMouseHover(false);
  // A disabled control is recorded too, though it is not told of the hover; WM_SETCURSOR checks
  // for the disabled state itself.
  hover_ = hit;
  if (hover_ && !hover_->IsDisabled(true))
    hover_->OnMouseHover(true);
}

void SHostWnd::OnMouseMessage(UINT message, POINT point) {
  if (!root_)
    return;
  switch (message) {
    case WM_MOUSEMOVE: {
      if (dragging_) {
        // Dragging works in screen coordinates because client coordinates shift with the window.
        // Pressed at x = 500 with the window at 400, a mouse now at 530 moves the window to 430.
        POINT screen = point;
        ClientToScreen(m_hWnd, &screen);
        SetWindowPos(m_hWnd, nullptr, drag_window_.left + screen.x - drag_start_.x,
                     drag_window_.top + screen.y - drag_start_.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
      }
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, m_hWnd, 0};
        // Windows reports a leave once per request, so WM_MOUSELEAVE clears the flag and the next
        // move asks again.
        tracking_leave_ = TrackMouseEvent(&track) != FALSE;
      }
      UpdateHover(point);
      if (pressed_)
        pressed_->OnMouseMove(point);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SWindow* hit = root_->HitTest(point);
      // Text and pictures let a press through to the caption beneath.
      while (hit && !hit->IsClickable() && !hit->IsCaption() && !hit->IsFocusable())
        hit = hit->GetParent();
      // A press on a disabled control stops here and leaves the focus where it was.
      if (!hit || hit->IsDisabled(true))
        return;
      if (hit->IsCaption()) {
        dragging_ = true;
        drag_start_ = point;
        ClientToScreen(m_hWnd, &drag_start_);
        GetWindowRect(m_hWnd, &drag_window_);
        // Capture keeps the moves and the release coming when the mouse runs ahead of the window.
        SetCapture(m_hWnd);
        return;
      }
      focus_mark_ = false;
      // A press on a control that takes no focus removes it from the current one. This runs before
      // the press is delivered, so the control handles the press with the focus already set.
      SetFocusedWindow(hit->IsFocusable() ? hit : nullptr);
      Invalidate();
      pressed_ = hit;
      SetCapture(m_hWnd);
      if (message == WM_LBUTTONDBLCLK)
        hit->OnLButtonDblClk(point);
      else
        hit->OnLButtonDown(point);
      return;
    }
    case WM_LBUTTONUP: {
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
        return;
      }
      SWindow* pressed = pressed_;
      // Cleared before OnLButtonUp, because a click handler may open a modal box or rebuild the
      // tree, and pressed_ must not refer to the old press by then.
      pressed_ = nullptr;
      if (GetCapture() == m_hWnd)
        ReleaseCapture();
      if (pressed) {
        SWindow* hit = root_->HitTest(point);
        // Releasing over a child of the pressed control, such as a text inside a button, still
        // counts as inside.
        bool inside = false;
        for (SWindow* w = hit; w; w = w->GetParent())
          inside = inside || w == pressed;
        pressed->OnLButtonUp(point, inside);
      }
      UpdateHover(point);
      return;
    }
    default:
      return;
  }
}

LRESULT SHostWnd::DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam) {
  // Each family answers its own messages (true, with `result`); the others,
  // and those a family only watches, go on to Windows.
  LRESULT result = 0;
  // The chain stops at the first family that returns true, and result stays 0 unless that family
  // sets it.
  if (HandleWindowMessage(message, wparam, lparam, result) ||
      HandleAccessibilityMessage(message, wparam, lparam, result) ||
      HandleMouseMessage(message, lparam, result) ||
      HandleKeyboardMessage(message, wparam, lparam) || HandleTimerMessage(message, wparam))
    return result;
  return DefWindowProcW(m_hWnd, message, wparam, lparam);
}

bool SHostWnd::HandleWindowMessage(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case kRenderMessage:
      // Cleared before drawing, so that an Invalidate made while painting posts another frame.
      render_posted_ = false;
      Render();
      return true;
    case WM_SIZE:
      // A minimised window has no client area to lay out.
      if (wparam != SIZE_MINIMIZED)
        RequestRelayout();
      return false;
    case WM_SHOWWINDOW:
      if (wparam)
        Invalidate();
      return false;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The empty pair marks the area as painted; without it Windows would keep sending WM_PAINT.
      // The drawing follows in the posted frame, and a layered window needs none because Windows
      // keeps its picture.
      BeginPaint(m_hWnd, &paint);
      EndPaint(m_hWnd, &paint);
      if (!translucent_)
        Invalidate();
      return true;
    }
    case WM_ERASEBKGND:
      // Says the background is erased, which avoids a flash before the frame covers the whole
      // client area.
      result = 1;
      return true;
    case WM_DPICHANGED:
      PlaceAtDpi(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return true;
    case WM_DESTROY:
      // The application's main window ends the message loop with 1.
      if (app_main_)
        PostQuitMessage(1);
      return false;
    default:
      return false;
  }
}

bool SHostWnd::HandleAccessibilityMessage(UINT message,
                                          WPARAM wparam,
                                          LPARAM lparam,
                                          LRESULT& result) {
  if (message == WM_GETOBJECT)
    return AnswerGetObject(*this, wparam, lparam, result);
  if (message != kAccessibleActionMessage)
    return false;
  pending_actions_.push_back(static_cast<LONG>(wparam));
  // Setting the timer again under the same id restarts the delay, so actions arriving close
  // together run in one batch, in order.
  SetTimer(m_hWnd, kAccessibleActionTimer, kAccessibleActionDelayMs, nullptr);
  return true;
}

bool SHostWnd::HandleMouseMessage(UINT message, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      // The macros keep the sign, which matters while the mouse is captured: 5 pixels left of the
      // window is -5, where LOWORD would give 65531.
      OnMouseMessage(message, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
      return true;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      // While a control is pressed its hover is left to UpdateHover, which runs on captured moves
      // and on the release.
      if (hover_ && !pressed_) {
        hover_->OnMouseHover(false);
        hover_ = nullptr;
      }
      return true;
    case WM_CAPTURECHANGED:
      dragging_ = false;
      return false;
    case WM_SETCURSOR: {
      // Borders and other parts outside the client area keep the cursors Windows gives them.
      if (LOWORD(lparam) != HTCLIENT)
        return false;
      const bool hand = hover_ && hover_->WantsHandCursor() && !hover_->IsDisabled(true);
      SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      result = TRUE;
      return true;
    }
    default:
      return false;
  }
}

bool SHostWnd::HandleKeyboardMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_KEYUP:
      if (wparam == VK_SHIFT)
        shift_down_ = false;
      else if (wparam == VK_CONTROL)
        control_down_ = false;
      return true;
    case WM_KEYDOWN:
      RouteKeyDown(wparam);
      return true;
    case WM_CHAR:
    case WM_IME_CHAR:
      if (focus_)
        focus_->OnChar(static_cast<wchar_t>(wparam));
      return true;
    case WM_IME_COMPOSITION:
      // Returning true keeps the message from DefWindowProcW, which would send the same text again
      // as WM_IME_CHAR. Without a result string or a focused control, Windows handles it.
      return (lparam & GCS_RESULTSTR) && focus_ && TypeImeResult();
    case WM_KILLFOCUS:
      // The release of a held key will go to another window, so a remembered Shift or Ctrl would
      // otherwise stay down.
      shift_down_ = control_down_ = false;
      if (focus_) {
        SWindow* old_focus = focus_;
        focus_ = nullptr;
        old_focus->OnKillFocus();
      }
      return false;
    default:
      return false;
  }
}

// Records Shift and Ctrl before anything else, so that controls asking IsKeyDown see them. Tab is
// used up here and does not reach a control's OnKeyDown.
void SHostWnd::RouteKeyDown(WPARAM key) {
  if (key == VK_SHIFT)
    shift_down_ = true;
  else if (key == VK_CONTROL)
    control_down_ = true;
  if (key == VK_TAB) {
    MoveFocus(IsKeyDown(VK_SHIFT));
    return;
  }
  if (focus_)
    focus_->OnKeyDown(static_cast<UINT>(key));
}

bool SHostWnd::TypeImeResult() {
  // Committed input-method text goes into the focused control at once.
  HIMC context = ImmGetContext(m_hWnd);
  if (!context)
    return false;
  // The first call asks for the length, which is in bytes: three characters report 6. No closing
  // null is included, so the string is sized to exactly that.
  const LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
  if (bytes > 0) {
    std::wstring text(static_cast<size_t>(bytes) / sizeof(wchar_t), L'\0');
    ImmGetCompositionStringW(context, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
    for (wchar_t c : text)
      focus_->OnChar(c);
  }
  ImmReleaseContext(m_hWnd, context);
  return true;
}

bool SHostWnd::HandleTimerMessage(UINT message, WPARAM timer) {
  if (message != WM_TIMER)
    return false;
  if (timer == kAnimationTimer) {
    // AdvanceAnimations tells whether anything is still moving; when nothing is, the timer stops
    // until StartAnimationTimer is called again.
    if (!root_ || !root_->AdvanceAnimations(GetTickCount())) {
      KillTimer(m_hWnd, kAnimationTimer);
      animation_timer_ = false;
    }
    return true;
  }
  if (timer == kAccessibleActionTimer) {
    RunPendingActions();
    return true;
  }
  if (timer != kCaretTimer)
    return false;
  if (focus_) {
    focus_->OnTimerTick();
  } else {
    // The caret timer ends itself at the first tick without a focused control, so losing the focus
    // need not stop it.
    KillTimer(m_hWnd, kCaretTimer);
    caret_timer_ = false;
  }
  return true;
}

SHostWnd* SHostWnd::FromHandle(HWND window) {
  // The stored pointer means a host only in windows that use this procedure, so any other window
  // gives null, including one whose procedure has since been replaced.
  if (!window ||
      GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&SHostWnd::WindowProc))
    return nullptr;
  return reinterpret_cast<SHostWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK SHostWnd::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* host = static_cast<SHostWnd*>(create->lpCreateParams);
    host->m_hWnd = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  }
  auto* host = reinterpret_cast<SHostWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE or after the link is cut; they have no host and get
  // the default handling.
  if (!host)
    return DefWindowProcW(window, message, wparam, lparam);
  LRESULT result = 0;
  if (host->ProcessWindowMessage(window, message, wparam, lparam, result)) {
    if (message == WM_NCDESTROY)
      host->m_hWnd = nullptr;
    return result;
  }
  result = host->DefaultHandling(message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    host->m_hWnd = nullptr;
    // Comes last, after the link and the handle are cleared; this function reads nothing from the
    // host afterwards.
    host->OnFinalMessage();
  }
  return result;
}

// Shows the box and runs its own message loop until EndDialog is called or the window goes away.
// Returns -1 when the window cannot be created and IDCANCEL when it ends without a result.
int SHostDialog::DoModal(HWND owner) {
  ended_ = false;
  result_ = IDCANCEL;
  if (!Create(owner))
    return -1;
  // Windows sends this message just to real dialogs, so it is sent by hand. It comes before
  // centring because a handler may change the size.
  SendMessageW(m_hWnd, WM_INITDIALOG, 0, 0);
  CenterWindow(owner);
  // An owner that was already disabled, for instance by an outer box, is left so and not enabled
  // at the end.
  const bool disable_owner = owner && IsWindowEnabled(owner);
  if (disable_owner)
    EnableWindow(owner, FALSE);
  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  SetForegroundWindow(m_hWnd);
  UpdateNow();
  // A screen reader reads a box that starts as a dialog: its name and texts.
  NotifyWinEvent(EVENT_SYSTEM_DIALOGSTART, m_hWnd, OBJID_WINDOW, CHILDID_SELF);
  MSG message;
  bool quit = false;
  while (!ended_ && m_hWnd) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // GetMessageW returns 0 for WM_QUIT and -1 for an error; only the first is passed on to the
      // outer loop.
      quit = got == 0;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The owner comes back before the box goes, so activation returns to it.
  if (disable_owner)
    EnableWindow(owner, TRUE);
  if (m_hWnd) {
    NotifyWinEvent(EVENT_SYSTEM_DIALOGEND, m_hWnd, OBJID_WINDOW, CHILDID_SELF);
    DestroyWindow(m_hWnd);
  }
  if (owner)
    SetActiveWindow(owner);
  // A WM_QUIT taken by this loop belongs to the outer loop.
  if (quit)
    PostQuitMessage(static_cast<int>(message.wParam));
  return result_;
}

// Only records the result and wakes the loop; DoModal destroys the window afterwards, so a handler
// can call this while the box still exists.
void SHostDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  if (m_hWnd)
    PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the loop
}

LRESULT SHostDialog::DefaultHandling(UINT message, WPARAM wparam, LPARAM lparam) {
  // Kept from DefWindowProcW, which would destroy the window at once, before DoModal has enabled
  // the owner again.
  if (message == WM_CLOSE) {
    EndDialog(IDCANCEL);
    return 0;
  }
  // Caught before the keyboard handling, so the focused control does not see Escape.
  if (message == WM_KEYDOWN && wparam == VK_ESCAPE) {
    EndDialog(IDCANCEL);
    return 0;
  }
  return SHostWnd::DefaultHandling(message, wparam, lparam);
}

}  // namespace SOUI
