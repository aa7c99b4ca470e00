// What the installing and completion pages need beyond the window itself:
// starting the freshly installed client, and one step of the window's
// background picture.
#pragma once

#include <windows.h>

#include <string>

#include "kit/SControls.h"

namespace zmbr {

// Starts "talvin.exe" from `installation_folder` through the command
// interpreter, without a console window. The interpreter is the one in the
// system folder: the installer runs elevated with its own download folder as
// the current directory, where a planted "cmd.exe" must never run. False
// when it could not be started.
bool StartInstalledClient(const std::wstring& installation_folder);

// Shows the next frame of the background picture in `image`: the frame whose
// number is the control's user data modulo 240, when the executable carries
// it; the user data then counts on by one.
void ShowNextBackgroundFrame(SOUI::SImageWnd* image, HMODULE module);

}  // namespace zmbr
