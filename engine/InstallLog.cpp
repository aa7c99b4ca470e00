#include "engine/InstallLog.h"

#include <cstdio>
#include <mutex>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"

namespace zmbr::install_log {

namespace {

struct LogFile {
  std::mutex lock;
  ScopedHandle file;
};

LogFile& TheLog() {
  static LogFile log;
  return log;
}

std::string TimeStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

}  // namespace

bool Open(const std::wstring& path) {
  LogFile& log = TheLog();
  std::lock_guard<std::mutex> hold(log.lock);
  // Readable by others while it is written, so that a run can be followed.
  log.file.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  return log.file.IsValid();
}

bool IsOpen() {
  LogFile& log = TheLog();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.file.IsValid();
}

void Close() {
  LogFile& log = TheLog();
  std::lock_guard<std::mutex> hold(log.lock);
  log.file.Reset();
}

void Write(const std::string& utf8_text) {
  LogFile& log = TheLog();
  std::lock_guard<std::mutex> hold(log.lock);
  if (!log.file)
    return;
  // One write per line: nothing waits in a buffer of ours when the process
  // is killed.
  const std::string line = TimeStamp() + utf8_text + "\r\n";
  DWORD written = 0;
  WriteFile(log.file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void Write(const std::wstring& text) {
  if (IsOpen())
    Write(WideToUtf8(text));
}

void Step(const char* step, bool succeeded, DWORD error) {
  if (!IsOpen())
    return;
  std::string line = std::string(step) + ": ";
  if (succeeded)
    line += "done";
  else
    line += "failed (error " + std::to_string(error) + ")";
  Write(line);
}

}  // namespace zmbr::install_log
