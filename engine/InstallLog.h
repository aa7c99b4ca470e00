// The install log a deployment asks for with "-log=<file>" or "/log <file>":
// a UTF-8 text file with one time-stamped line per event of the run (its
// start, the settings in effect, each step with its result and Windows error
// code, a failure's text, the exit code). Every line goes to the file as it
// is written, so that a run that is killed leaves the lines so far. Without
// the switch the log is closed and writing to it does nothing.
#pragma once

#include <windows.h>

#include <string>

namespace zmbr::install_log {

// Creates (or replaces) the log file and makes it the process's log. False,
// with no log, when the file cannot be created.
[[nodiscard]] bool Open(const std::wstring& path);
bool IsOpen();
// Closes the log; later lines go nowhere.
void Close();

// One line; safe from any thread.
void Write(const std::string& utf8_text);
void Write(const std::wstring& text);

// "<step>: done" or "<step>: failed (error <code>)".
void Step(const char* step, bool succeeded, DWORD error = ERROR_SUCCESS);

}  // namespace zmbr::install_log
