// The window's question before it installs over a running client.
#pragma once

#include <windows.h>

namespace zmbr {

// When the client runs, asks the user (a message box owned by `owner`)
// whether to close it, and ends its process on OK. True when the
// installation may go on (no client ran, or it was ended); false when the
// user declined.
[[nodiscard]] bool CloseRunningClient(HWND owner);

}  // namespace zmbr
