#include "uninstaller/UninstallWindow.h"

namespace zmbr::uninstall {

namespace {

// The done page's note when the folder stays for the files left in it.
constexpr wchar_t kFolderKeptNote[] = L"安装目录中有您的文件，已保留。";

}  // namespace

CUninstallDlg::CUninstallDlg(SOUI::SApplication& app,
                             std::function<bool(const std::function<void(int)>&)> removal,
                             std::function<bool()> folder_kept)
    : SOUI::SHostWnd(app, L"LAYOUT:XML_UNINSTALLWND"),
      removal_(std::move(removal)),
      folder_kept_(std::move(folder_kept)) {}

CUninstallDlg::~CUninstallDlg() {
  // The worker posts its last message before it ends; it is never left
  // running past the window.
  if (worker_.joinable())
    worker_.join();
}

int CUninstallDlg::GetCurrentPage() const {
  // -1 until OnInitDialog has found the tab control.
  return pages_ ? pages_->GetCurSel() : -1;
}

BOOL CUninstallDlg::ProcessWindowMessage(HWND /*window*/,
                                         UINT message,
                                         WPARAM wparam,
                                         LPARAM /*lparam*/,
                                         LRESULT& result) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      result = 0;
      return TRUE;
    case WM_SHOWWINDOW:
      // The removal starts once the removing page is on the screen: started
      // before, it was over before the page's first frame.
      if (wparam && !worker_.joinable() && !done_)
        StartRemoval();
      return FALSE;
    case WM_KEYDOWN:
      return OnKeyDown(wparam) ? TRUE : FALSE;
    case WM_UNINSTALL_PROGRESS:
      OnProgress(static_cast<int>(wparam));
      result = 0;
      return TRUE;
    case WM_UNINSTALL_DONE:
      OnDone(wparam != 0);
      result = 0;
      return TRUE;
    case WM_CLOSE:
      // Not while removing: a half-removed installation is worse than a wait.
      if (done_)
        Close();
      result = 0;
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) != SC_CLOSE)
        return FALSE;
      if (done_)
        Close();
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

bool CUninstallDlg::OnFireEvent(SOUI::EventArgs& args) {
  if (args.id != SOUI::EVT_CMD)
    return false;
  if (args.nameFrom == L"btn_finish" || args.nameFrom == L"btn_close") {
    if (done_)
      Close();
    // The click counts as handled even while the removal runs and nothing is closed.
    return true;
  }
  return false;
}

void CUninstallDlg::OnInitDialog() {
  pages_ = FindChildByName2<SOUI::STabCtrl>(L"tab_uninstaller");
  if (SOUI::SWindow* close = FindChildByName(L"btn_close"))
    close->EnableWindow(false, true);
}

void CUninstallDlg::StartRemoval() {
  const HWND window = m_hWnd;
  worker_ = std::thread([this, window] {
    const bool complete = removal_([window](int percent) {
      PostMessageW(window, WM_UNINSTALL_PROGRESS, static_cast<WPARAM>(percent), 0);
    });
    PostMessageW(window, WM_UNINSTALL_DONE, complete ? 1 : 0, 0);
  });
}

bool CUninstallDlg::OnKeyDown(WPARAM key) {
  if (!done_ || (key != VK_RETURN && key != VK_ESCAPE))
    return false;
  Close();
  return true;
}

void CUninstallDlg::OnProgress(int percent) {
  const int shown = percent > 100 ? 100 : (percent < 0 ? 0 : percent);
  SOUI::SWindow* value = FindChildByName(L"text_uninstalling_progress_value");
  const SOUI::SStringW text = SOUI::SStringW::Format(L"%d%%", shown);
  if (value && value->GetWindowText() == text)
    return;
  if (auto* bar = FindChildByName2<SOUI::SProgress>(L"progress_uninstalling"))
    bar->SetValue(shown);
  if (value)
    value->SetWindowText(text);
  // Drawn now: the removal's steps come faster than posted frames, which
  // would show only the last of them.
  UpdateNow();
}

void CUninstallDlg::OnDone(bool complete) {
  done_ = true;
  complete_ = complete;
  if (worker_.joinable())
    worker_.join();
  if (!complete) {
    if (SOUI::SWindow* text = FindChildByName(L"text_uninstall_done"))
      text->SetWindowText(L"卸载未完成");
    if (SOUI::SWindow* note = FindChildByName(L"text_uninstall_note"))
      note->SetWindowText(L"部分文件正在使用，请关闭相关程序后重试。");
  } else if (folder_kept_ && folder_kept_()) {
    if (SOUI::SWindow* note = FindChildByName(L"text_uninstall_note"))
      note->SetWindowText(kFolderKeptNote);
  }
  if (SOUI::SWindow* close = FindChildByName(L"btn_close"))
    close->EnableWindow(true, true);
  if (pages_)
    pages_->SetCurSel(kDonePage);
}

void CUninstallDlg::Close() {
  // A second request after the window is gone does nothing.
  if (IsWindow(m_hWnd))
    DestroyWindow(m_hWnd);
}

}  // namespace zmbr::uninstall
