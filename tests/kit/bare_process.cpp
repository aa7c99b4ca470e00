// A GUI-subsystem program that does nothing at all: it prints the time from
// its process start and ends, without loading user32 or opening a window.
// bench/first-frame prints it to show what a process start costs by itself.
#include <windows.h>

#include <cstdio>

#include "tests/kit/ProcessClock.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  std::printf("started_ms: %.1f\n", zmbr::test::MillisecondsSinceProcessStart());
  return 0;
}
