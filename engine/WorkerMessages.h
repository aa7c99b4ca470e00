// Window messages with which the installation worker reports to the window
// that started it. They are posted, never sent, so the worker never waits.
#pragma once

#include <windows.h>

namespace zmbr {

// wParam: the percentage reached (signed 32-bit); lParam: 0.
constexpr UINT WM_INSTALL_PROGRESS = WM_USER + 1000;
// wParam, lParam: 0. The installation has succeeded; the worker's last message.
constexpr UINT WM_INSTALL_COMPLETE = WM_USER + 1001;
// wParam: a std::wstring allocated with new, holding the failure text; the
// receiver owns it and deletes it. Nothing is posted after it.
constexpr UINT WM_INSTALL_FAILED = WM_USER + 1002;

}  // namespace zmbr
