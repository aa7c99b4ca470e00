#include "ui/InstallerPages.h"

#include <shlwapi.h>

#include <memory>

#include "common/ResourceBytes.h"
#include "engine/InstallationWorker.h"
#include "engine/SystemRegistration.h"
#include "settings/InstallationConfigure.h"
#include "ui/CMainDlg.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

namespace {

constexpr int kBackgroundFrameCount = 240;

}  // namespace

void ShowNextBackgroundFrame(SOUI::SImageWnd* image, HMODULE module) {
  if (!image)
    return;
  const int index = static_cast<int>(image->GetUserData() % kBackgroundFrameCount);
  const SOUI::SStringW name = SOUI::SStringW::Format(L"background_animation_index_%d", index);
  SOUI::SApplication& app = image->GetApp();
  const std::string_view bytes = ReadResourceBytes(module, name.c_str(), L"BACKGROUND_ANIMATION");
  SOUI::SImgDecoderFactory* decoder = app.GetRenderFactory()->GetImgDecoderFactory();
  if (!bytes.empty() && decoder) {
    if (SOUI::SImage frame = decoder->Decode(std::string(bytes)))
      image->SetImage(frame, /*filter_level=*/3);
  }
  image->SetUserData(static_cast<ULONG_PTR>(index) + 1);
}

LRESULT CMainDlg::OnInstallProgress(int percent) {
  // No lower bound: the worker never posts less than 0.
  const int shown = percent > 100 ? 100 : percent;
  if (auto* bar = FindChildByName2<SOUI::SProgress>(L"progress_installing"))
    bar->SetValue(shown);
  if (SOUI::SWindow* value = FindChildByName(L"text_installing_progress_value"))
    value->SetWindowText(SOUI::SStringW::Format(L"%d%%", shown));
  return 0;
}

LRESULT CMainDlg::OnInstallComplete() {
  // The worker leaves the auto-start entry alone on this road; the box only
  // proposes the configured choice, applied when the page is left.
  if (auto* auto_boot = FindChildByName2<SOUI::SCheckBox>(L"checkbox_auto_boot"))
    auto_boot->SetCheck(configuration_.GetAutoBoot());
  if (close_button_)
    close_button_->EnableWindow(true, true);
  if (page_switcher_)
    page_switcher_->SetCurSel(kCompletionPage);
  return 0;
}

LRESULT CMainDlg::OnInstallFailed(std::wstring* message) {
  const std::unique_ptr<std::wstring> owned(message);
  const std::wstring text = owned ? *owned : std::wstring();
  ShowBox(text.c_str(), L"安装失败", MB_OK | MB_ICONERROR);
  // No retry: the installer ends with the window.
  if (IsWindow(m_hWnd))
    DestroyWindow(m_hWnd);
  return 0;
}

void CMainDlg::OnExperienceNow() {
  // A second click can be handled before the close asked for below (a double
  // click; a message handled while the shell call waits): the client starts
  // once, and the window closes once.
  if (experience_requested_)
    return;
  experience_requested_ = true;
  const std::wstring client = installation_path_ + L"\\" + kClientExecutable;
  if (PathFileExistsW(client.c_str()))
    StartInstalledClient(installation_path_, services_.log);
  // The close request on this page applies the auto-start choice.
  PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CMainDlg::OnBackgroundFrameTimer() {
  ShowNextBackgroundFrame(FindChildByName2<SOUI::SImageWnd>(L"img_bkgnd_ani"),
                          GetApp().GetModule());
}

}  // namespace zmbr
