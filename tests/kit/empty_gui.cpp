// The smallest GUI program: an empty window of the demonstration window's
// size that paints itself white. It prints the time from process start to
// its first frame (its first WM_PAINT handled) and ends, so that
// bench/first-frame can tell what the kit adds to what every GUI program
// pays under Wine (loading user32 and gdi32, connecting to the display,
// creating and showing a window).
#include <windows.h>

#include <cstdio>

#include "tests/kit/ProcessClock.h"

namespace {

LRESULT CALLBACK EmptyWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(window, &paint);
      static bool reported = false;
      if (!reported) {
        reported = true;
        std::printf("first_frame_ms: %.1f\n", zmbr::test::MillisecondsSinceProcessStart());
        std::fflush(stdout);
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = EmptyWindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"ZmbrEmptyGui";
  if (!RegisterClassExW(&window_class))
    return 1;
  HWND window = CreateWindowExW(0, L"ZmbrEmptyGui", L"", WS_POPUP, 100, 100, 848, 448, nullptr,
                                nullptr, instance, nullptr);
  if (!window)
    return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
