#include "kit/Accessibility.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "common/ScopedCom.h"
#include "kit/SApplication.h"
#include "kit/SControls.h"
#include "kit/SEdit.h"
#include "kit/SHostWnd.h"

namespace SOUI {

// QueryInterface compares against this id, and AnswerGetObject passes the same one to
// LresultFromObject; the two have to agree.
const IID kIidAccessible = {0x618736E0,
                            0x3C3D,
                            0x11CF,
                            {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

namespace {

// oleacc and oleaut32 are loaded on the first question of a client, from the
// system folder: oleacc is not one of Windows' known DLLs, and an import
// would have it searched for beside the program (an elevated one may lie in
// the user's downloads) at every start, and loaded at every start as well.
template <class Function>
Function SystemFunction(const wchar_t* dll, const char* name) {
  // A module that is already in the process is reused. One loaded here is never freed, because the
  // callers keep the function's address in a static for the rest of the run. Null when the DLL or
  // the export is missing, so each caller has a fallback.
  HMODULE module = GetModuleHandleW(dll);
  if (!module)
    module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

LRESULT CallLresultFromObject(REFIID iid, WPARAM wparam, IUnknown* object) {
  using Function = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
  // Looked up once, at the first call; a failed lookup is remembered too and is not tried again.
  static const Function function = SystemFunction<Function>(L"oleacc.dll", "LresultFromObject");
  return function ? function(iid, wparam, object) : 0;
}

HRESULT CallAccessibleObjectFromWindow(HWND window, DWORD id, REFIID iid, void** out) {
  using Function = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
  static const Function function =
      SystemFunction<Function>(L"oleacc.dll", "AccessibleObjectFromWindow");
  return function ? function(window, id, iid, out) : E_NOTIMPL;
}

// The text is passed with its length. The BSTR belongs to whoever receives it, in the end the
// client, which frees it. Null means no memory or no oleaut32; ReturnText reports both as
// E_OUTOFMEMORY.
BSTR AllocateText(const SStringW& text) {
  using Function = BSTR(WINAPI*)(const OLECHAR*, UINT);
  static const Function function = SystemFunction<Function>(L"oleaut32.dll", "SysAllocStringLen");
  return function ? function(text.c_str(), static_cast<UINT>(text.size())) : nullptr;
}

void ClearVariant(VARIANT* variant) {
  // What VariantInit does, for the variants handed out here.
  variant->vt = VT_EMPTY;
}

// The default actions' names: the string table's, so that a translation
// follows them, else these.
SStringW ActionName(const SApplication& app, const wchar_t* string_name, const wchar_t* fallback) {
  if (app.HasString(string_name))
    return app.ResolveStringRef(SStringW(L"@string/") + string_name);
  return fallback;
}

SStringW DefaultActionOf(const SWindow& window, LONG role) {
  switch (role) {
    case ROLE_SYSTEM_PUSHBUTTON:
      return ActionName(window.GetApp(), L"acc_action_press", L"按下");
    case ROLE_SYSTEM_LINK:
      return ActionName(window.GetApp(), L"acc_action_open", L"打开");
    case ROLE_SYSTEM_CHECKBUTTON: {
      const auto* check = dynamic_cast<const SCheckBox*>(&window);
      return check && check->IsChecked()
                 ? ActionName(window.GetApp(), L"acc_action_uncheck", L"取消选中")
                 : ActionName(window.GetApp(), L"acc_action_check", L"选中");
    }
    default:
      return SStringW();
  }
}

// The single test for whether clients may know a control. Listing, id lookup, events and actions
// all go through it, so they agree with each other.
bool IsExposed(const SWindow& window) {
  const LONG role = AccessibleRole(window);
  if (role == 0)
    return false;
  // Texts without text say nothing; the other roles speak for themselves.
  if (role == ROLE_SYSTEM_STATICTEXT || role == ROLE_SYSTEM_GRAPHIC)
    return !AccessibleName(window).empty();
  return true;
}

// The exposed controls that are shown, in the order of the layout.
std::vector<SWindow*> VisibleControls(const SHostWnd& host) {
  std::vector<SWindow*> found;
  // Visits a container before its content. A hidden child ends the descent, as nothing inside it
  // is shown either. A container that is not exposed is left out but still walked, so its controls
  // appear directly in the flat list. The root is never listed: it is the client itself,
  // CHILDID_SELF.
  std::function<void(SWindow*)> walk = [&](SWindow* window) {
    for (const auto& child : window->Children()) {
      if (!child->IsVisible())
        continue;
      if (IsExposed(*child))
        found.push_back(child.get());
      walk(child.get());
    }
  };
  if (SWindow* root = host.GetRoot())
    walk(root);
  return found;
}

// Searches hidden controls too, unlike VisibleControls, so that a client can still ask for the
// state of one that has just disappeared. Whether the control is exposed is left to the caller.
SWindow* FindById(const SHostWnd& host, LONG id) {
  std::function<SWindow*(SWindow*)> walk = [&](SWindow* window) -> SWindow* {
    for (const auto& child : window->Children()) {
      if (child->GetAccessibleId() == id)
        return child.get();
      if (SWindow* found = walk(child.get()))
        return found;
    }
    return nullptr;
  };
  SWindow* root = host.GetRoot();
  return root ? walk(root) : nullptr;
}

// Where the control is drawn, in screen pixels: its rectangle moved by the
// animations of it and its containers, as SWindow::Paint moves it.
RECT ScreenRect(const SHostWnd& host, const SWindow& window) {
  // Starts with the control itself and goes up to the root, adding each offset. A left edge of 10,
  // an own offset of 5, a container's offset of 20 and a client area that begins at 100 give 135.
  RECT rect = window.GetWindowRect();
  for (const SWindow* w = &window; w; w = w->GetParent()) {
    const POINT offset = w->AnimationOffset();
    OffsetRect(&rect, offset.x, offset.y);
  }
  POINT origin = {0, 0};
  ClientToScreen(host.m_hWnd, &origin);
  OffsetRect(&rect, origin.x, origin.y);
  return rect;
}

// The common ending of the text getters. An empty text is S_FALSE with a null string, the COM way
// to say that there is nothing; S_OK promises a string that the client must free.
HRESULT ReturnText(const SStringW& text, BSTR* out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (text.empty())
    return S_FALSE;
  *out = AllocateText(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

void SetChild(VARIANT* out, LONG id) {
  ClearVariant(out);
  out->vt = VT_I4;
  out->lVal = id;
}

// The client object of one host window, with its controls as simple
// elements. It holds the window handle, never the host: a client may keep it
// after the window has gone, and every call then fails cleanly. It is its
// own child enumerator (AccessibleChildren asks for IEnumVARIANT), with the
// enumeration's position as its only state.
class HostAccessible final : public IAccessible, public IEnumVARIANT {
 public:
  // The position is only given by Clone; a new object starts enumerating at the first control.
  explicit HostAccessible(HWND window, ULONG position = 0) : window_(window), position_(position) {}

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    // The class has two interface bases, each with its own IUnknown. IUnknown must give the same
    // pointer every time, since clients compare it to tell objects apart, so it is always taken
    // from the IAccessible side.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, kIidAccessible))
      *out = static_cast<IAccessible*>(this);
    else if (IsEqualIID(iid, IID_IEnumVARIANT))
      *out = static_cast<IEnumVARIANT*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied out first: after the delete no member may be touched.
    const LONG left = --refs_;
    if (left == 0)
      delete this;
    return static_cast<ULONG>(left);
  }

  // IDispatch: no type information; clients call the vtable.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count)
      return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info)
      *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IAccessible.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    if (!parent)
      return E_POINTER;
    *parent = nullptr;
    if (!Host())
      return CO_E_OBJNOTCONNECTED;
    // The window object that the system makes for the host window.
    return CallAccessibleObjectFromWindow(window_, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                          reinterpret_cast<void**>(parent));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    if (!count)
      return E_POINTER;
    *count = 0;
    SHostWnd* host = Host();
    if (!host)
      return CO_E_OBJNOTCONNECTED;
    *count = static_cast<long>(VisibleControls(*host).size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    // Resolved only for the error code: a wrong id or a closed window must still be told apart
    // from a valid control that has no object of its own.
    const HRESULT found = Resolve(child, host, window);
    // Controls are simple elements: the client asks this object about them.
    return FAILED(found) ? found : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    // COM clients may look at the output even after a failure, so it is set to null here too.
    if (FAILED(found)) {
      if (name)
        *name = nullptr;
      return found;
    }
    if (!window) {
      SStringW title = host->GetAccessibleName();
      if (title.empty()) {
        // Without a name from the host the window's title serves, cut to 255 characters by the
        // buffer.
        wchar_t text[256] = {};
        GetWindowTextW(window_, text, 256);
        title = text;
      }
      return ReturnText(title, name);
    }
    return ReturnText(AccessibleName(*window), name);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found)) {
      if (value)
        *value = nullptr;
      return found;
    }
    // For the client itself `window` is null, and so are both casts; the call then ends in
    // DISP_E_MEMBERNOTFOUND like that of a control without a value.
    if (const auto* edit = dynamic_cast<const SEdit*>(window))
      return ReturnText(edit->GetWindowText(), value);
    if (const auto* bar = dynamic_cast<const SProgress*>(window)) {
      // The share of the range, not the raw value: from 50 to 250, a value of 100 gives 50 * 100 /
      // 200 = "25%". Multiplying first keeps the integer division from yielding 0, and an empty
      // range counts as 0%.
      const int span = bar->GetMax() - bar->GetMin();
      const int percent = span > 0 ? (bar->GetValue() - bar->GetMin()) * 100 / span : 0;
      return ReturnText(SStringW::Format(L"%d%%", percent), value);
    }
    if (value)
      *value = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    if (!role)
      return E_POINTER;
    ClearVariant(role);
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found))
      return found;
    // The type is set only once the child is known to be valid, so a failed call leaves an empty
    // variant.
    role->vt = VT_I4;
    role->lVal = window
                     ? AccessibleRole(*window)
                     : (dynamic_cast<SHostDialog*>(host) ? ROLE_SYSTEM_DIALOG : ROLE_SYSTEM_CLIENT);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    if (!state)
      return E_POINTER;
    ClearVariant(state);
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found))
      return found;
    state->vt = VT_I4;
    state->lVal = window ? ControlState(*host, *window) : WindowState();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
    if (file)
      *file = nullptr;
    if (topic)
      *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
    return NoText(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
    if (!out)
      return E_POINTER;
    ClearVariant(out);
    SHostWnd* host = Host();
    if (!host)
      return CO_E_OBJNOTCONNECTED;
    // The kit's focus is the control that Tab reached or that was pressed.
    if (SWindow* focus = host->GetFocusedWindow()) {
      // A focused control that is hidden or not exposed is not reported, since its id would be
      // refused or lead nowhere. The window itself then answers, if it has the system's focus.
      if (IsExposed(*focus) && focus->IsVisible(true)) {
        SetChild(out, focus->GetAccessibleId());
        return S_OK;
      }
    }
    if (GetFocus() == window_) {
      SetChild(out, CHILDID_SELF);
      return S_OK;
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
    if (!out)
      return E_POINTER;
    ClearVariant(out);
    return Host() ? S_FALSE : CO_E_OBJNOTCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found)) {
      if (action)
        *action = nullptr;
      return found;
    }
    return ReturnText(window ? DefaultActionOf(*window, AccessibleRole(*window)) : SStringW(),
                      action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found))
      return found;
    // Compared as a whole, not as a bit: taking the focus combined with a selection flag is
    // refused, because nothing here can be selected.
    if (flags != SELFLAG_TAKEFOCUS)
      return DISP_E_MEMBERNOTFOUND;
    if (!window) {
      SetFocus(window_);
      return S_OK;
    }
    if (!window->IsFocusable())
      return S_FALSE;
    // A control is a simple element of the host, so the focus moves inside the kit; the redraw
    // makes the change visible.
    host->SetFocusedWindow(window);
    host->Invalidate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
    if (!left || !top || !width || !height)
      return E_POINTER;
    *left = *top = *width = *height = 0;
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found))
      return found;
    RECT rect = {};
    if (window) {
      rect = ScreenRect(*host, *window);
    } else {
      ::GetClientRect(window_, &rect);
      // ScreenRect already gives screen pixels, the client rectangle does not. Passing 2 points
      // converts both corners of the RECT at once.
      MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    }
    *left = rect.left;
    *top = rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
    if (!end)
      return E_POINTER;
    ClearVariant(end);
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(start, host, window);
    if (FAILED(found))
      return found;
    // Navigation sees only the controls that are visible now, in the same order as Next and the
    // child count.
    const std::vector<SWindow*> controls = VisibleControls(*host);
    if (!window) {
      if (controls.empty() || (direction != NAVDIR_FIRSTCHILD && direction != NAVDIR_LASTCHILD))
        return S_FALSE;
      SetChild(
          end,
          (direction == NAVDIR_FIRSTCHILD ? controls.front() : controls.back())->GetAccessibleId());
      return S_OK;
    }
    // Siblings in the order of the children; the first and last child are
    // asked of the container.
    const auto at = std::find(controls.begin(), controls.end(), window);
    // Resolve also accepts a hidden control, which is not in this list and therefore has no
    // neighbours.
    if (at == controls.end())
      return S_FALSE;
    // With controls A, B and C, next from B is C and next from C is S_FALSE. The spatial
    // directions (up, down, left, right) match neither test and end in S_FALSE as well.
    if (direction == NAVDIR_NEXT && at + 1 != controls.end()) {
      SetChild(end, (*(at + 1))->GetAccessibleId());
      return S_OK;
    }
    if (direction == NAVDIR_PREVIOUS && at != controls.begin()) {
      SetChild(end, (*(at - 1))->GetAccessibleId());
      return S_OK;
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
    if (!out)
      return E_POINTER;
    ClearVariant(out);
    SHostWnd* host = Host();
    if (!host)
      return CO_E_OBJNOTCONNECTED;
    RECT client = {};
    ::GetClientRect(window_, &client);
    MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const POINT point = {x, y};
    // Outside the client area the answer is an empty variant, not CHILDID_SELF.
    if (!PtInRect(&client, point))
      return S_FALSE;
    // The topmost control drawn there: later controls are drawn over
    // earlier ones.
    const std::vector<SWindow*> controls = VisibleControls(*host);
    // Containers come before their content in the list, so walking it backwards also finds a
    // button before the panel it lies on.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
      const RECT rect = ScreenRect(*host, **it);
      if (PtInRect(&rect, point)) {
        SetChild(out, (*it)->GetAccessibleId());
        return S_OK;
      }
    }
    SetChild(out, CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    if (FAILED(found))
      return found;
    if (!window || DefaultActionOf(*window, AccessibleRole(*window)).empty())
      return DISP_E_MEMBERNOTFOUND;
    // Tested now so that the client gets an error at once; tested again when the message arrives,
    // as the control may have changed by then.
    if (!window->IsVisible(true) || window->IsDisabled(true))
      return E_FAIL;
    // Posted, so the client's call returns before the action runs and is not held up by a command
    // that opens a dialog. The id travels instead of a pointer because the control may be gone
    // when the message is handled. S_OK therefore means queued, not done.
    return PostMessageW(window_, kAccessibleActionMessage,
                        static_cast<WPARAM>(window->GetAccessibleId()), 0)
               ? S_OK
               : HRESULT_FROM_WIN32(GetLastError());
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  // IEnumVARIANT: the visible controls' child ids.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    if (fetched)
      *fetched = 0;
    if (!out)
      return E_POINTER;
    SHostWnd* host = Host();
    if (!host)
      return CO_E_OBJNOTCONNECTED;
    // The list is built anew for each call and the position is an index into it. With 5 controls
    // and position 3, a request for 4 returns 2 ids and S_FALSE and leaves the position at 5.
    const std::vector<SWindow*> controls = VisibleControls(*host);
    ULONG given = 0;
    for (; given < count && position_ < controls.size(); ++given, ++position_)
      SetChild(&out[given], controls[position_]->GetAccessibleId());
    if (fetched)
      *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    SHostWnd* host = Host();
    if (!host)
      return CO_E_OBJNOTCONNECTED;
    const size_t total = VisibleControls(*host).size();
    position_ += count;
    // Clamped to the end: with 5 controls and position 3, skipping 4 gives 7, which becomes 5 with
    // S_FALSE.
    if (position_ > total) {
      position_ = static_cast<ULONG>(total);
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy starts with the reference count 1, which is the caller's, so no AddRef is needed.
  // Afterwards the two positions move independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (!out)
      return E_POINTER;
    *out = new HostAccessible(window_, position_);
    return S_OK;
  }

 private:
  // Private, so that the object can end only through Release and cannot be placed on the stack.
  ~HostAccessible() = default;

  // Asked on every call and never cached: this is what lets the object outlive its window. Null
  // once the window is gone, which the callers turn into CO_E_OBJNOTCONNECTED.
  SHostWnd* Host() const { return IsWindow(window_) ? SHostWnd::FromHandle(window_) : nullptr; }

  // The host and the control a child id names (no control: the client
  // itself). Ids of controls that are hidden still name them: their state
  // says so.
  HRESULT Resolve(const VARIANT& child, SHostWnd*& host, SWindow*& window) const {
    // Callers must look at the result before `window`: S_OK with null means the client itself, and
    // a control that is found but not exposed leaves the pointer set although the call fails.
    host = Host();
    window = nullptr;
    if (!host)
      return CO_E_OBJNOTCONNECTED;
    if (child.vt != VT_I4)
      return E_INVALIDARG;
    if (child.lVal == CHILDID_SELF)
      return S_OK;
    window = FindById(*host, child.lVal);
    return window && IsExposed(*window) ? S_OK : E_INVALIDARG;
  }

  // For the properties that no control has: the child id is still checked, then the answer is
  // S_FALSE with a null string.
  HRESULT NoText(const VARIANT& child, BSTR* text) const {
    if (!text)
      return E_POINTER;
    *text = nullptr;
    SHostWnd* host = nullptr;
    SWindow* window = nullptr;
    const HRESULT found = Resolve(child, host, window);
    return FAILED(found) ? found : S_FALSE;
  }

  // The host window's state comes from the system, that of a control from the kit.
  LONG WindowState() const {
    LONG state = STATE_SYSTEM_FOCUSABLE;
    if (GetFocus() == window_)
      state |= STATE_SYSTEM_FOCUSED;
    if (!IsWindowVisible(window_))
      state |= STATE_SYSTEM_INVISIBLE;
    if (!IsWindowEnabled(window_))
      state |= STATE_SYSTEM_UNAVAILABLE;
    return state;
  }

  // The flags are independent and may be combined: a disabled, checked box reports both
  // unavailable and checked. The focus is the kit's own, so it is reported even while the window
  // is not the active one.
  static LONG ControlState(const SHostWnd& host, const SWindow& window) {
    LONG state = 0;
    const LONG role = AccessibleRole(window);
    if (!window.IsVisible(true))
      state |= STATE_SYSTEM_INVISIBLE;
    if (window.IsDisabled(true))
      state |= STATE_SYSTEM_UNAVAILABLE;
    if (window.IsFocusable())
      state |= STATE_SYSTEM_FOCUSABLE;
    if (host.GetFocusedWindow() == &window)
      state |= STATE_SYSTEM_FOCUSED;
    if (const auto* check = dynamic_cast<const SCheckBox*>(&window); check && check->IsChecked())
      state |= STATE_SYSTEM_CHECKED;
    if (window.GetState() & WndState_Hover)
      state |= STATE_SYSTEM_HOTTRACKED;
    if (window.GetState() & WndState_PushDown)
      state |= STATE_SYSTEM_PRESSED;
    if (role == ROLE_SYSTEM_LINK)
      state |= STATE_SYSTEM_LINKED;
    if (role == ROLE_SYSTEM_STATICTEXT || role == ROLE_SYSTEM_PROGRESSBAR ||
        role == ROLE_SYSTEM_GRAPHIC)
      state |= STATE_SYSTEM_READONLY;
    return state;
  }

  // Starts at 1 for the creator, who must give this reference up with Release.
  LONG refs_ = 1;
  HWND window_;
  ULONG position_;
};

}  // namespace

// The layout's role attribute wins over the class; a word that is not in the table is ignored and
// the class decides. 0 means not exposed, which a layout can ask for with "none". The class tests
// run in order and the first match counts: dynamic_cast also accepts derived classes, so a class
// must be tested before its base.
LONG AccessibleRole(const SWindow& window) {
  const SStringW& named = window.GetAccessibleRoleAttribute();
  if (!named.empty()) {
    static const struct {
      const wchar_t* name;
      LONG role;
    } kRoles[] = {{L"button", ROLE_SYSTEM_PUSHBUTTON}, {L"check", ROLE_SYSTEM_CHECKBUTTON},
                  {L"link", ROLE_SYSTEM_LINK},         {L"text", ROLE_SYSTEM_STATICTEXT},
                  {L"graphic", ROLE_SYSTEM_GRAPHIC},   {L"none", 0}};
    for (const auto& entry : kRoles)
      if (named == entry.name)
        return entry.role;
  }
  if (dynamic_cast<const SCheckBox*>(&window))
    return ROLE_SYSTEM_CHECKBUTTON;
  if (dynamic_cast<const SButton*>(&window))
    return ROLE_SYSTEM_PUSHBUTTON;
  if (dynamic_cast<const SEdit*>(&window))
    return ROLE_SYSTEM_TEXT;
  if (dynamic_cast<const SProgress*>(&window))
    return ROLE_SYSTEM_PROGRESSBAR;
  // A picture speaks only when its layout names it.
  if (dynamic_cast<const SImageWnd*>(&window))
    return window.GetAccessibleNameAttribute().empty() ? 0 : ROLE_SYSTEM_GRAPHIC;
  // These only arrange or move the window, so they are left out; the controls inside them are
  // still found, as the walks go through unexposed windows.
  if (window.IsCaption() || dynamic_cast<const STabCtrl*>(&window) ||
      dynamic_cast<const STabPage*>(&window))
    return 0;
  // Plain windows and texts: a focusable one with the hand cursor is a
  // link, one with text a static text.
  if (window.IsFocusable() && window.WantsHandCursor())
    return ROLE_SYSTEM_LINK;
  // Also reached by plain containers. They have no text, and IsExposed drops a static text with an
  // empty name.
  return ROLE_SYSTEM_STATICTEXT;
}

SStringW AccessibleName(const SWindow& window) {
  SStringW name = window.GetAccessibleNameAttribute();
  if (name.empty())
    name = window.GetWindowText();
  // The pair goes first: "A\r\nB" becomes "A B", while replacing "\n" first would leave the "\r"
  // in the name.
  name.Replace(L"\r\n", L" ");
  name.Replace(L"\n", L" ");
  return name;
}

bool AnswerGetObject(SHostWnd& host, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  // The object id is a signed 32-bit number. Cutting lparam to LONG makes the comparison hold
  // whether a 64-bit sender extended it with zeros or with the sign. False leaves the message to
  // the caller's default handling.
  if (static_cast<LONG>(lparam) != OBJID_CLIENT || !host.m_hWnd)
    return false;
  // LresultFromObject keeps a reference of its own, so the object lives on for the client after
  // this function. Without oleacc the result is 0, which tells the client that there is no object.
  zmbr::ScopedComPtr<IAccessible> object(new HostAccessible(host.m_hWnd));
  result = CallLresultFromObject(kIidAccessible, wparam, object.Get());
  return true;
}

// The receiving end of the message that accDoDefaultAction posts. Time has passed since then, so
// the control is looked up by id again and each condition is tested anew; if one no longer holds,
// nothing happens.
void DoAccessibleDefaultAction(SHostWnd& host, LONG child_id) {
  SWindow* window = FindById(host, child_id);
  if (!window || !IsExposed(*window) || !window->IsVisible(true) || window->IsDisabled(true))
    return;
  // The box is switched before FireCommand, so that the command's handler already sees the new
  // state.
  if (auto* check = dynamic_cast<SCheckBox*>(window))
    check->SetCheck(!check->IsChecked());
  else if (DefaultActionOf(*window, AccessibleRole(*window)).empty())
    return;
  window->FireCommand();
}

// Events of unexposed controls are dropped: a client that asked back with such an id would be
// refused by Resolve.
void NotifyAccessibleEvent(const SWindow& window, DWORD event) {
  SHostWnd* host = window.GetHost();
  if (!host || !host->m_hWnd || !IsExposed(window))
    return;
  NotifyWinEvent(event, host->m_hWnd, OBJID_CLIENT, window.GetAccessibleId());
}

void NotifyVisibilityChanged(const SWindow& window) {
  SHostWnd* host = window.GetHost();
  if (!host || !host->m_hWnd)
    return;
  // Reads the state as it is now, so this must be called after the visibility was changed.
  const DWORD event = window.IsVisible(true) ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE;
  std::function<void(const SWindow&)> walk = [&](const SWindow& w) {
    if (IsExposed(w))
      NotifyWinEvent(event, host->m_hWnd, OBJID_CLIENT, w.GetAccessibleId());
    // Children that are hidden on their own are passed over with all they contain: they were not
    // visible before and are not after, so nothing has changed for them.
    for (const auto& child : w.Children())
      if (child->IsVisible())
        walk(*child);
  };
  walk(window);
  // The client's list of children has changed as well; this event tells clients to read it again
  // instead of keeping old positions.
  NotifyWinEvent(EVENT_OBJECT_REORDER, host->m_hWnd, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace SOUI
