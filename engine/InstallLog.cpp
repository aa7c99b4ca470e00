#include "engine/InstallLog.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "common/NoFollowFiles.h"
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
  file_.Reset();
  // The log may be named in a folder that users can write to: a link or a
  // second name of another file placed there is refused, never written
  // through.
  {
    const ScopedHandle existing =
        OpenNoFollow(path, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!existing) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND)
        return false;
    } else {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(existing.Get(), &info))
        return false;
      if (info.nNumberOfLinks > 1) {
        SetLastError(kLogHasOtherNames);
        return false;
      }
    }
  }
  // Created afresh (a symbolic link that Wine shows as a plain file is
  // refused, its target left as it is), readable by others while it is
  // written so that a run can be followed.
  file_ = CreateFreshFile(path, FILE_SHARE_READ);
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

bool InstallLog::Start(const std::wstring& path,
                       const wchar_t* program,
                       const std::wstring& version) {
  if (path.empty())
    return true;
  if (!Open(path))
    return false;
  const wchar_t* command_line = GetCommandLineW();
  Write(std::wstring(program) + L" started: " + (command_line ? command_line : L""));
  Write(L"version: " + version);
  return true;
}

int InstallLog::Finish(int code) {
  Write("exit code: " + std::to_string(code));
  Close();
  return code;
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
