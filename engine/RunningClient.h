// The client holds its files open while it runs, so it must be out of the
// way before an interactive installation writes into its folder.
#pragma once

#include <windows.h>

namespace zmbr {

// The running client marks its main window with this property, whose value
// is the window's own handle; a property with any other value does not
// count.
constexpr wchar_t kRunningClientProperty[] = L"{7A1C0E52-3B9D-4F60-A8E4-2D5B9C7F1E03}";

// The first top-level window that carries the client's mark, or null.
HWND FindRunningClientWindow();

// When the client runs, asks the user (a message box owned by `owner`)
// whether to close it, and ends its process on OK. True when the
// installation may go on (no client ran, or it was ended); false when the
// user declined.
bool CloseRunningClient(HWND owner);

}  // namespace zmbr
