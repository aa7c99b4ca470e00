// The installer's main window: a translucent 848 x 448 window with three
// pages shown one after the other — choose and start, installing, complete.
// It starts the installation worker and from then on learns about the
// installation only through the messages the worker posts.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

#include "engine/InstallCancellation.h"
#include "engine/InstallationWorker.h"
#include "kit/SKit.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {

class CMainDlg : public SOUI::SHostWnd {
 public:
  // The pages of the page switcher.
  enum Page { kFirstPage = 0, kInstallingPage = 1, kCompletionPage = 2 };
  // The timer that steps the background picture; nothing starts it while
  // only the first frame exists.
  static constexpr UINT_PTR kBackgroundFrameTimer = 101;

  // `app` is the application of the installer's windows. `configuration`
  // receives the user's choices (the folder, the auto-start box) as the last
  // of its sources; the worker starts from a snapshot of it. `services` (the
  // log and the reporter) go to that worker; the window adds its own cancel.
  // All three outlive the window.
  CMainDlg(SOUI::SApplication& app,
           InstallationConfigure& configuration,
           InstallationServices services);
  ~CMainDlg() override;

  // What the window holds, for start-up and tests.
  const std::wstring& GetInstallationPath() const { return installation_path_; }
  ULONGLONG GetRequiredSize() const { return required_size_; }
  ULONGLONG GetFreeSpaceBytes() const { return free_space_; }
  // The page shown, or -1 without a page switcher.
  int GetCurrentPage() const;

  // Puts `folder` + "\zmbr" into the path edit, as a folder picked in the
  // browser does.
  void SetInstallDir(const std::wstring& folder);
  // Reads the free space of the installation path's volume into the window
  // and shows it, red when the installation would not fit or the space is
  // unknown.
  void RefreshDiskSpace();

 protected:
  bool OnFireEvent(SOUI::EventArgs& args) override;
  BOOL ProcessWindowMessage(HWND window,
                            UINT message,
                            WPARAM wparam,
                            LPARAM lparam,
                            LRESULT& result) override;

 private:
  // First page and closing.
  LRESULT OnInitDialog();
  void OnQuickInstall();
  // Hands the chosen folder to a new worker and shows the installing page.
  void StartWorker();
  // A patch installer's first page: no folder to choose or browse for.
  void HideFolderChoice();
  void OnToggleCustomInstall();
  void OnChangePath();
  void OnInstallDirChanged();
  void OnCloseRequest();
  void OpenLicenceAgreement();
  // Enter and Esc: true when the key was used.
  bool OnKeyDown(WPARAM key);
  // Installing and completion pages (InstallerPages.cpp).
  LRESULT OnInstallProgress(int percent);
  LRESULT OnInstallComplete();
  LRESULT OnInstallFailed(std::wstring* message);
  void OnExperienceNow();
  void OnBackgroundFrameTimer();

  // A box of the window's own message box, owned by this window.
  int ShowBox(const wchar_t* text, const wchar_t* caption, UINT type);

  // Control references into the kit's tree; not owned, valid while the
  // window exists.
  SOUI::SWindow* close_button_ = nullptr;
  SOUI::STabCtrl* page_switcher_ = nullptr;
  SOUI::SWindow* licence_line_ = nullptr;
  SOUI::SWindow* disk_space_line_ = nullptr;
  SOUI::SWindow* path_row_ = nullptr;
  SOUI::SWindow* path_edit_ = nullptr;
  // The folder chosen, always the normalised text of the path edit.
  std::wstring installation_path_;
  ULONGLONG required_size_;
  // Free bytes on the installation path's volume; 0 while not determined.
  ULONGLONG free_space_ = 0;
  InstallationConfigure& configuration_;
  InstallationServices services_;
  // Set when the window is closed from outside while installing.
  InstallCancellation cancellation_;
  // "立即体验" has been handled: the client was started and the close asked.
  bool experience_requested_ = false;
  // The installation worker, kept so that a cancel can wait for it; it ends
  // by itself after its last message.
  std::thread worker_;
};

}  // namespace zmbr
