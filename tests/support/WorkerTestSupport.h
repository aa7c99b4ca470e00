// Runs the installation worker in this process against a real window and
// records what it posts, in order.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "engine/InstallationWorker.h"

namespace zmbr::test {

// What the installer's entry point hands the worker and the window: a report
// front of the test's own (a real one: its events go to the reporting port),
// no log and no way to cancel.
InstallationServices ReportingServices();

struct WorkerMessage {
  UINT message;
  int progress;          // WM_INSTALL_PROGRESS
  std::wstring failure;  // WM_INSTALL_FAILED (the text; the string is deleted)
};

// A hidden top-level window whose messages from the worker are recorded.
class WorkerMessageWindow {
 public:
  WorkerMessageWindow();
  ~WorkerMessageWindow();
  WorkerMessageWindow(const WorkerMessageWindow&) = delete;
  WorkerMessageWindow& operator=(const WorkerMessageWindow&) = delete;

  HWND handle() const { return window_; }
  // Dispatches every message waiting in this thread's queue.
  void Drain();
  const std::vector<WorkerMessage>& messages() const { return messages_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  HWND window_ = nullptr;
  std::vector<WorkerMessage> messages_;
};

// Makes the existing folder `folder` an earlier installation of the uninstall
// key `uninstall_sub_key` (32-bit view), as the installer takes one over: the
// key's InstallLocation names it, it holds "uninstall.dat" and, with
// `manifest`, an installation manifest that lists nothing. False when any of
// it cannot be written.
[[nodiscard]] bool MakeEarlierInstallation(const std::wstring& folder,
                                           const std::wstring& uninstall_sub_key,
                                           bool manifest = true);

// Removes what an installation registers outside its folder: the uninstall
// and executable-path keys, the autorun value, the start-menu folder and the
// desktop link.
void RemoveInstallationTraces();

}  // namespace zmbr::test
