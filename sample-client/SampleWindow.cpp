#include "sample-client/SampleWindow.h"

namespace zmbr::sample {

namespace {

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE: {
      HWND text = GetWindow(window, GW_CHILD);
      if (text != nullptr)
        MoveWindow(text, 12, 12, LOWORD(lparam) - 24, HIWORD(lparam) - 24, TRUE);
      return 0;
    }
#if ZMBR_SAMPLE_CLIENT_REVISION >= 2
    // The second revision keeps the text readable: no smaller than its box.
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize.x = 240;
      limits->ptMinTrackSize.y = 160;
      return 0;
    }
#endif
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int RunTextWindow(HINSTANCE instance,
                  const wchar_t* class_name,
                  const std::wstring& title,
                  const std::wstring& text,
                  const std::function<void(HWND)>& on_created) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = class_name;
  // Registering a class name twice in one process fails, so a second call with the same name
  // returns 1.
  if (!RegisterClassExW(&window_class))
    return 1;
  HWND window = CreateWindowExW(0, class_name, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 480, 240, nullptr, nullptr, instance, nullptr);
  if (window == nullptr)
    return 1;
  CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 12, 12, 440, 180,
                  window, nullptr, instance, nullptr);
  // Runs before the window is shown; calling an empty std::function would throw.
  if (on_created)
    on_created(window);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);

  MSG message;
  // GetMessageW gives 0 for the quit message and -1 on error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  const size_t slash = folder.find_last_of(L'\\');
  // "C:\Apps\talvin.exe" gives "C:\Apps"; without a backslash the result is empty.
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

}  // namespace zmbr::sample
