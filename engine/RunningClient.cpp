#include "engine/RunningClient.h"

#include "common/ScopedHandle.h"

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

bool CloseRunningClients(DWORD grace_ms) {
  // A client that starts another one as it closes gets a few rounds.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    HWND client = FindRunningClientWindow();
    if (!client)
      return true;
    DWORD process_id = 0;
    GetWindowThreadProcessId(client, &process_id);
    if (process_id == 0 || process_id == GetCurrentProcessId())
      return false;
    ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
    if (!process)
      return false;
    PostMessageW(client, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.Get(), grace_ms) == WAIT_OBJECT_0)
      continue;
    // Its files stay open until the process is gone, so the wait is for the
    // process, not the window.
    if (!TerminateProcess(process.Get(), 0) ||
        WaitForSingleObject(process.Get(), kClientExitWaitMs) != WAIT_OBJECT_0)
      return false;
  }
  return FindRunningClientWindow() == nullptr;
}

void EndClientProcess(HWND client) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(client, &process_id);
  if (process_id == 0 || process_id == GetCurrentProcessId())
    return;
  // TerminateProcess returns before the process is gone, and until then its
  // files are still open: wait, a few seconds at most.
  ScopedHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id));
  if (!process)
    process.Reset(OpenProcess(PROCESS_TERMINATE, FALSE, process_id));
  if (process && TerminateProcess(process.Get(), 0))
    WaitForSingleObject(process.Get(), kClientExitWaitMs);
}

}  // namespace zmbr
