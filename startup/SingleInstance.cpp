#include "startup/SingleInstance.h"

#include <windows.h>

namespace zmbr {

const wchar_t kSingleInstanceMutexName[] = L"ZMBRAccOnlyOneZMBRAccInstall.exe";
const wchar_t kInstallerWindowTitle[] = L"Zembra加速器安装包";

namespace {
constexpr wchar_t kReminderText[] = L"Zembra加速器安装程序正在运行！";
constexpr wchar_t kReminderCaption[] = L"安装提醒";
}  // namespace

bool CheckSingleInstance(bool show_reminder) {
  // A plain name, so the mutex lives in this logon's namespace.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kSingleInstanceMutexName);
  const DWORD error = GetLastError();
  if (mutex != nullptr && error != ERROR_ALREADY_EXISTS) {
    // Deliberately never closed: the system releases the mutex when this
    // installer ends, whichever way it ends.
    return true;
  }
  // Another installer owns the mutex, or we could not even create it; either
  // way this one must not install.
  if (mutex != nullptr)
    CloseHandle(mutex);

  if (HWND window = FindWindowW(nullptr, kInstallerWindowTitle)) {
    ShowWindow(window, IsIconic(window) ? SW_SHOWNORMAL : SW_SHOW);
    SetForegroundWindow(window);
    BringWindowToTop(window);
    return false;
  }
  if (show_reminder)
    MessageBoxW(nullptr, kReminderText, kReminderCaption, MB_OK | MB_ICONEXCLAMATION);
  return false;
}

}  // namespace zmbr
