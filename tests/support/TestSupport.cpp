/*
 * Lets a test wait for, find and control processes and windows while its own thread keeps handling
 * messages. The waiting functions share one polling loop, which ChildProcess and
 * WaitForProcessWindow build on. Window searches pass a WindowQuery through EnumWindows to a
 * callback that collects the matches. SuspendedProcess owns handles to the threads it has stopped
 * and resumes them when destroyed.
 */
#include "tests/support/TestSupport.h"

#include <tlhelp32.h>

#include <thread>

#include "common/DirectoryWalk.h"

namespace zmbr::test {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  // The + 1 keeps the trailing backslash. Without any backslash, npos + 1 wraps to 0 and the
  // result is empty.
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

namespace {

// Polls `condition` while pumping this thread's messages: after every message
// with `each_message`, else after the whole queue (and a short pause).
bool Wait(const std::function<bool()>& condition,
          std::chrono::milliseconds timeout,
          bool each_message) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition comes before the deadline, so it is tried at least once even with a zero
    // timeout, and a late success still counts.
    if (condition())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    MSG message;
    bool handled = false;
    // With each_message the loop stops after one message, so the condition sees the state between
    // two messages. Otherwise it empties the queue first, and a short-lived state can pass unseen.
    while ((!each_message || !handled) && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
      handled = true;
    }
    // After a handled message in each_message mode there is no pause, so a backlog is worked off
    // at full speed; an idle queue sleeps to spare the processor.
    if (!each_message || !handled)
      std::this_thread::sleep_for(each_message ? 1ms : 20ms);
  }
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return Wait(condition, timeout, /*each_message=*/false);
}

bool WaitUntilAfterAnyMessage(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
  return Wait(condition, timeout, /*each_message=*/true);
}

ChildProcess ChildProcess::Start(const std::wstring& program, const std::wstring& arguments) {
  ChildProcess child;
  std::wstring command_line = L"\"" + program + L"\"";
  if (!arguments.empty())
    command_line += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write to the command line, so it gets the string's own mutable buffer. On
  // failure the child keeps an invalid handle and id 0, which started() reports.
  if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &info)) {
    // The thread handle is not needed. The process handle is kept, and while it is open the system
    // cannot reuse the process id.
    CloseHandle(info.hThread);
    child.process_.Reset(info.hProcess);
    child.id_ = info.dwProcessId;
  }
  return child;
}

bool ChildProcess::IsRunning() const {
  // A zero wait only asks for the state: the handle is signalled once the process has ended.
  return process_.IsValid() && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

bool ChildProcess::WaitForExit(DWORD& exit_code, std::chrono::milliseconds timeout) const {
  if (!process_.IsValid())
    return false;
  // Polling instead of blocking on the handle keeps this thread's windows answering, which the
  // child may depend on in order to exit.
  if (!WaitUntil([this] { return !IsRunning(); }, timeout))
    return false;
  return GetExitCodeProcess(process_.Get(), &exit_code) != FALSE;
}

void ChildProcess::Kill() {
  if (IsRunning()) {
    TerminateProcess(process_.Get(), 255);
    // TerminateProcess returns before the process is gone, so this waits up to 10 seconds for the
    // end.
    WaitForSingleObject(process_.Get(), 10000);
  }
}

std::wstring WindowTitle(HWND window) {
  wchar_t title[512] = {};
  GetWindowTextW(window, title, 512);
  return title;
}

namespace {
struct WindowQuery {
  // 0, the idle process's id, which owns no window: windows of any process.
  DWORD process_id;
  // Borrowed pointers: the strings must outlive the EnumWindows call.
  const std::wstring* title;
  const std::wstring* class_name;
  std::vector<HWND> found;
};

// Returns TRUE for a rejected window too, since FALSE would end the enumeration. Title and class
// must match exactly, including case; an empty filter accepts any window.
BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter) {
  auto* query = reinterpret_cast<WindowQuery*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if ((query->process_id != 0 && owner != query->process_id) || !IsWindowVisible(window))
    return TRUE;
  if (!query->title->empty() && WindowTitle(window) != *query->title)
    return TRUE;
  if (!query->class_name->empty()) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    if (*query->class_name != name)
      return TRUE;
  }
  query->found.push_back(window);
  return TRUE;
}
}  // namespace

std::vector<HWND> FindProcessWindows(DWORD process_id,
                                     const std::wstring& title,
                                     const std::wstring& class_name) {
  WindowQuery query{process_id, &title, &class_name, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

std::vector<HWND> FindWindowsOfClass(const std::wstring& class_name) {
  // The query stores an address, so the empty title needs a named string that lives through the
  // search.
  const std::wstring any_title;
  WindowQuery query{0, &any_title, &class_name, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

HWND WaitForProcessWindow(DWORD process_id,
                          const std::wstring& title,
                          const std::wstring& class_name,
                          std::chrono::milliseconds timeout) {
  HWND window = nullptr;
  // The result can be ignored: window stays null when the time runs out.
  WaitUntil(
      [&] {
        auto windows = FindProcessWindows(process_id, title, class_name);
        if (!windows.empty())
          window = windows.front();
        return window != nullptr;
      },
      timeout);
  return window;
}

SuspendedProcess::SuspendedProcess(DWORD process_id, DWORD except_thread) {
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = snapshot && Thread32First(snapshot.Get(), &entry); more;
       more = Thread32Next(snapshot.Get(), &entry)) {
    if (entry.th32OwnerProcessID != process_id || entry.th32ThreadID == except_thread)
      continue;
    ScopedHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
    // Only threads that were really suspended are stored, so each later resume matches one
    // suspend.
    if (thread && SuspendThread(thread.Get()) != static_cast<DWORD>(-1))
      threads_.push_back(std::move(thread));
  }
}

SuspendedProcess::~SuspendedProcess() {
  for (ScopedHandle& thread : threads_)
    ResumeThread(thread.Get());
}

// Resumes and suspends each thread once, which leaves its suspend count where it was and lets the
// destructor's single resume still free it.
void SuspendedProcess::Breathe() {
  for (ScopedHandle& thread : threads_)
    ResumeThread(thread.Get());
  Sleep(20);
  for (ScopedHandle& thread : threads_)
    SuspendThread(thread.Get());
}

void PressMessageBoxButton(HWND box, int button_id) {
  // Posted rather than sent, so the caller does not wait for the box to handle the click.
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button_id, BN_CLICKED), 0);
}

std::set<std::wstring> FolderEntries(const std::wstring& folder) {
  std::set<std::wstring> names;
  ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    names.insert(entry.cFileName);
    return true;
  });
  return names;
}

}  // namespace zmbr::test
