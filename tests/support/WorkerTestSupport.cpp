/*
 * Gives worker tests a window that records the worker's messages, and builds or removes the traces
 * of an installation. The worker posts to the window's handle; Drain dispatches what has arrived,
 * and WindowProc appends it to messages_ in order of arrival. The window must be drained on the
 * thread that created it. MakeEarlierInstallation and RemoveInstallationTraces change the real
 * registry below HKEY_LOCAL_MACHINE in its 32-bit view, so they need the rights to write there.
 */
#include "tests/support/WorkerTestSupport.h"

#include <shlobj.h>

#include <memory>

#include "common/ScopedHandle.h"
#include "engine/InstallManifest.h"
#include "engine/PreInstallCleanup.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "engine/WorkerMessages.h"
#include "reporting/Reporter.h"

namespace zmbr::test {

namespace {
constexpr wchar_t kWindowClass[] = L"ZmbrWorkerTestWindow";
}

InstallationServices ReportingServices() {
  // Only the reporter is set; the other services keep their defaults.
  InstallationServices services;
  services.reporter = CReporter::Create();
  return services;
}

WorkerMessageWindow::WorkerMessageWindow() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  // The result is not checked: for a second window the class already exists and registration
  // fails, yet creation below still works.
  RegisterClassW(&window_class);
  window_ = CreateWindowExW(0, kWindowClass, L"worker test", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                            nullptr, GetModuleHandleW(nullptr), this);
}

WorkerMessageWindow::~WorkerMessageWindow() {
  if (window_)
    DestroyWindow(window_);
}

void WorkerMessageWindow::Drain() {
  MSG message;
  // Does not wait for anything. Messages that the worker posts after the queue runs empty need
  // another call.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK WorkerMessageWindow::WindowProc(HWND window,
                                                 UINT message,
                                                 WPARAM wparam,
                                                 LPARAM lparam) {
  // The object's address arrives with WM_NCCREATE. Some messages come even earlier, while self is
  // still null, so self may be used only in the worker's cases below.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WorkerMessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_INSTALL_PROGRESS:
      self->messages_.push_back({message, static_cast<int>(wparam), {}});
      return 0;
    case WM_INSTALL_COMPLETE:
      self->messages_.push_back({message, 0, {}});
      return 0;
    case WM_INSTALL_FAILED: {
      // The receiver owns the text.
      std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(wparam));
      // The text is copied before the pointer frees it. A null pointer is recorded as "(null)",
      // which tells it apart from an empty text.
      self->messages_.push_back({message, 0, text ? *text : L"(null)"});
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool MakeEarlierInstallation(const std::wstring& folder,
                             const std::wstring& uninstall_sub_key,
                             bool manifest) {
  const std::wstring key = std::wstring(kUninstallKeyRoot) + uninstall_sub_key;
  HKEY created = nullptr;
  // Opens the key when it exists already, so repeating the call just overwrites the value.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &created, nullptr) != ERROR_SUCCESS)
    return false;
  // The registry wants bytes including the terminating null: a folder of 4 characters gives (4 +
  // 1) * 2 = 10.
  const LSTATUS written = RegSetValueExW(created, L"InstallLocation", 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(folder.c_str()),
                                         static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(created);
  if (written != ERROR_SUCCESS)
    return false;
  const ScopedHandle data(CreateFileW((folder + L"\\" + kUninstallDataFile).c_str(), GENERIC_WRITE,
                                      0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD size = 0;
  // The text has 23 characters, written without its terminating null.
  if (!data || !WriteFile(data.Get(), "an earlier installation", 23, &size, nullptr))
    return false;
  return !manifest || WriteInstallManifest(folder, InstallManifest{});
}

// Ignores what each deletion returns, so it can run when nothing or only a part is installed; the
// accessibility tests call it both before and after each test.
void RemoveInstallationTraces() {
  const REGSAM view = KEY_WOW64_32KEY;
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE,
                  (std::wstring(kUninstallKeyRoot) + kProductDisplayName).c_str(), view, 0);
  // The inner key goes first, because RegDeleteKeyExW refuses a key that still has subkeys.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZMBRAcc\\ZMBRAccOfficial", view, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZMBRAcc", view, 0);
  HKEY run = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAutoRunKey, 0, KEY_SET_VALUE | view, &run) ==
      ERROR_SUCCESS) {
    // Only the one value is deleted; the key itself is shared with other programs.
    RegDeleteValueW(run, kAutoRunValueName);
    RegCloseKey(run);
  }
  const std::wstring programs = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  // With an empty path the folder name would be taken from the root of the current drive, so the
  // deletion is skipped.
  if (!programs.empty())
    DeleteDirectoryTree(programs + L"\\" + kStartMenuFolderName);
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  if (!desktop.empty())
    DeleteFileW((desktop + L"\\" + std::wstring(kProductDisplayName) + L".lnk").c_str());
}

}  // namespace zmbr::test
