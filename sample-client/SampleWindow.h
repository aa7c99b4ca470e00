// The one window of the sample programs: a title and a block of text.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zmbr::sample {

// Shows a top-level window of the given class and title with `text` in it
// and runs its message loop; `on_created` runs once the window exists.
// Returns the loop's exit code.
int RunTextWindow(HINSTANCE instance,
                  const wchar_t* class_name,
                  const std::wstring& title,
                  const std::wstring& text,
                  const std::function<void(HWND)>& on_created = {});

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();

}  // namespace zmbr::sample
