/*
 * Starts a program under the identity of the process behind the desktop shell's window. The path
 * runs from window to process id, to process, to that process's token, to a primary copy of it,
 * which the start call then uses. Each failing step stores its error at once and ends the attempt,
 * so nothing is started with a different token instead.
 */
#include "common/ShellUserStart.h"

#include <vector>

namespace zmbr {

ScopedHandle ShellUserToken(HWND shell_window, DWORD& error) {
  error = ERROR_SUCCESS;
  DWORD process_id = 0;
  if (shell_window == nullptr || GetWindowThreadProcessId(shell_window, &process_id) == 0 ||
      process_id == 0) {
    // Set by hand, because a null window never reaches a Windows call that could set a last error.
    error = ERROR_NOT_FOUND;
    return {};
  }
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    error = GetLastError();
    return {};
  }
  // Duplicating is the only right needed here; the rights for starting a process are asked for on
  // the copy.
  HANDLE opened = nullptr;
  if (!OpenProcessToken(process.Get(), TOKEN_DUPLICATE, &opened)) {
    error = GetLastError();
    return {};
  }
  const ScopedHandle shell_token(opened);
  // What CreateProcessWithTokenW needs of a primary token, and no more.
  constexpr DWORD kAccess = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(shell_token.Get(), kAccess, nullptr, SecurityImpersonation, TokenPrimary,
                        &primary)) {
    error = GetLastError();
    return {};
  }
  return ScopedHandle(primary);
}

bool StartWithShellToken(const std::wstring& application,
                         const std::wstring& command_line,
                         const std::wstring& folder,
                         WORD show,
                         DWORD& error) {
  const ScopedHandle token = ShellUserToken(GetShellWindow(), error);
  if (!token)
    return false;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show;
  PROCESS_INFORMATION process = {};
  // The call may write into the command line.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  // The copied range has no terminator: "a.exe" gives 5 elements, and this makes the sixth.
  line.push_back(L'\0');
  // No environment given: the new process gets the one of the token's user,
  // not the administrator's that this process may carry.
  if (!CreateProcessWithTokenW(token.Get(), 0, application.c_str(), line.data(), 0, nullptr,
                               folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
    error = GetLastError();
    return false;
  }
  // The caller of CreateProcessWithTokenW owns both handles. Closing them leaves the new process
  // running; it is not waited for.
  const ScopedHandle thread(process.hThread);
  const ScopedHandle started(process.hProcess);
  error = ERROR_SUCCESS;
  return true;
}

}  // namespace zmbr
