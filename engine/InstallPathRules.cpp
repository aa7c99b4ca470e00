/*
 * Cleans up a proposed installation path, looks for illegal characters in it, and measures and
 * words disk space. The functions share no state and do not call each other. Only GetFreeDiskSpace
 * asks the system about a real volume; the others work on the text or number they are given.
 */
#include "engine/InstallPathRules.h"

#include <shlwapi.h>

#include <cwchar>
#include <iterator>
#include <vector>

namespace zmbr {

namespace {

// The drive prefix ("C:\") is not searched for illegal characters.
constexpr size_t kDrivePrefixLength = 3;
constexpr size_t kVolumePathLength = 260;

}  // namespace

void NormaliseInstallPath(std::wstring& path) {
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';
  // The search resumes at the same place, not after it, so a run of three or more shrinks to one.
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
  // The search starts at index 3, so the colon of "C:\" passes but the second one in "C:\a:b" is
  // found.
  return path.find_first_of(kIllegalPathChars, kDrivePrefixLength) != std::wstring::npos;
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
    // 1536 falls in the first range and gives "1.50KB"; 1023 is below every range and is written
    // in bytes.
    if (value >= unit.unit && value < unit.unit * 1024) {
      swprintf(text, std::size(text), unit.format, value / unit.unit);
      return text;
    }
  }
  swprintf(text, std::size(text), L"%I64uB", bytes);
  return text;
}

}  // namespace zmbr
