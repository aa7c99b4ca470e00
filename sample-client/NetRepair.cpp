// Stand-in for the client's network-repair tool.
#include <windows.h>

#include "sample-client/SampleWindow.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return zmbr::sample::RunTextWindow(instance, L"ZembraSampleNetRepair", L"网络修复工具",
                                     L"网络修复工具（示例）：没有需要修复的项目。");
}
