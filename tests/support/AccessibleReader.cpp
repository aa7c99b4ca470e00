/*
 * Reads a window through IAccessible and turns the COM answers into plain values that tests can
 * compare. A client is obtained from a window handle, after which each query builds a child id,
 * calls the object and frees whatever came back. Children and the lookup by name both go through
 * Item, so a property that cannot be read simply keeps its default. The recorder at the end is
 * separate: it hooks WinEvents of one process and collects them in a list, reached through a
 * static pointer, so one recorder can be active at a time and its thread must pump messages.
 */
#include "tests/support/AccessibleReader.h"

#include <oleauto.h>

namespace zmbr::test {

const IID kAccessibleIid = {0x618736E0,
                            0x3C3D,
                            0x11CF,
                            {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

namespace {

using ScopedBstr = ScopedOwner<OwnerTraits<BSTR, SysFreeString>>;

// A VT_I4 variant owns no memory, so callers pass it on without ever clearing it.
VARIANT ChildId(LONG id) {
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = id;
  return child;
}

// A text property, empty when there is none.
template <class Getter>
std::wstring Text(Getter getter) {
  // The getter hands over ownership of the string, so it is freed here after copying. Success with
  // a null string also counts as no text. Taking SysStringLen keeps embedded null characters.
  BSTR text = nullptr;
  if (FAILED(getter(&text)) || !text)
    return {};
  ScopedBstr owner(text);
  return std::wstring(text, SysStringLen(text));
}

// Needs an initialised variant, which it clears in every case, releasing an object that came back
// instead of an id. Only S_OK counts, because S_FALSE is a success code that means there is no
// answer.
std::optional<LONG> IdOf(HRESULT result, VARIANT& answer) {
  std::optional<LONG> id;
  if (result == S_OK && answer.vt == VT_I4)
    id = answer.lVal;
  VariantClear(&answer);
  return id;
}

}  // namespace

std::optional<AccessibleClient> AccessibleClient::FromWindow(HWND window, HRESULT* result) {
  IAccessible* object = nullptr;
  // OBJID_CLIENT is a negative LONG constant, hence the cast to the DWORD that the call takes.
  const HRESULT got = AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                                 kAccessibleIid, reinterpret_cast<void**>(&object));
  // Stored before the failure check, so the caller sees the code on both outcomes.
  if (result)
    *result = got;
  if (FAILED(got) || !object)
    return std::nullopt;
  return AccessibleClient(object);
}

// Asks for each property separately, so one unsupported property does not spoil the others: a
// failed role or state stays 0, a failed text stays empty.
AccessibleItem AccessibleClient::Item(LONG id) const {
  AccessibleItem item;
  item.id = id;
  IAccessible* object = object_.Get();
  const VARIANT child = ChildId(id);
  item.name = Text([&](BSTR* out) { return object->get_accName(child, out); });
  item.value = Text([&](BSTR* out) { return object->get_accValue(child, out); });
  item.action = Text([&](BSTR* out) { return object->get_accDefaultAction(child, out); });
  VARIANT answer;
  VariantInit(&answer);
  if (SUCCEEDED(object->get_accRole(child, &answer)) && answer.vt == VT_I4)
    item.role = answer.lVal;
  // Cleared between the two calls because the same variant receives the next answer.
  VariantClear(&answer);
  if (SUCCEEDED(object->get_accState(child, &answer)) && answer.vt == VT_I4)
    item.state = answer.lVal;
  VariantClear(&answer);
  long left = 0, top = 0, width = 0, height = 0;
  // accLocation gives a size while RECT wants edges: left 100 with width 50 makes right 150.
  if (SUCCEEDED(object->accLocation(&left, &top, &width, &height, child)))
    item.location = {left, top, left + width, top + height};
  return item;
}

AccessibleItem AccessibleClient::Self() const {
  return Item(CHILDID_SELF);
}

std::vector<AccessibleItem> AccessibleClient::Children() const {
  long count = 0;
  if (FAILED(object_->get_accChildCount(&count)) || count <= 0)
    return {};
  // Value-initialised variants are VT_EMPTY, so the array is valid input and can be cleared
  // safely.
  std::vector<VARIANT> children(static_cast<size_t>(count));
  LONG obtained = 0;
  if (FAILED(AccessibleChildren(object_.Get(), 0, count, children.data(), &obtained)))
    return {};
  std::vector<AccessibleItem> items;
  // Fewer children may be obtained than were counted; only the obtained ones are read. A child
  // that is not a plain id still adds a default item, so positions in the result match the order
  // of the children.
  for (LONG i = 0; i < obtained; ++i) {
    VARIANT& child = children[static_cast<size_t>(i)];
    // Simple elements come as child ids; a full object would come as an
    // IDispatch, which the kit does not hand out.
    if (child.vt == VT_I4)
      items.push_back(Item(child.lVal));
    else
      items.push_back(AccessibleItem{});
    VariantClear(&child);
  }
  return items;
}

// Exact comparison, and the first match wins. Every call reads all children anew, so the item
// shows the state at that moment.
std::optional<AccessibleItem> AccessibleClient::Child(const std::wstring& name) const {
  for (const AccessibleItem& item : Children())
    if (item.name == name)
      return item;
  return std::nullopt;
}

HRESULT AccessibleClient::DoDefaultAction(LONG id) const {
  return object_->accDoDefaultAction(ChildId(id));
}

HRESULT AccessibleClient::Select(LONG id, long flags) const {
  return object_->accSelect(flags, ChildId(id));
}

std::optional<LONG> AccessibleClient::Focus() const {
  VARIANT answer;
  VariantInit(&answer);
  // The variant is passed by reference, so IdOf reads it after the call has filled it, whatever
  // the order of evaluation of the arguments.
  return IdOf(object_->get_accFocus(&answer), answer);
}

// Takes screen pixels, not client ones. An answer of 0 is CHILDID_SELF, the object itself, and
// differs from an empty result.
std::optional<LONG> AccessibleClient::HitTest(POINT screen) const {
  VARIANT answer;
  VariantInit(&answer);
  return IdOf(object_->accHitTest(screen.x, screen.y, &answer), answer);
}

std::optional<LONG> AccessibleClient::Navigate(LONG from, long direction) const {
  VARIANT answer;
  VariantInit(&answer);
  return IdOf(object_->accNavigate(direction, ChildId(from), &answer), answer);
}

std::string RoleName(LONG role) {
  switch (role) {
    case ROLE_SYSTEM_PUSHBUTTON:
      return "push button";
    case ROLE_SYSTEM_CHECKBUTTON:
      return "check button";
    case ROLE_SYSTEM_LINK:
      return "link";
    case ROLE_SYSTEM_STATICTEXT:
      return "static text";
    case ROLE_SYSTEM_TEXT:
      return "editable text";
    case ROLE_SYSTEM_PROGRESSBAR:
      return "progress bar";
    case ROLE_SYSTEM_GRAPHIC:
      return "graphic";
    case ROLE_SYSTEM_CLIENT:
      return "client";
    case ROLE_SYSTEM_DIALOG:
      return "dialog";
    default:
      return "role " + std::to_string(role);
  }
}

// The hook callback has no parameter for user data, so it finds its recorder here.
WinEventRecorder* WinEventRecorder::current_ = nullptr;

WinEventRecorder::WinEventRecorder(DWORD process_id) {
  current_ = this;
  hook_.Reset(SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, &WinEventRecorder::OnEvent, process_id,
                              0, WINEVENT_OUTOFCONTEXT));
}

WinEventRecorder::~WinEventRecorder() {
  // Unhooks before the pointer is cleared and before the event list is destroyed.
  hook_.Reset();
  current_ = nullptr;
}

void CALLBACK WinEventRecorder::OnEvent(HWINEVENTHOOK,
                                        DWORD event,
                                        HWND window,
                                        LONG object,
                                        LONG child,
                                        DWORD,
                                        DWORD) {
  if (current_)
    current_->events.push_back({event, window, object, child});
}

// Counts only events about the client object, so the same child id reported for another part of
// the window, such as a scroll bar, is left out.
size_t WinEventRecorder::Count(DWORD event, HWND window, LONG child) const {
  size_t count = 0;
  for (const Event& e : events)
    if (e.event == event && e.window == window && e.child == child && e.object == OBJID_CLIENT)
      ++count;
  return count;
}

}  // namespace zmbr::test
