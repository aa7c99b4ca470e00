#include "engine/PreInstallCleanup.h"

#include <windows.h>

#include "common/DirectoryWalk.h"
#include "common/NoFollowFiles.h"

namespace zmbr {

namespace {

// Names are deleted by name (DeleteFileW and RemoveDirectoryW remove a link
// itself, never its target), and a folder is entered only when it is a real
// folder, which is then held open without delete sharing while it is
// emptied, so that nobody can swap it for a link halfway. A junction or
// symbolic link is removed as a link: following it would delete files
// outside the tree, anywhere it points to.
void DeleteEntry(const std::wstring& path, DWORD attributes);

void DeleteContents(const std::wstring& path) {
  ForEachDirectoryEntry(path, [&](const WIN32_FIND_DATAW& found) {
    DeleteEntry(path + L"\\" + found.cFileName, found.dwFileAttributes);
    return true;
  });
}

void DeleteEntry(const std::wstring& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!IsReparsePoint(attributes)) {
    // OpenNoFollow refuses the folder if it has become a link meanwhile. The
    // hold ends before the removal, which needs delete access.
    ScopedHandle held = OpenNoFollow(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (held)
      DeleteContents(path);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

void DeleteDirectoryTree(const std::wstring& folder) {
  // Only a folder (or a link to one) goes; a file of that name stays.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    DeleteEntry(folder, attributes);
}

std::wstring CleanupEntryPath(std::wstring entry) {
  for (wchar_t& c : entry) {
    if (c == L'/')
      c = L'\\';
  }
  while (!entry.empty() && entry.back() == L'\\')
    entry.pop_back();
  return entry;
}

void DeletePreDeletedFiles(const std::wstring& installation_folder,
                           const std::vector<std::wstring>& entries) {
  if (installation_folder.empty())
    return;
  HeldFolders folder;
  if (folder.HoldRoot(installation_folder))
    DeletePreDeletedFiles(folder, entries);
}

void DeletePreDeletedFiles(const HeldFolders& folder, const std::vector<std::wstring>& entries) {
  for (const std::wstring& listed : entries) {
    // The folders on the way to the entry must be real folders, held while it
    // goes (and only then: a later entry may be one of them): a link on the
    // way would lead the deletion elsewhere.
    HeldFolders held;
    if (!held.HoldRootOf(folder))
      return;
    const std::wstring entry = CleanupEntryPath(listed);
    if (entry.empty())
      continue;
    const size_t slash = entry.find_last_of(L'\\');
    if (slash != std::wstring::npos && !held.Hold(entry.substr(0, slash), /*create=*/false))
      continue;
    const std::wstring path = held.root() + L"\\" + entry;
    DeleteEntry(path, GetFileAttributesW(path.c_str()));
  }
}

}  // namespace zmbr
