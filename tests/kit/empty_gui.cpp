// The smallest GUI program: prints the time from its process start and ends.
// bench/first-frame compares the kit's first frame with it.
#include <windows.h>

#include <cstdio>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  FILETIME created, exited, kernel, user, now;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  GetSystemTimePreciseAsFileTime(&now);
  auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  std::printf("started_ms: %.1f\n", static_cast<double>(ticks(now) - ticks(created)) / 10000.0);
  return 0;
}
