#include "ui/CMainDlg.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>

#include "common/FolderCreation.h"
#include "common/LibrarySearch.h"
#include "common/ScopedCom.h"
#include "common/ShellUserStart.h"
#include "engine/InstallCancellation.h"
#include "engine/InstallLog.h"
#include "engine/InstallPathRules.h"
#include "engine/InstallationWorker.h"
#include "engine/ProtectedFolder.h"
#include "engine/SystemRegistration.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "settings/InstallationConfigure.h"
#include "ui/InstallPathCheck.h"
#include "ui/RunningClientQuestion.h"
#include "ui/TalvinMessageBoxDialog.h"
#include "zmbr_settings.h"

namespace zmbr {

namespace {

// The box's own close button, besides the IDOK-style results.
constexpr int kBoxClosed = 8;
// The folder browser: file-system folders only, no network below domains,
// an edit box and the resizable dialog.
constexpr UINT kBrowseFlags =
    BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;
constexpr wchar_t kProductSubFolder[] = L"zmbr";
// The string that the first page shows while the free space is unknown;
// the name keeps the spelling that the layouts and the translations use.
// The window's own log lines name the installer.
constexpr wchar_t kLogSource[] = L"ZMBRClientInstaller";
constexpr wchar_t kUnknownSpaceString[] = L"@string/available_space_defalut";
constexpr wchar_t kLicenceAgreementUrl[] =
    L"https://" ZMBR_LICENCE_HOST L"/userAgreement_check.html";

// Where the folder browser opens, and over which window.
struct BrowseStart {
  HWND owner;
  std::wstring folder;
};

// The folder itself when it exists, else its nearest existing parent; empty
// when not even its drive exists.
std::wstring NearestExistingFolder(std::wstring folder) {
  while (!folder.empty()) {
    if (PathIsDirectoryW(folder.c_str()))
      return folder;
    const size_t separator = folder.find_last_of(L'\\');
    if (separator == std::wstring::npos)
      return {};
    // A drive's root keeps its backslash ("C:\\").
    folder.resize(separator > 0 && folder[separator - 1] == L':' ? separator + 1 : separator);
    if (folder.size() <= 3 && !PathIsDirectoryW(folder.c_str()))
      return {};
  }
  return {};
}

// Once the browser is up: it shows the chosen folder (or the nearest one
// that exists) selected, so OK takes it, and stands over the window's
// centre instead of its top-left corner.
int CALLBACK OnBrowserEvent(HWND dialog, UINT message, LPARAM /*param*/, LPARAM data) {
  if (message != BFFM_INITIALIZED)
    return 0;
  const auto* start = reinterpret_cast<const BrowseStart*>(data);
  if (!start->folder.empty()) {
    const auto folder = reinterpret_cast<LPARAM>(start->folder.c_str());
    SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, folder);
    // Once more from the browser's own loop: Wine's tree sometimes stops
    // part of the way down while it is still filling it (seen: the user's
    // profile folder selected instead of a folder in it). The text outlives
    // the browser.
    PostMessageW(dialog, BFFM_SETSELECTIONW, TRUE, folder);
  }
  RECT owner, own;
  if (GetWindowRect(start->owner, &owner) && GetWindowRect(dialog, &own)) {
    const int width = own.right - own.left, height = own.bottom - own.top;
    SetWindowPos(dialog, nullptr, (owner.left + owner.right - width) / 2,
                 (owner.top + owner.bottom - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return 0;
}

}  // namespace

CMainDlg::CMainDlg(SOUI::SApplication& app,
                   InstallationConfigure& configuration,
                   InstallationServices services)
    : SOUI::SHostWnd(app, L"LAYOUT:XML_MAINWND"),
      required_size_(kRequiredInstallSize),
      configuration_(configuration),
      services_(std::move(services)) {
  services_.cancellation = &cancellation_;
}

CMainDlg::~CMainDlg() {
  // The process must not end under a running worker.
  if (worker_.joinable())
    worker_.join();
}

int CMainDlg::GetCurrentPage() const {
  return page_switcher_ ? page_switcher_->GetCurSel() : -1;
}

int CMainDlg::ShowBox(const wchar_t* text, const wchar_t* caption, UINT type) {
  SOUI::TalvinMessageBoxDialog box(GetApp());
  return box.ShowMessage(m_hWnd, text, caption, type);
}

BOOL CMainDlg::ProcessWindowMessage(HWND /*window*/,
                                    UINT message,
                                    WPARAM wparam,
                                    LPARAM lparam,
                                    LRESULT& result) {
  (void)lparam;
  switch (message) {
    case WM_INITDIALOG:
      result = OnInitDialog();
      // The manifest makes the process DPI-aware, so Windows does not enlarge
      // the window: it starts at its monitor's scale itself.
      SetScale(SOUI::NormalizeDpiScale(SOUI::GetWindowScale(m_hWnd)));
      return TRUE;
    case WM_KEYDOWN:
      return OnKeyDown(wparam) ? TRUE : FALSE;
    case WM_CLOSE:
      OnCloseRequest();
      result = 0;
      return TRUE;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are Windows' own.
      if ((wparam & 0xFFF0) != SC_CLOSE)
        return FALSE;
      // While installing, Alt+F4 and the task bar's close do nothing.
      if (GetCurrentPage() != kInstallingPage && page_switcher_)
        OnCloseRequest();
      result = 0;
      return TRUE;
    case WM_TIMER:
      if (wparam == kBackgroundFrameTimer)
        OnBackgroundFrameTimer();
      return FALSE;
    case WM_INSTALL_PROGRESS:
      result = OnInstallProgress(static_cast<int>(wparam));
      return TRUE;
    case WM_INSTALL_COMPLETE:
      result = OnInstallComplete();
      return TRUE;
    case WM_INSTALL_FAILED:
      result = OnInstallFailed(reinterpret_cast<std::wstring*>(wparam));
      return TRUE;
    default:
      return FALSE;
  }
}

bool CMainDlg::OnFireEvent(SOUI::EventArgs& args) {
  if (args.id == SOUI::EVT_RE_NOTIFY) {
    if (args.nameFrom != L"edit_install_dir" || args.notifyCode != EN_CHANGE)
      return false;
    OnInstallDirChanged();
    return true;
  }
  if (args.id != SOUI::EVT_CMD)
    return false;
  const SOUI::SStringW& sender = args.nameFrom;
  if (sender == L"btn_close")
    OnCloseRequest();
  else if (sender == L"btn_min")
    SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (sender == L"btn_quick_installation")
    OnQuickInstall();
  else if (sender == L"btn_custom_installation")
    OnToggleCustomInstall();
  else if (sender == L"btn_experience_immediately")
    OnExperienceNow();
  else if (sender == L"btn_change_path")
    OnChangePath();
  else if (sender == L"text_license_agreement")
    OpenLicenceAgreement();
  else
    return false;
  return true;
}

LRESULT CMainDlg::OnInitDialog() {
  close_button_ = FindChildByName(L"btn_close");
  page_switcher_ = FindChildByName2<SOUI::STabCtrl>(L"tab_installer");
  if (!page_switcher_)
    GetApp().Log().Format(SOUI::SLogLevel::Error, kLogSource, L"CMainDlg::OnInitDialog",
                          L"tab_installer is not a tab control");
  licence_line_ = FindChildByName(L"container_license_agreement");
  disk_space_line_ = FindChildByName(L"container_disk_space");
  path_row_ = FindChildByName(L"container_change_path");
  path_edit_ = FindChildByName(L"edit_install_dir");

  if (SOUI::SWindow* version = FindChildByName(L"text_version"))
    version->SetWindowText(configuration_.GetVersion());
  if (SOUI::SWindow* size = FindChildByName(L"text_software_size"))
    size->SetWindowText(FormatByteSize(required_size_));

  // An earlier installation's folder wins over the configured one, so that an
  // update lands where the client already is. A patch updates that folder
  // and no other: there is no folder to choose (with none registered, the
  // worker says the patch does not apply).
  std::wstring path = ReadPreviousInstallLocation(configuration_.GetRegSubKeyUninstall());
  if (services_.patch)
    HideFolderChoice();
  else if (path.empty())
    path = configuration_.GetInstallationPath();
  // The edit's change notification fills the path and the disk-space line.
  if (path_edit_)
    path_edit_->SetWindowText(path);

  if (services_.reporter) {
    services_.reporter->Track("install_pac_open_success",
                              make_properties([](PropertiesBase* properties) {
                                properties->SetString("x_source", kSourceNormal);
                              }));
  }
  return 0;
}

bool CMainDlg::OnKeyDown(WPARAM key) {
  switch (key) {
    case VK_RETURN:
      // The first page's default button.
      if (GetCurrentPage() != kFirstPage)
        return false;
      OnQuickInstall();
      return true;
    case VK_ESCAPE:
      // As the close button, and only while it can be pressed.
      if (!close_button_ || !close_button_->IsVisible(true) || close_button_->IsDisabled(true))
        return false;
      OnCloseRequest();
      return true;
    default:
      return false;
  }
}

void CMainDlg::OnQuickInstall() {
  constexpr UINT kWarning = MB_OK | MB_ICONWARNING;
  // Also in the custom view, where the licence line is hidden.
  auto* licence = FindChildByName2<SOUI::SCheckBox>(L"checkbox_license_agreement");
  if (licence && !licence->IsChecked()) {
    ShowBox(L"请先同意许可协议！", nullptr, kWarning);
    return;
  }
  if (!CloseRunningClient(GetApp(), m_hWnd, installation_path_))
    return;
  // The patch's worker checks the registered folder itself, and changes
  // nothing when it does not apply: no folder is made or asked about here.
  if (services_.patch) {
    StartWorker();
    return;
  }
  if (!CheckInstallPath(GetApp(), m_hWnd, installation_path_))
    return;
  // A free space of 0 was not determined and counts as no room.
  if (required_size_ != 0 && !(required_size_ < free_space_)) {
    ShowBox(L"磁盘剩余空间不足，请选择其它安装路径！", nullptr, kWarning);
    return;
  }
  // A folder made here is writable only by administrators.
  if (!PathFileExistsW(installation_path_.c_str()) &&
      !CreateProtectedFolderTree(installation_path_)) {
    ShowBox(L"安装路径不存在，请设置安装路径！", nullptr, kWarning);
    return;
  }
  StartWorker();
}

void CMainDlg::StartWorker() {
  // The configuration keeps the user's folder; the worker starts from a copy
  // of the configuration taken now.
  configuration_.SetInstallationPath(installation_path_);
  if (worker_.joinable())
    worker_.join();
  cancellation_.Clear();
  worker_ = LaunchInstallationThread(m_hWnd, configuration_.Snapshot(), services_);
  if (close_button_)
    close_button_->EnableWindow(false, true);
  if (page_switcher_)
    page_switcher_->SetCurSel(kInstallingPage);
}

void CMainDlg::OnToggleCustomInstall() {
  if (!licence_line_)
    return;
  const bool open = licence_line_->IsVisible(/*check_parent=*/false);
  licence_line_->SetVisible(!open, true);
  if (disk_space_line_)
    disk_space_line_->SetVisible(open, true);
  if (path_row_)
    path_row_->SetVisible(open, true);
  if (SOUI::SWindow* button = FindChildByName(L"btn_custom_installation"))
    button->SetAttribute(L"iconIndex", open ? L"1" : L"0");
}

void CMainDlg::HideFolderChoice() {
  for (const wchar_t* name :
       {L"btn_custom_installation", L"container_change_path", L"container_disk_space"}) {
    if (SOUI::SWindow* control = FindChildByName(name)) {
      control->SetVisible(false, true);
      control->EnableWindow(false, true);
    }
  }
}

void CMainDlg::OnChangePath() {
  ScopedItemIdList drives;
  SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, drives.Receive());
  wchar_t display_name[MAX_PATH] = {};
  BrowseStart start = {m_hWnd, NearestExistingFolder(installation_path_)};
  BROWSEINFOW browse = {};
  browse.hwndOwner = m_hWnd;
  browse.pidlRoot = drives.Get();
  browse.pszDisplayName = display_name;
  browse.lpszTitle = L"请选择Zembra加速器的安装路径";
  browse.ulFlags = kBrowseFlags;
  browse.lpfn = &OnBrowserEvent;
  browse.lParam = reinterpret_cast<LPARAM>(&start);
  wchar_t folder[MAX_PATH] = {};
  {
    ScopedItemIdList chosen(SHBrowseForFolderW(&browse));
    if (!chosen.Get() || !SHGetPathFromIDListW(chosen.Get(), folder))
      return;
  }
  if (folder[0] != L'\0')
    SetInstallDir(folder);
}

void CMainDlg::SetInstallDir(const std::wstring& folder) {
  wchar_t combined[MAX_PATH + 1] = {};
  // Too long to combine: the path stays as it was.
  if (!PathCombineW(combined, folder.c_str(), kProductSubFolder))
    return;
  if (path_edit_)
    path_edit_->SetWindowText(combined);
}

void CMainDlg::OnInstallDirChanged() {
  if (!path_edit_)
    return;
  installation_path_ = path_edit_->GetWindowText();
  NormaliseInstallPath(installation_path_);
  RefreshDiskSpace();
}

void CMainDlg::RefreshDiskSpace() {
  SOUI::SWindow* available = FindChildByName(L"text_available_space");
  if (!path_edit_ || !available)
    return;
  free_space_ = 0;
  if (GetFreeDiskSpace(installation_path_, free_space_)) {
    available->SetAttribute(L"colorText",
                            required_size_ < free_space_ ? L"#272E35" : L"@color/red");
    available->SetWindowText(FormatByteSize(free_space_));
  } else {
    available->SetAttribute(L"colorText", L"@color/red");
    available->SetWindowText(Translate(GetApp().ResolveStringRef(kUnknownSpaceString)));
  }
}

void CMainDlg::OnCloseRequest() {
  if (!IsWindow(m_hWnd))
    return;
  const int page = GetCurrentPage();
  if (page_switcher_ && page != kCompletionPage) {
    const int answer =
        ShowBox(L"您确定取消安装Zembra加速器吗？", nullptr, MB_OKCANCEL | MB_ICONWARNING);
    if (answer == IDCANCEL || answer == kBoxClosed)
      return;
    // Only a WM_CLOSE from outside (an "end task", a log-off) gets here while
    // installing: stop the worker at its next safe point and wait for it, so
    // that nothing is written after the window has gone.
    if (page == kInstallingPage) {
      cancellation_.Request();
      if (worker_.joinable())
        worker_.join();
    }
  }
  // Leaving the completion page is the one moment the auto-start choice of
  // an interactive installation is applied.
  if (page == kCompletionPage) {
    if (auto* auto_boot = FindChildByName2<SOUI::SCheckBox>(L"checkbox_auto_boot")) {
      const bool enable = auto_boot->IsChecked();
      configuration_.SetAutoBoot(enable);
      SetAutoRun(enable, installation_path_);
    }
  }
  // The kit ends the message loop with 1 when the main window goes.
  if (IsWindow(m_hWnd))
    DestroyWindow(m_hWnd);
}

void CMainDlg::OpenLicenceAgreement() {
  // The browser runs as the desktop shell's user, not as administrator: the
  // system's URL handler hands the address to the user's default browser.
  const std::wstring handler = SystemLibraryPath(L"rundll32.exe");
  DWORD shell_error = ERROR_SUCCESS;
  if (!handler.empty() &&
      StartWithShellToken(
          handler,
          std::wstring(L"rundll32.exe url.dll,FileProtocolHandler ") + kLicenceAgreementUrl,
          std::wstring(), SW_SHOWNORMAL, shell_error))
    return;
  if (services_.log) {
    services_.log->Write(
        "the licence opens as the installer's user: no desktop shell's token (error " +
        std::to_string(shell_error) + ")");
  }
  ShellExecuteW(nullptr, L"open", kLicenceAgreementUrl, nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace zmbr
