// Starting a program for the user from the elevated installer. The client and
// the browser that the installer starts get the token of the user's desktop
// shell, as every later start of theirs does; started with the installer's
// own token they would run as administrator, and so would whatever they
// start in turn. Where there is no shell (a service account, a session
// without a desktop) the caller decides what to do instead.
#pragma once

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"

namespace zmbr {

// The token of the process that owns `shell_window` (GetShellWindow() in
// practice), as a primary token that can start a process. Empty when there is
// no such window (`error` is then ERROR_NOT_FOUND) or its process or token
// cannot be opened (the Windows error).
[[nodiscard]] ScopedHandle ShellUserToken(HWND shell_window, DWORD& error);

// Starts `application` (a full path, never searched) with `command_line`
// (its first word the program's name) in `folder`, shown as `show`, with the
// token of this session's desktop shell and that user's environment. False,
// with the Windows error, when there is no shell or the start failed; nothing
// was started then.
[[nodiscard]] bool StartWithShellToken(const std::wstring& application,
                                       const std::wstring& command_line,
                                       const std::wstring& folder,
                                       WORD show,
                                       DWORD& error);

}  // namespace zmbr
