// Shows the kit's demonstration window. With "--first-frame" it prints the
// time from process start to the first frame on the screen and ends, for
// bench/first-frame; "--steps" adds a line per start-up step before it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "kit/SOUIEngine.h"
#include "resources/ui/NamedIds.h"
#include "tests/kit/DemoWindow.h"
#include "tests/kit/ProcessClock.h"

namespace {

bool g_print_steps = false;

// The times count from process start, not from the previous step. Init at 40.0 followed by
// LoadAppResource at 55.0 means that the latter took 15 ms.
void StepDone(const char* name) {
  if (!g_print_steps)
    return;
  std::printf("step %s %.1f\n", name, zmbr::test::MillisecondsSinceProcessStart());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR command_line, int) {
  const bool first_frame_only = wcsstr(command_line, L"--first-frame") != nullptr;
  g_print_steps = wcsstr(command_line, L"--steps") != nullptr;
  StepDone("main");
  OleInitialize(nullptr);
  StepDone("OleInitialize");
  int exit_code = 0;
  {
    // The inner block ends the engine's life before the OleUninitialize that follows it.
    zmbr::SOUIEngine engine(L"kit_demo", L"imgdecoder-gdip", zmbr::ui::kNamedIds,
                            zmbr::ui::kNamedIdCount);
    if (!engine.Init(instance)) {
      OleUninitialize();
      return 2;
    }
    engine.LoadSystemResource();
    engine.RegisterControls();
    StepDone("Init");
    engine.LoadAppResource();
    StepDone("LoadAppResource");
    engine.LoadMessageBoxTemplate();
    zmbr::test::InstallKitMessageBoxTemplate(*engine.GetApp());
    engine.LoadMultiLangsModule();
    StepDone("LoadMultiLangsModule");
    {
      // This block destroys the window before DeleteApp removes the application it was built on.
      zmbr::test::DemoWindow window(*engine.GetApp());
      window.Create(nullptr);
      StepDone("Create");
      bool reported = false;
      // Set before ShowWindow so that the first frame is not missed. The flag keeps later frames
      // from printing again.
      window.onFrameShown = [&] {
        if (reported)
          return;
        reported = true;
        std::printf("first_frame_ms: %.1f\n", zmbr::test::MillisecondsSinceProcessStart());
        // Output to a pipe is buffered, so the flush lets a reading program see the line at once.
        std::fflush(stdout);
        // Posting lets the callback return before the window closes.
        if (first_frame_only)
          PostMessageW(window.m_hWnd, WM_CLOSE, 0, 0);
      };
      window.CenterWindow();
      ShowWindow(window.m_hWnd, SW_SHOWNORMAL);
      StepDone("ShowWindow");
      if (!first_frame_only)
        window.StartIntroAnimations();
      exit_code = engine.GetApp()->Run();
    }
    engine.DeleteApp();
  }
  OleUninitialize();
  return exit_code;
}
