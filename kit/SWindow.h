// The windowless control base: a node of a host window's control tree with a
// position, a skin, a text, states and events. Controls derive from it.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <pugixml.hpp>

#include "kit/SLayout.h"
#include "kit/SObject.h"
#include "kit/SRender.h"
#include "kit/SSkin.h"

namespace SOUI {

class SApplication;
class SHostWnd;
class SAnimation;

class SWindow {
 public:
  // `app` makes the window's children and resolves its layout's references;
  // it outlives the window.
  explicit SWindow(SApplication& app);
  virtual ~SWindow();
  SWindow(const SWindow&) = delete;
  SWindow& operator=(const SWindow&) = delete;

  static const wchar_t* GetClassName() { return L"window"; }
  virtual const wchar_t* GetObjectClass() const { return GetClassName(); }
  // Class names this one is, its bases included ("checkex" is a "check").
  virtual bool IsClass(const wchar_t* name) const;

  // Attributes by name, as layouts give them; also usable at run time
  // ("colorText", "pos", "iconIndex", "display", ...). False when unknown or
  // not valid.
  virtual bool SetAttribute(const SStringW& name, const SStringW& value, bool loading = false);
  // Builds the children of a layout element.
  void CreateChildren(pugi::xml_node node);
  void InitFromXml(pugi::xml_node node);
  // Called once the element and its children are built.
  virtual void OnInitFinished() {}

  SApplication& GetApp() const { return app_; }

  // Tree.
  SWindow* GetParent() const { return parent_; }
  SHostWnd* GetHost() const { return host_; }
  void SetHost(SHostWnd* host);
  SWindow* InsertChild(std::unique_ptr<SWindow> child);
  const std::vector<std::unique_ptr<SWindow>>& Children() const { return children_; }
  SWindow* FindChildByName(const SStringW& name, bool deep = true) const;
  SWindow* FindChildByID(int id, bool deep = true) const;
  template <class T>
  T* FindChildByName2(const SStringW& name) const {
    return dynamic_cast<T*>(FindChildByName(name));
  }

  // Identity and data.
  const SStringW& GetName() const { return name_; }
  int GetID() const { return id_; }
  void SetID(int id) { id_ = id; }
  ULONG_PTR GetUserData() const { return user_data_; }
  // Accessibility: the child id a client knows the control by (never
  // reused by the application), and the layout's `accName` / `accRole`.
  LONG GetAccessibleId() const { return accessible_id_; }
  const SStringW& GetAccessibleNameAttribute() const { return accessible_name_; }
  const SStringW& GetAccessibleRoleAttribute() const { return accessible_role_; }
  void SetUserData(ULONG_PTR data) { user_data_ = data; }

  // Text.
  virtual SStringW GetWindowText() const { return text_; }
  virtual void SetWindowText(const SStringW& text);

  // Visibility and enable state (own, or including the parents').
  void SetVisible(bool visible, bool update = true);
  bool IsVisible(bool check_parent = false) const;
  void EnableWindow(bool enable, bool update = true);
  bool IsDisabled(bool check_parent = false) const;
  // Hidden windows with `display` 0 take no room: "[" skips them.
  bool TakesPart() const { return visible_ || display_; }
  bool IsFocusable() const { return focusable_ && !IsDisabled(true) && IsVisible(true); }
  // Place in the host's Tab order (`tabIndex`, from 1); 0: not reached by Tab.
  int GetTabIndex() const { return tab_index_; }
  bool IsMsgTransparent() const { return msg_transparent_; }
  bool WantsHandCursor() const { return hand_cursor_; }
  DWORD GetState() const { return state_; }
  virtual void ModifyState(DWORD add, DWORD remove);

  // Geometry, in pixels of the host's client area.
  const RECT& GetWindowRect() const { return rect_; }
  virtual RECT GetClientRect() const;
  // Content size (text, picture) in pixels, for "@-1" and two-item positions.
  virtual SIZE GetDesiredSize(int width_limit);
  void Layout(const RECT& parent_client);
  void LayoutChildren();
  void RequestRelayout();
  void Invalidate();
  // The topmost child under `point` (or this window).
  SWindow* HitTest(POINT point);
  POINT AnimationOffset() const { return {ani_dx_, ani_dy_}; }

  // Drawing.
  void Paint(Gdiplus::Graphics& graphics, BYTE parent_alpha);
  virtual void OnPaint(Gdiplus::Graphics& graphics, BYTE alpha);
  void DrawText(Gdiplus::Graphics& graphics,
                const SStringW& text,
                const RECT& rect,
                BYTE alpha,
                Gdiplus::Color color);
  // Grows a one-line text's layout `layout` so that its line always fits,
  // keeping the edge or centre that `valign` aligns it to.
  static void MakeRoomForOneLine(Gdiplus::RectF& layout, Gdiplus::Font* font, int valign);
  // The keyboard-focus frame the host asks for after Tab.
  void DrawFocusMark(Gdiplus::Graphics& graphics, BYTE alpha);
  Gdiplus::Font* GetFont() const;
  Gdiplus::Color GetTextColor() const;
  ISkinObj* GetSkin() const { return skin_.Get(); }

  // Input, called by the host.
  virtual void OnMouseHover(bool hover);
  virtual void OnLButtonDown(POINT point);
  virtual void OnLButtonUp(POINT point, bool inside);
  virtual void OnLButtonDblClk(POINT point) { OnLButtonDown(point); }
  virtual void OnMouseMove(POINT point) { (void)point; }
  // Space acts on a focused clickable window as a click does.
  virtual void OnKeyDown(UINT key);
  virtual void OnChar(wchar_t ch) { (void)ch; }
  virtual void OnSetFocus() {}
  virtual void OnKillFocus() {}
  virtual void OnTimerTick() {}
  // Caption windows drag the host.
  virtual bool IsCaption() const { return false; }
  // Windows that act on a click (buttons, links); others let it reach the
  // caption beneath so it can drag.
  virtual bool IsClickable() const { return true; }

  // Events: the window's subscribers first, then the host's handler.
  using EventHandler = std::function<bool(EventArgs*)>;
  void SubscribeEvent(int event_id, EventHandler handler);
  bool FireEvent(EventArgs& args);
  void FireCommand();

  // Animations started on this window.
  void StartAnimation(SAnimation* animation);
  void SetAnimationState(float alpha, int dx, int dy);
  bool AdvanceAnimations(DWORD now);

 protected:
  int Scale() const;
  int Px(float value) const;

  SApplication& app_;
  SWindow* parent_ = nullptr;
  SHostWnd* host_ = nullptr;
  std::vector<std::unique_ptr<SWindow>> children_;
  std::multimap<int, EventHandler> handlers_;

  SStringW name_;
  int id_ = 0;
  ULONG_PTR user_data_ = 0;
  LONG accessible_id_ = 0;
  SStringW accessible_name_;
  SStringW accessible_role_;
  SStringW text_;
  SLayoutPos pos_;
  int width_ = -1, height_ = -1;  // declared size in layout units
  RECT rect_ = {0, 0, 0, 0};
  RECT padding_ = {0, 0, 0, 0};
  int max_width_ = -1;
  bool multi_lines_ = false;
  int align_ = 0;   // 0 left, 1 centre, 2 right
  int valign_ = 0;  // 0 top, 1 middle, 2 bottom

  bool visible_ = true;
  bool enabled_ = true;
  bool display_ = true;
  bool focusable_ = false;
  int tab_index_ = 0;
  bool msg_transparent_ = false;
  bool hand_cursor_ = false;
  DWORD state_ = WndState_Normal;
  BYTE alpha_ = 255;

  SAutoRefPtr<ISkinObj> skin_;
  SFontSpec font_;
  Gdiplus::ARGB text_colors_[4] = {0xFF000000, 0, 0, 0};  // normal, hover, pushed, disabled
  Gdiplus::ARGB bkgnd_color_ = 0;

  float ani_alpha_ = 1.0f;
  int ani_dx_ = 0, ani_dy_ = 0;
  std::vector<SAutoRefPtr<SAnimation>> animations_;

  friend class SHostWnd;

 private:
  // What one group of SetAttribute's names made of a name and its value.
  enum class AttributeUse { kUnknown, kSet, kBadValue };
  // The groups: identity (name, id, data), layout, look (skin, colours,
  // alpha), text, state and accessibility.
  [[nodiscard]] AttributeUse SetIdentityAttribute(const SStringW& name,
                                                  const SStringW& value,
                                                  bool loading);
  [[nodiscard]] AttributeUse SetLayoutAttribute(const SStringW& name,
                                                const SStringW& value,
                                                bool loading);
  [[nodiscard]] AttributeUse SetLookAttribute(const SStringW& name,
                                              const SStringW& value,
                                              bool loading);
  [[nodiscard]] AttributeUse SetTextAttribute(const SStringW& name,
                                              const SStringW& value,
                                              bool loading);
  [[nodiscard]] AttributeUse SetStateAttribute(const SStringW& name,
                                               const SStringW& value,
                                               bool loading);
  [[nodiscard]] AttributeUse SetAccessibilityAttribute(const SStringW& name,
                                                       const SStringW& value,
                                                       bool loading);
  // A layout's attributes are all set before the first layout.
  void RelayoutUnlessLoading(bool loading);
};

}  // namespace SOUI
