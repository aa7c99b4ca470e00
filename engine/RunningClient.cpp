#include "engine/RunningClient.h"

#include "common/ScopedHandle.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

namespace {

constexpr DWORD kClientExitWaitMs = 5000;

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
  // Never the installer itself. Only the rights to end the process and to
  // wait for its end are asked for: a process may grant those and refuse
  // everything else. TerminateProcess returns before the process is gone,
  // and until then its files are still open: wait, a few seconds at most.
  // Failures are not reported: extraction then fails on the files the client
  // holds open (after retrying them briefly), and says so.
  if (process_id != 0 && process_id != GetCurrentProcessId()) {
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
    if (!process)
      process.Reset(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
    if (process && TerminateProcess(process.Get(), 0))
      WaitForSingleObject(process.Get(), kClientExitWaitMs);
  }
  return true;
}

}  // namespace zmbr
