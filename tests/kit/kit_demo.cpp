// Shows the kit's demonstration window. With "--first-frame" it prints the
// time from process start to the first frame on the screen and ends, for
// bench/first-frame.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "startup/SOUIEngine.h"
#include "tests/kit/DemoWindow.h"

namespace {

double MillisecondsSinceProcessStart() {
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int) {
  const bool first_frame_only = wcsstr(command_line, L"--first-frame") != nullptr;
  OleInitialize(nullptr);
  int exit_code = 0;
  {
    zmbr::SOUIEngine engine(L"imgdecoder-gdip");
    if (!engine.Init(instance)) {
      OleUninitialize();
      return 2;
    }
    engine.LoadSystemResource();
    engine.RegisterControls();
    engine.LoadAppResource();
    engine.LoadMessageBoxTemplate();
    engine.LoadMultiLangsModule();
    {
      zmbr::test::DemoWindow window;
      window.Create(nullptr);
      bool reported = false;
      window.onFrameShown = [&] {
        if (reported)
          return;
        reported = true;
        std::printf("first_frame_ms: %.1f\n", MillisecondsSinceProcessStart());
        std::fflush(stdout);
        if (first_frame_only)
          PostMessageW(window.m_hWnd, WM_CLOSE, 0, 0);
      };
      window.CenterWindow();
      ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
      if (!first_frame_only)
        window.StartIntroAnimations();
      exit_code = engine.GetApp()->Run(window.m_hWnd);
    }
    engine.DeleteApp();
  }
  OleUninitialize();
  return exit_code;
}
