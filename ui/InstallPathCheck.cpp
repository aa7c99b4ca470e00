#include "ui/InstallPathCheck.h"

#include <shlwapi.h>

#include "engine/InstallFolderRules.h"
#include "engine/InstallPathRules.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

namespace {

int Ask(SOUI::SApplication& app, HWND owner, const wchar_t* text, UINT type) {
  SOUI::TalvinMessageBoxDialog box(app);
  return box.ShowMessage(owner, text, nullptr, type);
}

// The drive (or share) the path lies on is there: a folder on a drive that
// does not exist could only fail once the installation has started.
bool DriveExists(const std::wstring& path) {
  wchar_t root[MAX_PATH + 1] = {};
  if (path.size() > MAX_PATH)
    return true;
  wcsncpy(root, path.c_str(), MAX_PATH);
  if (!PathStripToRootW(root))
    return true;
  PathAddBackslashW(root);
  return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

// The path, or a part of it on the way, names an existing file: no folder
// can be made there.
bool NamesAFile(std::wstring path) {
  while (!path.empty()) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    const size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos)
      return false;
    path.resize(separator);
  }
  return false;
}

}  // namespace

bool CheckInstallPath(SOUI::SApplication& app, HWND owner, const std::wstring& path) {
  if (path.empty()) {
    Ask(app, owner, L"安装路径为空，请设置安装路径！", MB_OK | MB_ICONWARNING);
    return false;
  }
  if (path.size() > kMaxInstallPathLength) {
    Ask(app, owner, L"安装路径过长，请重新设置安装路径！", MB_OK | MB_ICONWARNING);
    return false;
  }
  // Before the question about an existing folder: a drive root or a system
  // folder always exists, and must never be offered for overwriting.
  const FolderVerdict verdict = JudgeInstallFolder(path);
  if (verdict != FolderVerdict::kAcceptable) {
    Ask(app, owner, FolderRefusalText(verdict), MB_OK | MB_ICONWARNING);
    return false;
  }
  if (!DriveExists(path)) {
    Ask(app, owner, L"安装路径所在的磁盘不存在，请重新设置安装路径！", MB_OK | MB_ICONWARNING);
    return false;
  }
  if (NamesAFile(path)) {
    Ask(app, owner, L"安装路径是一个已存在的文件，请重新设置安装路径！", MB_OK | MB_ICONWARNING);
    return false;
  }
  if (PathFileExistsW(path.c_str()) &&
      Ask(app, owner, L"安装路径已存在，是否覆盖原有内容！", MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return false;
  if (ContainsIllegalPathChar(path)) {
    std::wstring text = L"安装路径存在非法字符串，路径中不能包含以下字符\n";
    for (const wchar_t* c = kIllegalPathChars; *c; ++c) {
      if (c != kIllegalPathChars)
        text += L"  ";
      text += *c;
    }
    Ask(app, owner, text.c_str(), MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

}  // namespace zmbr
