/*
 * Turns DPI values into scale percentages and window rectangles. GetWindowScale asks Windows for a
 * raw percentage, NormalizeDpiScale and FittingScale bring a percentage down to a bucket, and
 * PlaceWithin positions a window of the size that results. The two bucket tables are separate
 * copies and have to stay equal and in falling order.
 */
#include "kit/SDpiHandler.h"

#include "common/LibrarySearch.h"

namespace SOUI {

int NormalizeDpiScale(int scale) {
  static const int kBuckets[] = {300, 250, 200, 150, 125};
  // Falling order makes the first hit the largest bucket: 168 DPI is 175 percent, which fails 300,
  // 250 and 200 and returns 150.
  for (int bucket : kBuckets)
    if (scale >= bucket)
      return bucket;
  return 100;
}

int FittingScale(int scale, SIZE size_at_100, const RECT& work_area) {
  static const int kBuckets[] = {300, 250, 200, 150, 125};
  const LONG width = work_area.right - work_area.left, height = work_area.bottom - work_area.top;
  // An 800 x 600 window at scale 200 on a 1366 x 728 area fails at 200 and 150, then at 125
  // because 750 is above 728, so the result is 100.
  for (int bucket : kBuckets)
    if (bucket <= scale && size_at_100.cx * bucket / 100 <= width &&
        size_at_100.cy * bucket / 100 <= height)
      return bucket;
  return 100;
}

RECT PlaceWithin(const RECT& suggested, SIZE size, const RECT& work_area) {
  const auto place = [](LONG from, LONG to, LONG length, LONG area_from, LONG area_to) {
    LONG start = (from + to - length) / 2;
    if (start + length > area_to)
      start = area_to - length;
    // Tested last so that it wins when the window is longer than the area.
    if (start < area_from)
      start = area_from;
    return start;
  };
  const LONG left =
      place(suggested.left, suggested.right, size.cx, work_area.left, work_area.right);
  const LONG top = place(suggested.top, suggested.bottom, size.cy, work_area.top, work_area.bottom);
  return {left, top, left + size.cx, top + size.cy};
}

int GetWindowScale(HWND window) {
  // Looked up at run time: the kit's programs also run on systems without
  // them.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    if (get_dpi_for_window) {
      const UINT dpi = get_dpi_for_window(window);
      if (dpi)
        return static_cast<int>(dpi * 100 / 96);
    }
  }
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (HMODULE shcore = zmbr::LoadSystemLibrary(L"shcore.dll")) {
    auto get_dpi_for_monitor = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    UINT x = 0, y = 0;
    RECT rect = {};
    GetWindowRect(window, &rect);
    const bool got = get_dpi_for_monitor &&
                     SUCCEEDED(get_dpi_for_monitor(MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST),
                                                   0 /* MDT_EFFECTIVE_DPI */, &x, &y)) &&
                     x != 0;
    // The function pointer must not be called from here on; the DPI is already in x.
    FreeLibrary(shcore);
    if (got)
      return static_cast<int>(x * 100 / 96);
  }
  if (HDC screen = GetDC(nullptr)) {
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (dpi > 0)
      return dpi * 100 / 96;
  }
  return 100;
}

}  // namespace SOUI
