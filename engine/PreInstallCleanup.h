// Removal of what an earlier installation left that the new payload must not
// find in place.
#pragma once

#include <string>
#include <vector>

#include "common/NoFollowFiles.h"

namespace zmbr {

// Removes `folder` with everything in it, as far as possible: a file that
// cannot be deleted (read-only, in use) stays, and so do the folders above
// it. A missing folder is no error.
void DeleteDirectoryTree(const std::wstring& folder);

// An entry of the cleanup list as a relative path: slashes become
// backslashes, trailing ones go ("pic/large/" is "pic\large").
std::wstring CleanupEntryPath(std::wstring entry);

// Deletes `entries` below `installation_folder` (folders with their content,
// files alone). An empty installation folder deletes nothing, so relative
// entries never reach the root of the drive.
void DeletePreDeletedFiles(const std::wstring& installation_folder,
                           const std::vector<std::wstring>& entries);
// The same below the installation folder that `folder` holds.
void DeletePreDeletedFiles(const HeldFolders& folder, const std::vector<std::wstring>& entries);

}  // namespace zmbr
