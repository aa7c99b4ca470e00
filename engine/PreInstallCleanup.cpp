#include "engine/PreInstallCleanup.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/DirectoryWalk.h"
#include "settings/InstallationConfigure.h"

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
  ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    const std::wstring path = folder + L"\\" + entry.cFileName;
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      DeleteFileW(path.c_str());
    else if (IsFolderLink(entry.dwFileAttributes))
      RemoveDirectoryW(path.c_str());
    else
      DeleteDirectoryTree(path);
    return true;
  });
  RemoveDirectoryW(folder.c_str());
}

void DeletePreDeletedFiles(const std::wstring& installation_folder) {
  DeletePreDeletedFiles(installation_folder,
                        InstallationConfigure::GetInstance()->GetPreDeletedFiles());
}

void DeletePreDeletedFiles(const std::wstring& installation_folder,
                           const std::vector<std::wstring>& entries) {
  if (installation_folder.empty())
    return;
  for (const std::wstring& entry : entries) {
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
