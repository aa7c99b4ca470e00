// DPI scaling of a host: the scale percent of a window, its bucket
// (100, 125, 150, 200, 250, 300) and the WM_DPICHANGED handling.
#pragma once

#include <windows.h>

namespace SOUI {

// The largest bucket not above `scale` (100 for anything below 125).
int NormalizeDpiScale(int scale);

// DPI x 100 / 96 of the window: GetDpiForWindow where the system has it,
// else the effective DPI of the nearest monitor, else the screen's
// LOGPIXELSX; 100 when every way fails. Not yet bucketed.
int GetWindowScale(HWND window);

// The largest bucket not above `scale` at which a window of `size_at_100`
// (its size at 100 %) fits `work_area`; 100 when none does.
int FittingScale(int scale, SIZE size_at_100, const RECT& work_area);

// Where a window of `size` goes when Windows suggests `suggested` for it at a
// new scale: centred on the suggested rectangle (the fitting scale may make
// it smaller than suggested), then moved as little as needed to lie within
// `work_area`; at its top-left corner when it is larger than the area.
RECT PlaceWithin(const RECT& suggested, SIZE size, const RECT& work_area);

// Mix-in for a host `T` (with m_hWnd, GetScale, SetScale).
template <class T>
class SDpiHandler {
 protected:
  // Moves the window to `rect` at `scale` (bucketed) when the scale changes.
  void HandleScaleChange(int scale, const RECT& rect) {
    T* host = static_cast<T*>(this);
    scale = NormalizeDpiScale(scale);
    if (scale == host->GetScale())
      return;
    host->SetScale(scale);
    SetWindowPos(host->m_hWnd, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // WM_DPICHANGED: true when handled.
  bool ProcessDpiMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_DPICHANGED)
      return false;
    HandleScaleChange(HIWORD(wparam) * 100 / 96, *reinterpret_cast<const RECT*>(lparam));
    return true;
  }
};

}  // namespace SOUI
