#include "engine/InstallPathRules.h"

#include <shlwapi.h>

#include <cwchar>
#include <iterator>
#include <vector>

#include "engine/InstallFolderRules.h"
#include "ui/TalvinMessageBoxDialog.h"

namespace zmbr {

namespace {

constexpr wchar_t kIllegalPathChars[] = L":*?\"<>|";
// The drive prefix ("C:\") is not searched for illegal characters.
constexpr size_t kDrivePrefixLength = 3;
constexpr size_t kVolumePathLength = 260;

int Ask(HWND owner, const wchar_t* text, UINT type) {
  SOUI::TalvinMessageBoxDialog box;
  return box.ShowMessage(owner, text, nullptr, type);
}

}  // namespace

void NormaliseInstallPath(std::wstring& path) {
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';
  for (size_t at = path.find(L"\\\\"); at != std::wstring::npos; at = path.find(L"\\\\", at))
    path.erase(at, 1);
  // One trailing backslash goes as PathRemoveBackslashW takes it: a root
  // such as "C:\" keeps its backslash.
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(L'\0');
  PathRemoveBackslashW(buffer.data());
  path = buffer.data();
}

bool ContainsIllegalPathChar(const std::wstring& path) {
  if (path.size() < kDrivePrefixLength + 1)
    return false;
  return path.find_first_of(kIllegalPathChars, kDrivePrefixLength) != std::wstring::npos;
}

bool CheckInstallPath(HWND owner, const std::wstring& path) {
  if (path.empty()) {
    Ask(owner, L"安装路径为空，请设置安装路径！", MB_OK | MB_ICONWARNING);
    return false;
  }
  if (path.size() > kMaxInstallPathLength) {
    Ask(owner, L"安装路径过长，请重新设置安装路径！", MB_OK | MB_ICONWARNING);
    return false;
  }
  // Before the question about an existing folder: a drive root or a system
  // folder always exists, and must never be offered for overwriting.
  const FolderVerdict verdict = JudgeInstallFolder(path);
  if (verdict != FolderVerdict::kAcceptable) {
    Ask(owner, FolderRefusalText(verdict), MB_OK | MB_ICONWARNING);
    return false;
  }
  if (PathFileExistsW(path.c_str()) &&
      Ask(owner, L"安装路径已存在，是否覆盖原有内容！", MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return false;
  if (ContainsIllegalPathChar(path)) {
    std::wstring text = L"安装路径存在非法字符串，路径中不能包含以下字符\n";
    for (const wchar_t* c = kIllegalPathChars; *c; ++c) {
      if (c != kIllegalPathChars)
        text += L"  ";
      text += *c;
    }
    Ask(owner, text.c_str(), MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

bool GetFreeDiskSpace(const std::wstring& path, ULONGLONG& bytes) {
  if (path.size() < 2 || path[1] != L':')
    return false;
  wchar_t volume[kVolumePathLength] = {};
  if (!GetVolumePathNameW(path.c_str(), volume, static_cast<DWORD>(kVolumePathLength)))
    return false;
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(volume, &available, nullptr, nullptr))
    return false;
  bytes = available.QuadPart;
  return true;
}

std::wstring FormatByteSize(ULONGLONG bytes) {
  static const struct {
    const wchar_t* format;
    double unit;
  } kUnits[] = {{L"%.2fKB", 1024.0},
                {L"%0.2fMB", 1024.0 * 1024},
                {L"%0.2fGB", 1024.0 * 1024 * 1024},
                {L"%0.2fTB", 1024.0 * 1024 * 1024 * 1024}};
  const double value = static_cast<double>(bytes);
  wchar_t text[64] = {};
  for (const auto& unit : kUnits) {
    if (value >= unit.unit && value < unit.unit * 1024) {
      swprintf(text, std::size(text), unit.format, value / unit.unit);
      return text;
    }
  }
  swprintf(text, std::size(text), L"%I64uB", bytes);
  return text;
}

}  // namespace zmbr
