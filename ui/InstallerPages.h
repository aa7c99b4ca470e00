// What the pages need beyond the window itself: one step of the window's
// background picture.
#pragma once

#include <windows.h>

#include <string>

#include "kit/SControls.h"

namespace zmbr {

// Shows the next frame of the background picture in `image`: the frame whose
// number is the control's user data modulo 240, when the executable carries
// it; the user data then counts on by one.
void ShowNextBackgroundFrame(SOUI::SImageWnd* image, HMODULE module);

}  // namespace zmbr
