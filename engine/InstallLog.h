// The install log a deployment asks for with "-log=<file>" or "/log <file>":
// a UTF-8 text file with one time-stamped line per event of the run (its
// start, the settings in effect, each step with its result and Windows error
// code, a failure's text, the exit code). Every line goes to the file as it
// is written, so that a run that is killed leaves the lines so far. A log
// that was never opened takes every line and writes nothing: a run without
// the switch works with one of those.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "common/ScopedHandle.h"

namespace zmbr {

// The error of a log file that has other names (hard links) too.
inline constexpr DWORD kLogHasOtherNames = ERROR_TOO_MANY_LINKS;

class InstallLog {
 public:
  InstallLog() = default;
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Creates (or replaces) the log file and writes to it from now on. False,
  // with no file and the last error, when it cannot be created, or when
  // `path` is a link or junction (kReparsePointRefused) or a file with more
  // than one name (kLogHasOtherNames): neither is written through.
  [[nodiscard]] bool Open(const std::wstring& path);
  bool IsOpen() const;
  // Closes the file; later lines go nowhere.
  void Close();

  // The log of a run that asked for one (`path` not empty): opens it and
  // writes where the run starts and what it was given, "<program> started:
  // <command line>" and "version: <version>". False, with the last error,
  // only when a log was asked for and cannot be opened.
  [[nodiscard]] bool Start(const std::wstring& path,
                           const wchar_t* program,
                           const std::wstring& version);
  // The last line, "exit code: <code>"; closes the file and returns `code`.
  int Finish(int code);

  // One line; safe from any thread.
  void Write(const std::string& utf8_text);
  void Write(const std::wstring& text);

  // "<step>: done" or "<step>: failed (error <code>)".
  void Step(const char* step, bool succeeded, DWORD error = ERROR_SUCCESS);

 private:
  mutable std::mutex lock_;
  ScopedHandle file_;
};

}  // namespace zmbr
