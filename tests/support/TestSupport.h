// Helpers for tests that drive real processes and windows under Wine.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/ScopedHandle.h"

namespace zmbr::test {

using namespace std::chrono_literals;

// The window class of the sample client that the project builds and the
// installer starts.
constexpr wchar_t kClientWindowClass[] = L"ZembraSampleClient";

// Folder of the running test program, with a trailing backslash. Programs of
// the build (the installer, sample clients) sit beside the tests.
std::wstring ProgramFolder();

// Polls `condition` while pumping this thread's messages, so that windows of
// this thread keep answering other processes. True when it held in time.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s);
// The same, looking at `condition` after every message this thread handles:
// for a state that one message sets and a later one ends (a window's page
// while a fast worker posts its whole run at once).
bool WaitUntilAfterAnyMessage(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout = 20s);

class ChildProcess {
 public:
  // Starts `program` with `arguments` (already quoted as needed).
  static ChildProcess Start(const std::wstring& program, const std::wstring& arguments);

  bool started() const { return process_.IsValid(); }
  DWORD id() const { return id_; }
  HANDLE handle() const { return process_.Get(); }
  bool IsRunning() const;
  // Waits (pumping messages) and returns the exit code, or nothing in time.
  bool WaitForExit(DWORD& exit_code, std::chrono::milliseconds timeout = 60s) const;
  void Kill();

 private:
  ScopedHandle process_;
  DWORD id_ = 0;
};

// Visible top-level windows of a process; `title` and `class_name` filter
// when not empty.
std::vector<HWND> FindProcessWindows(DWORD process_id,
                                     const std::wstring& title = {},
                                     const std::wstring& class_name = {});

// Visible top-level windows of the class `class_name`, of any process.
std::vector<HWND> FindWindowsOfClass(const std::wstring& class_name);

// Waits for a visible top-level window of the process and returns it.
HWND WaitForProcessWindow(DWORD process_id,
                          const std::wstring& title = {},
                          const std::wstring& class_name = {},
                          std::chrono::milliseconds timeout = 20s);

std::wstring WindowTitle(HWND window);

// The names in `folder` (files and folders, without "." and ".."); none when
// it cannot be listed.
std::set<std::wstring> FolderEntries(const std::wstring& folder);

// Holds every thread of a process still until the owner goes, so that "while
// that process runs" does not depend on how fast it is; all but
// `except_thread` when one is given (a window's thread, which goes on
// handling its messages while the others wait).
class SuspendedProcess {
 public:
  explicit SuspendedProcess(DWORD process_id, DWORD except_thread = 0);
  ~SuspendedProcess();
  SuspendedProcess(const SuspendedProcess&) = delete;
  SuspendedProcess& operator=(const SuspendedProcess&) = delete;

  bool ok() const { return !threads_.empty(); }

  // Lets the held threads run for a moment and holds them again. A thread
  // may be held inside a lock that the running thread then waits for (the
  // process heap's, seen under load): a wait that sees no progress breathes.
  void Breathe();

 private:
  std::vector<ScopedHandle> threads_;
};

// Presses the button `button_id` of a system message box.
void PressMessageBoxButton(HWND box, int button_id);

}  // namespace zmbr::test
