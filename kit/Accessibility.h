// Active Accessibility for the kit's host windows. Controls of a self-drawn
// window have no window handles, so assistive technology (Narrator, NVDA)
// learns about them only through the host's answer to WM_GETOBJECT: an
// IAccessible whose children are the host's visible controls, each a simple
// element with a stable child id. Nothing is built until a client asks; the
// events below are one NotifyWinEvent call each, which costs nothing while no
// client listens.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include "kit/SObject.h"

namespace SOUI {

class SHostWnd;
class SWindow;

// The interface identifier written out: the import library of mingw-w64's
// oleacc resolves IID_IAccessible to an import thunk, not the GUID.
extern const IID kIidAccessible;

// Posted to the host by accDoDefaultAction, so that what a click does (a
// modal message box, a page change) happens in the host's own message loop
// and never inside a client's call. wParam: the control's child id.
constexpr UINT kAccessibleActionMessage = WM_APP + 0x3A2;

// The role a control is exposed with (ROLE_SYSTEM_*), 0 when it is not
// exposed: containers, captions, and pictures that carry no meaning.
LONG AccessibleRole(const SWindow& window);
// The control's name: its layout's `accName`, else its text.
SStringW AccessibleName(const SWindow& window);

// WM_GETOBJECT: for OBJID_CLIENT, the host's IAccessible through
// LresultFromObject. False for the other objects (DefWindowProc answers).
bool AnswerGetObject(SHostWnd& host, WPARAM wparam, LPARAM lparam, LRESULT& result);
// kAccessibleActionMessage: does what a click on the control does.
void DoAccessibleDefaultAction(SHostWnd& host, LONG child_id);

// WinEvents about one control (EVENT_OBJECT_FOCUS, _STATECHANGE,
// _VALUECHANGE); nothing for controls that are not exposed.
void NotifyAccessibleEvent(const SWindow& window, DWORD event);
// A control or a container was shown or hidden: EVENT_OBJECT_SHOW/HIDE for
// each exposed control it holds, then EVENT_OBJECT_REORDER for the client.
void NotifyVisibilityChanged(const SWindow& window);

}  // namespace SOUI
