#include "engine/StaleFiles.h"

#include <windows.h>

#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"

namespace zmbr {

void RemoveEmptyStaleFolders(const HeldFolders& folder,
                             const std::vector<std::wstring>& folders,
                             InstallLog& log) {
  for (const std::wstring& relative : folders) {
    HeldFolders held;
    if (!held.HoldRootOf(folder))
      continue;
    // Only an empty real folder goes: a link on the way or in its place is
    // neither followed nor removed.
    if (DeleteBelow(held, relative, Removal::kEmptyFolder) == EntryOutcome::kDone)
      log.Write(L"earlier version's folder removed: " + relative);
    else if (GetLastError() == ERROR_DIR_NOT_EMPTY)
      log.Write(L"earlier version's folder kept, something that is no version's is in it: " +
                relative);
  }
}

}  // namespace zmbr
