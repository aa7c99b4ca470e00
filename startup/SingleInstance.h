// Only one installer may run at a time within one logon.
#pragma once

namespace zmbr {

extern const wchar_t kSingleInstanceMutexName[];
// The title of the installer's main window, by which a second installer
// finds the first one.
extern const wchar_t kInstallerWindowTitle[];

// True when this process is the only installer. Otherwise brings the first
// installer's window to the front, or, when it has none (silent, or not yet
// shown), tells the user in a box unless `show_reminder` is false; then
// returns false at once.
[[nodiscard]] bool CheckSingleInstance(bool show_reminder = true);

}  // namespace zmbr
