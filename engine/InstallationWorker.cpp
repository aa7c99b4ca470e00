#include "engine/InstallationWorker.h"

#include <shellapi.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/FolderCreation.h"
#include "common/TextConversion.h"
#include "engine/PayloadExtraction.h"
#include "engine/PreInstallCleanup.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"
#include "reporting/ChannelIdentifiers.h"
#include "reporting/Properties.h"
#include "reporting/Reporter.h"
#include "settings/InstallationConfigure.h"

namespace zmbr {
namespace {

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

// Something already there (a folder, or a file that the extraction will then
// fail to write into) is left to the later steps, as it always was.
bool EnsureFolder(const std::wstring& folder) {
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  return CreateFolderTree(folder);
}

void ReportSuccess(const std::wstring& folder, bool silent) {
  const std::string spid = ReadSpid(folder);
  const std::string sale_id = ReadSaleId(folder);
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
  const std::wstring parameters = std::wstring(L"/c Start \"\" \"") + kClientExecutable + L"\"";
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", interpreter.c_str(), parameters.c_str(),
                                         installation_folder.c_str(), SW_HIDE);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

void RunInstallation(HWND target_window) {
  RunInstallation(target_window, InstallationConfigure::GetInstance()->Snapshot());
}

void RunInstallation(HWND target_window, const InstallationSettings& settings) {
  const std::wstring& folder = settings.installation_path;

  DeletePreDeletedFiles(folder, settings.pre_deleted_files);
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
  // The library file stays open against writers until it has been loaded, so
  // nobody can swap it between the write and the load.
  ScopedHandle locked_library;
  if (!WriteResourceToFile(kLibraryResourceName, kPayloadResourceType, library, locked_library)) {
    PostFailure(target_window, kFailureLibrary);
    return;
  }
  if (!WriteResourceToFile(kPackageResourceName, kPayloadResourceType, payload)) {
    PostFailure(target_window, kFailurePayload);
    return;
  }
  ExtractProgressState& progress = ExtractProgress();
  progress.target_window = target_window;
  progress.base = kExtractionBase;
  progress.span = kExtractionSpan;
  const bool extracted = ExtractArchive(library, payload, folder);
  locked_library.Reset();
  if (!extracted) {
    PostFailure(target_window, kFailureExtraction);
    return;
  }
  DeleteFileW(library.c_str());
  DeleteFileW(payload.c_str());

  // From here on nothing stops the installation: every step is best effort.
  const bool silent = settings.silent;
  if (silent)
    SetAutoRun(settings.auto_boot, folder);
  WriteUninstallData(folder, settings.shortcut_name, settings.reg_sub_key_uninstall);
  PostProgress(target_window, kProgressUninstallData);
  WriteUninstallRegistration(folder, settings.reg_sub_key_uninstall,
                             settings.reg_sub_key_exe_path);
  PostProgress(target_window, kProgressRegistered);
  CreateStartMenuShortcuts(folder, settings.shortcut_name);
  PostProgress(target_window, kProgressStartMenu);
  CreateDesktopShortcut(folder + L"\\" + kClientExecutable, settings.shortcut_name, L"", L"-e=1",
                        L"");
  PostProgress(target_window, kProgressDesktop);

  ReportSuccess(folder, silent);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::wstring client = folder + L"\\" + kClientExecutable;
  if (silent && settings.start_after_silent_installation &&
      GetFileAttributesW(client.c_str()) != INVALID_FILE_ATTRIBUTES) {
    StartInstalledClient(folder);
  }
  if (target_window)
    PostMessageW(target_window, WM_INSTALL_COMPLETE, 0, 0);
}

void StartInstallationThread(HWND target_window, bool wait) {
  StartInstallationThread(target_window, wait, InstallationConfigure::GetInstance()->Snapshot());
}

void StartInstallationThread(HWND target_window, bool wait, InstallationSettings settings) {
  std::thread worker([target_window, settings = std::move(settings)] {
    RunInstallation(target_window, settings);
  });
  if (wait)
    worker.join();
  else
    worker.detach();
}

}  // namespace zmbr
