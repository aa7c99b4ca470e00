#include "engine/PreInstallCleanup.h"

#include <windows.h>

#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"

namespace zmbr {

void DeleteDirectoryTree(const std::wstring& folder) {
  // Only a folder (or a link to one, which goes as a link) goes; a file of
  // that name stays. Everything through the no-follow toolkit: a folder is
  // entered only when it is a real folder, held while it is emptied.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    (void)DeletePath(folder, Removal::kTree, ReadOnly::kKeep);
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
    if (!entry.empty())
      (void)DeleteBelow(held, entry, Removal::kTree, ReadOnly::kKeep);
  }
}

}  // namespace zmbr
