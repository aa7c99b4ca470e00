#include "engine/InstallLog.h"

#include <cstdio>
#include <mutex>

#include "common/ScopedHandle.h"
#include "common/TextConversion.h"

namespace zmbr {

namespace {

std::string TimeStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

}  // namespace

bool InstallLog::Open(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(lock_);
  // Readable by others while it is written, so that a run can be followed.
  file_.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.IsValid();
}

bool InstallLog::IsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return file_.IsValid();
}

void InstallLog::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  file_.Reset();
}

void InstallLog::Write(const std::string& utf8_text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!file_)
    return;
  // One write per line: nothing waits in a buffer of ours when the process
  // is killed.
  const std::string line = TimeStamp() + utf8_text + "\r\n";
  DWORD written = 0;
  WriteFile(file_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void InstallLog::Write(const std::wstring& text) {
  if (IsOpen())
    Write(WideToUtf8(text));
}

void InstallLog::Step(const char* step, bool succeeded, DWORD error) {
  if (!IsOpen())
    return;
  std::string line = std::string(step) + ": ";
  if (succeeded)
    line += "done";
  else
    line += "failed (error " + std::to_string(error) + ")";
  Write(line);
}

}  // namespace zmbr
