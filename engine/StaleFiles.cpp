#include "engine/StaleFiles.h"

#include <windows.h>

#include "common/NoFollowFiles.h"

namespace zmbr {

void RemoveEmptyStaleFolders(const HeldFolders& folder,
                             const std::vector<std::wstring>& folders,
                             InstallLog& log) {
  for (const std::wstring& relative : folders) {
    HeldFolders held;
    const size_t slash = relative.find_last_of(L'\\');
    if (!held.HoldRootOf(folder) ||
        (slash != std::wstring::npos && !held.Hold(relative.substr(0, slash), /*create=*/false)))
      continue;
    const std::wstring path = held.root() + L"\\" + relative;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        IsReparsePoint(attributes))
      continue;
    if (RemoveDirectoryW(path.c_str()))
      log.Write(L"earlier version's folder removed: " + relative);
    else if (GetLastError() == ERROR_DIR_NOT_EMPTY)
      log.Write(L"earlier version's folder kept, something that is no version's is in it: " +
                relative);
  }
}

}  // namespace zmbr
