// The kit's log facility: one line per call with a tag, a level, a source
// and a function name. Without a log manager the lines go to the debugger
// output; a test (or a program) may install a sink to receive them instead.
#pragma once

#include <functional>
#include <string>

namespace SOUI {

struct SLogLine {
  std::wstring tag;
  int level = 0;
  std::wstring source;
  std::wstring function;
  std::wstring text;
};

using SLogSink = std::function<void(const SLogLine&)>;

// Installs `sink` (an empty one restores the debugger output). Returns the
// previous one.
SLogSink SetLogSink(SLogSink sink);

void WriteLog(const SLogLine& line);

// printf-style convenience used by the kit and by SOUIEngine: formats into a
// buffer of 1024 wide characters.
void LogFormat(const wchar_t* tag,
               int level,
               const wchar_t* source,
               const wchar_t* function,
               const wchar_t* format,
               ...);

}  // namespace SOUI
