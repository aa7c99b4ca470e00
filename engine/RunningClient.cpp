#include "engine/RunningClient.h"

#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"

namespace zmbr {

namespace {

constexpr DWORD kClientExitWaitMs = 5000;

struct Search {
  const std::wstring* image = nullptr;  // null: any process
  HWND found = nullptr;
};

bool WindowRunsImage(HWND window, const std::wstring& image) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == 0)
    return false;
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  return process && ProcessRunsImage(process.Get(), image);
}

BOOL CALLBACK MatchClientWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (GetPropW(window, kRunningClientProperty) != window)
    return TRUE;
  if (search->image != nullptr && !WindowRunsImage(window, *search->image))
    return TRUE;
  search->found = window;
  return FALSE;
}

ScopedHandle OpenForIdentity(const std::wstring& path) {
  return OpenNoFollow(path, FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
}

}  // namespace

HWND FindRunningClientWindow() {
  Search search;
  EnumWindows(MatchClientWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindRunningClientWindow(const std::wstring& client_image) {
  Search search;
  search.image = &client_image;
  EnumWindows(MatchClientWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool ProcessRunsImage(HANDLE process, const std::wstring& image) {
  std::wstring name(32768, L'\0');
  DWORD length = static_cast<DWORD>(name.size());
  if (!QueryFullProcessImageNameW(process, 0, name.data(), &length))
    return false;
  name.resize(length);
  const ScopedHandle running = OpenForIdentity(name);
  const ScopedHandle expected = OpenForIdentity(image);
  return running && expected && SameFile(running.Get(), expected.Get());
}

bool CloseRunningClients(const std::wstring& client_image, DWORD grace_ms) {
  // A client that starts another one as it closes gets a few rounds.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    HWND client = FindRunningClientWindow(client_image);
    if (!client)
      return true;
    DWORD process_id = 0;
    GetWindowThreadProcessId(client, &process_id);
    if (process_id == 0 || process_id == GetCurrentProcessId())
      return false;
    // The handle that ends the process is the one whose image is checked.
    ScopedHandle process(OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process || !ProcessRunsImage(process.Get(), client_image))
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
  return FindRunningClientWindow(client_image) == nullptr;
}

void EndClientProcess(HWND client, const std::wstring& client_image) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(client, &process_id);
  if (process_id == 0 || process_id == GetCurrentProcessId())
    return;
  // TerminateProcess returns before the process is gone, and until then its
  // files are still open: wait, a few seconds at most.
  ScopedHandle process(OpenProcess(
      PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
  if (!process)
    process.Reset(
        OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process || !ProcessRunsImage(process.Get(), client_image))
    return;
  if (TerminateProcess(process.Get(), 0))
    WaitForSingleObject(process.Get(), kClientExitWaitMs);
}

}  // namespace zmbr
