// The sample client: one window, marked with the property by which the
// installer recognises a running client, that shows the "-e=" argument it
// was started with.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "sample-client/SampleWindow.h"

namespace {

// Name of the window property whose value is the window's own handle.
constexpr wchar_t kRunningClientProperty[] = L"{7A1C0E52-3B9D-4F60-A8E4-2D5B9C7F1E03}";

std::wstring EntryArgument() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring found;
  for (int i = 1; arguments != nullptr && i < count; ++i) {
    if (wcsncmp(arguments[i], L"-e=", 3) == 0)
      found = arguments[i];
  }
  LocalFree(arguments);
  return found;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const std::wstring entry = EntryArgument();
  std::wstring text =
      L"Zembra加速器（示例客户端）\r\n启动参数：" + (entry.empty() ? std::wstring(L"无") : entry);
#if ZMBR_SAMPLE_CLIENT_REVISION >= 2
  // The second revision also names the folder it runs from.
  text += L"\r\n目录：" + zmbr::sample::ProgramFolder();
#endif
  return zmbr::sample::RunTextWindow(
      instance, L"ZembraSampleClient", L"Zembra加速器", text,
      [](HWND window) { SetPropW(window, kRunningClientProperty, window); });
}
