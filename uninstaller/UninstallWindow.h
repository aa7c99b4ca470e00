// The uninstaller's window, in the installer's look: a progress page while
// the removal runs on a thread of its own, then "卸载完成" and a button that
// closes it. The question before it is the installer's message box.
#pragma once

#include <windows.h>

#include <functional>
#include <thread>

#include "kit/SKit.h"

namespace zmbr::uninstall {

constexpr UINT WM_UNINSTALL_PROGRESS = WM_USER + 1100;  // wParam: percent
constexpr UINT WM_UNINSTALL_DONE = WM_USER + 1101;      // wParam: 1 when complete

class CUninstallDlg : public SOUI::SHostWnd {
 public:
  enum Page { kRemovingPage = 0, kDonePage = 1 };

  // `app` is the application of the uninstaller's windows and outlives this
  // one. `removal` runs on the window's worker thread and reports its
  // percent through the callback it is given; it returns whether it was
  // complete. `folder_kept`, asked once a complete removal has ended, tells
  // whether the installation folder stays because other files are left in
  // it: the done page then says so.
  CUninstallDlg(SOUI::SApplication& app,
                std::function<bool(const std::function<void(int)>&)> removal,
                std::function<bool()> folder_kept = nullptr);
  ~CUninstallDlg() override;

  // Whether the removal ended complete; valid once the window has ended.
  bool complete() const { return complete_; }
  int GetCurrentPage() const;

 protected:
  bool OnFireEvent(SOUI::EventArgs& args) override;
  BOOL ProcessWindowMessage(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            LRESULT& result) override;

 private:
  void OnInitDialog();
  void StartRemoval();
  // Enter and Esc on the done page: true when the key was used.
  bool OnKeyDown(WPARAM key);
  void OnProgress(int percent);
  void OnDone(bool complete);
  void Close();

  std::function<bool(const std::function<void(int)>&)> removal_;
  std::function<bool()> folder_kept_;
  std::thread worker_;
  bool done_ = false;
  bool complete_ = false;
  SOUI::STabCtrl* pages_ = nullptr;
};

}  // namespace zmbr::uninstall
