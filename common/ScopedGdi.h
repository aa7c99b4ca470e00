// Owners for GDI objects and device contexts.
#pragma once

#include <windows.h>

#include "common/ScopedOwner.h"

namespace zmbr {

// A GDI object (bitmap, font, brush, …) deleted with DeleteObject.
template <typename T>
using ScopedGdiObject = ScopedOwner<OwnerTraits<T, DeleteObject>>;

// A memory device context of CreateCompatibleDC, deleted with DeleteDC.
using ScopedMemoryDC = ScopedOwner<OwnerTraits<HDC, DeleteDC>>;

// A window's (or, for a null window, the screen's) device context of GetDC,
// released with ReleaseDC for the same window.
struct WindowDC {
  HWND window = nullptr;
  HDC dc = nullptr;
  bool operator!=(const WindowDC& other) const { return window != other.window || dc != other.dc; }
};
struct WindowDCTraits {
  using Type = WindowDC;
  static constexpr WindowDC InvalidValue() { return {}; }
  static bool IsValid(const WindowDC& value) { return value.dc != nullptr; }
  static void Close(const WindowDC& value) { ReleaseDC(value.window, value.dc); }
};
using ScopedWindowDC = ScopedOwner<WindowDCTraits>;

inline ScopedWindowDC GetScopedWindowDC(HWND window) {
  return ScopedWindowDC(WindowDC{window, GetDC(window)});
}

}  // namespace zmbr
