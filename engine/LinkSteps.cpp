// The link steps: the product's start-menu folder with its three links and
// the desktop link. The links they replace are copied into the backup folder
// first (they lie on another volume than the installation, often), so that
// taking the run back puts them back byte for byte.
#include <shlobj.h>

#include "engine/InstallLog.h"
#include "engine/InstallPlan.h"
#include "engine/Shortcuts.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

namespace {

StepResult WriteStartMenuLinks(InstallContext& context) {
  const std::wstring programs = GetSpecialFolderPath(CSIDL_COMMON_PROGRAMS);
  if (programs.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ResultOf(false);
  }
  if (!context.journal.BeforeStartMenuFolder(programs + L"\\" + kStartMenuFolderName))
    return ResultOf(false);
  return ResultOf(CreateStartMenuShortcuts(context.folder(), context.settings.shortcut_name));
}

StepResult WriteDesktopLink(InstallContext& context) {
  const std::wstring desktop = GetSpecialFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY);
  if (desktop.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return ResultOf(false);
  }
  const std::wstring& name = context.settings.shortcut_name;
  if (!context.journal.BeforeDesktopLink(desktop, name + L".lnk"))
    return ResultOf(false);
  return ResultOf(
      CreateDesktopShortcut(context.folder() + L"\\" + kClientExecutable, name, L"", L"-e=1", L""));
}

}  // namespace

PlanStep StartMenuStep() {
  return {"start-menu shortcuts",
          99,
          true,
          InstallOutcome::kCompleted,
          false,
          "the start-menu folder, made afresh with three links",
          "the journal puts the earlier folder and its files back",
          WriteStartMenuLinks,
          nullptr};
}

PlanStep DesktopLinkStep() {
  return {"desktop shortcut",
          100,
          true,
          InstallOutcome::kCompleted,
          false,
          "the desktop link",
          "the journal puts the earlier link back, or removes it",
          WriteDesktopLink,
          nullptr};
}

}  // namespace zmbr
