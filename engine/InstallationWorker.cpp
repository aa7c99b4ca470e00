#include "engine/InstallationWorker.h"

#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/NoFollowFiles.h"
#include "common/TextConversion.h"
#include "engine/PayloadExtraction.h"
#include "engine/PreInstallCleanup.h"
#include "engine/ProtectedFolder.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "reporting/ChannelIdentifiers.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "startup/InstallationConfigure.h"

namespace zmbr {
namespace {

constexpr wchar_t kTempFolder[] = L"tmp";
constexpr wchar_t kLibraryTempFile[] = L"\\tmp\\7z.dll";
constexpr wchar_t kPayloadTempFile[] = L"\\tmp\\InstallationFiles.7z";

constexpr wchar_t kFailureLibrary[] = L"获取安装文件失败（-1）！";
constexpr wchar_t kFailurePayload[] = L"获取安装文件失败（-2）！";
constexpr wchar_t kFailureExtraction[] = L"解压安装文件失败（-3）！";
constexpr wchar_t kFolderNotCreated[] = L"安装路径创建失败！";

constexpr int kProgressCleaned = 3;
constexpr int kExtractionBase = 3;
constexpr int kExtractionSpan = 90;
constexpr int kProgressUninstallData = 95;
constexpr int kProgressRegistered = 98;
constexpr int kProgressStartMenu = 99;
constexpr int kProgressDesktop = 100;

void PostProgress(HWND window, int percent) {
  if (window)
    PostMessageW(window, WM_INSTALL_PROGRESS, static_cast<WPARAM>(percent), 0);
}

// Ownership of the text passes to the window once the post succeeds.
void PostFailure(HWND window, const wchar_t* text) {
  if (window == nullptr)
    return;
  auto message = std::make_unique<std::wstring>(text);
  if (PostMessageW(window, WM_INSTALL_FAILED, reinterpret_cast<WPARAM>(message.get()), 0))
    message.release();
}

// A folder made here gets administrators-only write access; an existing one
// keeps its permissions.
bool EnsureFolder(const std::wstring& folder) {
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  return CreateProtectedFolderTree(folder);
}

void ReportSuccess(bool silent) {
  const std::string spid = ReadSpid();
  const std::string sale_id = ReadSaleId();
  CReporter::Instance()->SetCommonProperties(make_properties([&](PropertiesBase* properties) {
    properties->SetString("spid", spid);
    properties->SetString("x_feature", spid);
    properties->SetString("sale_id", sale_id);
    properties->SetString("x_page", sale_id);
  }));
  CReporter::Instance()->Track("install_success", make_properties([&](PropertiesBase* properties) {
                                 properties->SetString("x_source", silent ? "slience" : "normal");
                               }));
}

}  // namespace

bool StartInstalledClient(const std::wstring& installation_folder) {
  wchar_t system_folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return false;
  const std::wstring interpreter = std::wstring(system_folder) + L"\\cmd.exe";
  // /d: the interpreter's AutoRun commands (which the registry holds, also
  // the user's own) are not run along.
  const std::wstring parameters = std::wstring(L"/d /c Start \"\" \"") + kClientExecutable + L"\"";
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", interpreter.c_str(), parameters.c_str(),
                                         installation_folder.c_str(), SW_HIDE);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

void RunInstallation(HWND target_window) {
  auto configure = InstallationConfigure::GetInstance();
  const std::wstring folder = configure->GetInstallationPath();

  DeletePreDeletedFiles(folder);
  DeleteUninstallKey(kLegacyUninstallKeyName);
  PostProgress(target_window, kProgressCleaned);

  if (!EnsureFolder(folder)) {
    // Debug lines are in the ANSI code page, like the extraction's.
    OutputDebugStringA(WideToAnsi(kFolderNotCreated).c_str());
    // A window is waiting on its progress page: give it a way out.
    PostFailure(target_window, kFolderNotCreated);
    return;
  }

  const std::wstring library = folder + kLibraryTempFile;
  const std::wstring payload = folder + kPayloadTempFile;
  {
    // The folder may be writable by other users. Until the temporary files
    // are gone, it and "tmp" are held open (so neither can be renamed or
    // replaced by a link), neither may be a link, and "tmp", when made here,
    // is writable only by administrators.
    ProtectedFolderSecurity security;
    HeldFolders held;
    if (!held.HoldRoot(folder) || !held.Hold(kTempFolder, /*create=*/true, security.get())) {
      PostFailure(target_window, kFailureLibrary);
      return;
    }
    // The library file stays open against writers until it has been loaded,
    // and the loaded module must be that file.
    ScopedHandle locked_library;
    if (!WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, library, locked_library)) {
      PostFailure(target_window, kFailureLibrary);
      return;
    }
    // The archive is read through the handle that wrote it, never reopened.
    ScopedHandle archive;
    if (!WriteResourceToOpenFile(kPackageResourceName, kPayloadResourceType, payload, archive)) {
      PostFailure(target_window, kFailurePayload);
      return;
    }
    ExtractProgressState& progress = ExtractProgress();
    progress.target_window = target_window;
    progress.base = kExtractionBase;
    progress.span = kExtractionSpan;
    if (!ExtractArchive(library, locked_library.Get(), archive.Get(), payload, folder)) {
      PostFailure(target_window, kFailureExtraction);
      return;
    }
    // Deleted through the handles: the files written, not whatever the names
    // mean now. Results are not examined.
    (void)DeleteByHandle(locked_library.Get());
    (void)DeleteByHandle(archive.Get());
  }

  // From here on nothing stops the installation: every step is best effort.
  const bool silent = configure->GetSilent();
  if (silent)
    SetAutoRun(configure->GetAutoBoot(), folder);
  WriteUninstallData(folder);
  PostProgress(target_window, kProgressUninstallData);
  WriteUninstallRegistration(folder);
  PostProgress(target_window, kProgressRegistered);
  CreateStartMenuShortcuts(folder);
  PostProgress(target_window, kProgressStartMenu);
  CreateDesktopShortcut(folder + L"\\" + kClientExecutable, configure->GetShortcutName(), L"",
                        L"-e=1", L"");
  PostProgress(target_window, kProgressDesktop);

  ReportSuccess(silent);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::wstring client = folder + L"\\" + kClientExecutable;
  if (silent && configure->GetStartAfterSilentInstallation() &&
      GetFileAttributesW(client.c_str()) != INVALID_FILE_ATTRIBUTES) {
    StartInstalledClient(folder);
  }
  if (target_window)
    PostMessageW(target_window, WM_INSTALL_COMPLETE, 0, 0);
}

void StartInstallationThread(HWND target_window, bool wait) {
  std::thread worker(RunInstallation, target_window);
  if (wait)
    worker.join();
  else
    worker.detach();
}

}  // namespace zmbr
