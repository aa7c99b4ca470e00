// What a screen reader does with a window, through the system's own client
// side of Active Accessibility (oleacc): the window's client object, its
// children and their properties, default actions, and a WinEvent listener.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <optional>
#include <string>
#include <vector>

#include "common/ScopedCom.h"
#include "common/ScopedOwner.h"

namespace zmbr::test {

// IAccessible's identifier, written out: mingw-w64's oleacc import library
// resolves IID_IAccessible to an import thunk, not the GUID.
extern const IID kAccessibleIid;

// One child of a client object, as the reader asked for it.
struct AccessibleItem {
  LONG id = 0;
  LONG role = 0;
  LONG state = 0;
  std::wstring name, value, action;
  RECT location = {};  // screen pixels
  bool Has(LONG flag) const { return (state & flag) != 0; }
};

// The client object of a window (OBJID_CLIENT), as AccessibleObjectFromWindow
// gives it: across processes a proxy, in the window's own thread the object.
class AccessibleClient {
 public:
  // Empty when the window gives no object; `result` tells why.
  static std::optional<AccessibleClient> FromWindow(HWND window, HRESULT* result = nullptr);

  // The object itself (CHILDID_SELF).
  AccessibleItem Self() const;
  // The children, through AccessibleChildren, each with its properties.
  std::vector<AccessibleItem> Children() const;
  std::optional<AccessibleItem> Child(const std::wstring& name) const;
  AccessibleItem Item(LONG id) const;
  HRESULT DoDefaultAction(LONG id) const;
  HRESULT Select(LONG id, long flags) const;
  // VT_I4 answers of accFocus / accHitTest / accNavigate; empty otherwise.
  std::optional<LONG> Focus() const;
  std::optional<LONG> HitTest(POINT screen) const;
  std::optional<LONG> Navigate(LONG from, long direction) const;
  IAccessible* Get() const { return object_.Get(); }

 private:
  explicit AccessibleClient(IAccessible* object) : object_(object) {}
  ScopedComPtr<IAccessible> object_;
};

// Role names for messages.
std::string RoleName(LONG role);

// A WinEvent listener (out of context, as screen readers listen), for the
// events of one process. Events arrive through this thread's messages.
class WinEventRecorder {
 public:
  struct Event {
    DWORD event;
    HWND window;
    LONG object, child;
  };
  explicit WinEventRecorder(DWORD process_id);
  ~WinEventRecorder();
  WinEventRecorder(const WinEventRecorder&) = delete;
  WinEventRecorder& operator=(const WinEventRecorder&) = delete;

  bool ok() const { return hook_.IsValid(); }
  std::vector<Event> events;
  // The events of `event` about child `child` of `window` seen so far.
  size_t Count(DWORD event, HWND window, LONG child) const;

 private:
  static void CALLBACK OnEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);
  static WinEventRecorder* current_;
  ScopedOwner<OwnerTraits<HWINEVENTHOOK, UnhookWinEvent>> hook_;
};

}  // namespace zmbr::test
