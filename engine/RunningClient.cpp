#include "engine/RunningClient.h"

#include "common/ScopedHandle.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

namespace {

BOOL CALLBACK MatchClientWindow(HWND window, LPARAM found) {
  if (GetPropW(window, kRunningClientProperty) != window)
    return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

}  // namespace

HWND FindRunningClientWindow() {
  HWND found = nullptr;
  EnumWindows(MatchClientWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool CloseRunningClient(HWND owner) {
  HWND client = FindRunningClientWindow();
  if (!client)
    return true;
  SOUI::TalvinMessageBoxDialog box;
  if (box.ShowMessage(owner, L"检测到Zembra加速器正在运行，\n是否关闭程序继续安装？", nullptr,
                      MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return false;
  DWORD process_id = 0;
  GetWindowThreadProcessId(client, &process_id);
  // Never the installer itself. Only the right to end the process is asked
  // for: a process may grant that and refuse everything else. Failures are
  // not reported: extraction then fails on the files the client holds open,
  // and says so.
  if (process_id != 0 && process_id != GetCurrentProcessId()) {
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    if (process)
      TerminateProcess(process.Get(), 0);
  }
  return true;
}

}  // namespace zmbr
