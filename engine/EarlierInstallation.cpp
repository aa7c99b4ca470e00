#include "engine/EarlierInstallation.h"

#include <windows.h>

#include "engine/InstallFolderRules.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

std::optional<EarlierInstallation> FindEarlierInstallation(const std::wstring& uninstall_sub_key) {
  EarlierInstallation earlier{ReadPreviousInstallLocation(uninstall_sub_key)};
  std::wstring& folder = earlier.folder;
  // The installer stores the folder without a trailing separator; one added
  // by hand would make every path below it doubled.
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
    folder.pop_back();
  if (folder.empty())
    return std::nullopt;
  earlier.verdict = JudgeInstallFolder(folder);
  // A path that is no full one names no folder to look into.
  if (earlier.verdict == FolderVerdict::kNotAbsolute)
    return std::nullopt;
  const DWORD attributes = GetFileAttributesW((folder + L"\\" + kClientExecutable).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return earlier;
}

}  // namespace zmbr
