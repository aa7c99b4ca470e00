#include "kit/SLog.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <utility>

#include "kit/SObject.h"

namespace SOUI {

SStringW SStringW::Format(const wchar_t* format, ...) {
  wchar_t buffer[1024];
  va_list args;
  va_start(args, format);
  const int written = _vsnwprintf(buffer, 1024, format, args);
  va_end(args);
  // _vsnwprintf writes no terminator when the output fills the buffer and returns a negative count
  // when it overflows. Either way the first 1023 characters remain.
  buffer[1023] = L'\0';
  if (written < 0)
    return SStringW(buffer);
  return SStringW(buffer, static_cast<size_t>(written < 1023 ? written : 1023));
}

SStringW& SStringW::Replace(const wchar_t* from, const wchar_t* to) {
  const std::wstring needle(from), replacement(to);
  if (needle.empty())
    return *this;
  size_t at = 0;
  while ((at = find(needle, at)) != npos) {
    replace(at, needle.size(), replacement);
    // Continues after the inserted text, so replacing "a" with "aa" ends instead of matching its
    // own output.
    at += replacement.size();
  }
  return *this;
}

SStringW SStringW::MakeLower() const {
  SStringW lower(*this);
  for (auto& c : lower)
    c = static_cast<wchar_t>(towlower(c));
  return lower;
}

SLogSink SLogger::SetSink(SLogSink sink) {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(sink_, std::move(sink));
}

void SLogger::Write(const SLogLine& line) const {
  SLogSink sink;
  {
    std::lock_guard<std::mutex> guard(lock_);
    sink = sink_;
  }
  if (sink) {
    sink(line);
    return;
  }
  const std::wstring text = L"[" + line.tag + L"][" +
                            std::to_wstring(static_cast<int>(line.level)) + L"] " + line.source +
                            L" " + line.function + L": " + line.text + L"\n";
  OutputDebugStringW(text.c_str());
}

void SLogger::Format(SLogLevel level,
                     const wchar_t* source,
                     const wchar_t* function,
                     const wchar_t* format,
                     ...) const {
  wchar_t buffer[1024];
  va_list args;
  va_start(args, format);
  _vsnwprintf(buffer, 1024, format, args);
  va_end(args);
  buffer[1023] = L'\0';
  Write(SLogLine{kLogTag, level, source, function, buffer});
}

}  // namespace SOUI
