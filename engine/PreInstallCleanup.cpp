#include "engine/PreInstallCleanup.h"

#include <windows.h>
#include <shlwapi.h>

#include "startup/InstallationConfigure.h"

namespace zmbr {

namespace {

// A junction or symbolic link to a folder is removed as a link: following it
// would delete files outside the tree, anywhere the link points to.
bool IsFolderLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

void DeleteDirectoryTree(const std::wstring& folder) {
  if (IsFolderLink(GetFileAttributesW(folder.c_str()))) {
    RemoveDirectoryW(folder.c_str());
    return;
  }
  const std::wstring pattern = folder + L"\\*.*";
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring path = folder + L"\\" + entry.cFileName;
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
      } else if (IsFolderLink(entry.dwFileAttributes)) {
        RemoveDirectoryW(path.c_str());
      } else if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) {
        DeleteDirectoryTree(path);
      }
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
  }
  RemoveDirectoryW(folder.c_str());
}

void DeletePreDeletedFiles(const std::wstring& installation_folder) {
  if (installation_folder.empty())
    return;
  for (const std::wstring& entry : InstallationConfigure::GetInstance()->GetPreDeletedFiles()) {
    if (entry.empty())
      continue;
    const std::wstring path = installation_folder + L"\\" + entry;
    if (!PathFileExistsW(path.c_str()))
      continue;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      continue;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      DeleteDirectoryTree(path);
    else
      DeleteFileW(path.c_str());
  }
}

}  // namespace zmbr
