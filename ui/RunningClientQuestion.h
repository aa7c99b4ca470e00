// The window's question before it installs over a running client.
#pragma once

#include <windows.h>

#include <string>

#include "kit/SApplication.h"

namespace zmbr {

// When the client of `installation_folder` runs, asks the user (a message
// box of `app` owned by `owner`) whether to close it, and ends its process on
// OK. True when the installation may go on (no client ran, or it was ended);
// false when the user declined.
[[nodiscard]] bool CloseRunningClient(SOUI::SApplication& app,
                                      HWND owner,
                                      const std::wstring& installation_folder);

}  // namespace zmbr
