// Window messages with which the installation worker reports to the window
// that started it. They are posted, never sent, so the worker never waits.
#pragma once

#include <windows.h>

namespace zmbr {

// wParam: the percentage reached (signed 32-bit); lParam: 0.
constexpr UINT WM_INSTALL_PROGRESS = WM_USER + 1000;

}  // namespace zmbr
