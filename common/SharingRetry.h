// Opening a file that another process may still hold for a moment: a client
// that was just ended keeps its files open until Windows has finished with
// the process, and a virus scanner looks at a new file before letting go.
#pragma once

#include <windows.h>

namespace zmbr {

// How often, and how far apart, a sharing violation is retried: about two
// seconds in all, then the failure is the failure it is.
inline constexpr int kSharingRetries = 10;
inline constexpr DWORD kSharingRetryPauseMs = 200;

// CreateFileW without security attributes or template, retried while it
// fails with a sharing or lock violation. The last error is CreateFileW's.
inline HANDLE CreateFileRetryingWhileShared(const wchar_t* path,
                                            DWORD access,
                                            DWORD share,
                                            DWORD disposition,
                                            DWORD flags) {
  for (int attempt = 0;; ++attempt) {
    HANDLE file = CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return file;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
        attempt + 1 >= kSharingRetries)
      return file;
    Sleep(kSharingRetryPauseMs);
    SetLastError(error);
  }
}

// Calls `open` again while it fails (returns an empty owner) with a sharing or
// lock violation. The last error is the last call's.
template <typename Open>
auto RetryWhileShared(Open open) -> decltype(open()) {
  for (int attempt = 0;; ++attempt) {
    auto opened = open();
    if (opened)
      return opened;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) ||
        attempt + 1 >= kSharingRetries)
      return opened;
    Sleep(kSharingRetryPauseMs);
  }
}

}  // namespace zmbr
