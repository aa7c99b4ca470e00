// The folders that an earlier version had and this one no longer brings, as
// the earlier installation's manifest lists them. Their files go through the
// rollback (moved aside, deleted when the run is kept); the folders follow
// once they are empty. A folder that still holds anything stays: what no
// manifest lists is the user's.
#pragma once

#include <string>
#include <vector>

#include "common/NoFollowFiles.h"
#include "engine/InstallLog.h"

namespace zmbr {

// Removes each of `folders` (relative, deepest first) below `folder` when it
// is an empty real folder. Every folder on the way is held while one goes
// and must be a real folder; a link is never followed or removed.
void RemoveEmptyStaleFolders(const HeldFolders& folder,
                             const std::vector<std::wstring>& folders,
                             InstallLog& log);

}  // namespace zmbr
