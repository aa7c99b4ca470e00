#include "tests/support/ScreenDpi.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

namespace zmbr::test {

int DpiOfThisRun() {
  wchar_t value[16] = {};
  if (!GetEnvironmentVariableW(L"ZMBR_TEST_DPI", value, 16))
    return 0;
  return _wtoi(value);
}

void BecomeDpiAware(int dpi) {
  // Looked up at run time: the headers target Windows 7.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetAwarenessFn = BOOL(WINAPI*)(HANDLE);
  using GetDpiFn = UINT(WINAPI*)();
  auto set_awareness = reinterpret_cast<SetAwarenessFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  auto get_system_dpi = reinterpret_cast<GetDpiFn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
  ASSERT_TRUE(set_awareness && get_system_dpi);
  // Per-monitor (version 2 where the system has it), else system aware: on
  // one screen both see its DPI.
  bool aware = false;
  for (const INT_PTR context : {-4, -3})
    aware = aware || set_awareness(reinterpret_cast<HANDLE>(context));
  ASSERT_TRUE(aware || SetProcessDPIAware());
  ASSERT_EQ(static_cast<int>(get_system_dpi()), dpi) << "the prefix's LogPixels did not apply";
}

}  // namespace zmbr::test
