// The kit's log: one line per call with a tag, a level, a source and a
// function name. Each application has its own (SApplication::Log). Without a
// sink the lines go to the debugger output; a program or a test may install
// a sink to receive them instead.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace SOUI {

// The tag every line of the kit carries.
inline constexpr wchar_t kLogTag[] = L"soui4";

enum class SLogLevel : int {
  // Something a layout asked for was left out (an attribute not applied).
  Warning = 2,
  // Something is missing (a resource, an element kind) or could not start.
  Error = 3,
};

struct SLogLine {
  std::wstring tag;
  SLogLevel level = SLogLevel::Error;
  std::wstring source;
  std::wstring function;
  std::wstring text;
};

using SLogSink = std::function<void(const SLogLine&)>;

class SLogger {
 public:
  explicit SLogger(SLogSink sink = nullptr) : sink_(std::move(sink)) {}
  SLogger(const SLogger&) = delete;
  SLogger& operator=(const SLogger&) = delete;

  // Installs `sink` (an empty one restores the debugger output). Returns the
  // previous one.
  SLogSink SetSink(SLogSink sink);

  void Write(const SLogLine& line) const;

  // printf-style: formats into a buffer of 1024 wide characters, tagged
  // with kLogTag.
  void Format(SLogLevel level,
              const wchar_t* source,
              const wchar_t* function,
              const wchar_t* format,
              ...) const;

 private:
  mutable std::mutex lock_;
  SLogSink sink_;
};

}  // namespace SOUI
