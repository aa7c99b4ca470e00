// Taking back what one installation changed in its folder. Before a file or
// folder is replaced or deleted it is moved aside into a backup folder inside
// the installation folder (the same volume: a rename, never a copy), and the
// files and folders the run creates are noted. A journal beside the backup
// records every step before it is made, so that a run that is killed halfway
// is taken back by the next installer or uninstaller.
//
// Everything is done through paths below the installation folder whose
// folders are held open, one component after the other, while an entry is
// renamed or deleted: nothing is followed through a link or junction, and
// nothing outside the installation folder is touched.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"
#include "engine/InstallLog.h"

namespace zmbr {

// The journal's name in the installation folder; the backup folder's name
// starts the same and is written into the journal.
inline constexpr wchar_t kRollbackJournal[] = L"zmbr_rollback.journal";

class InstallRollback {
 public:
  InstallRollback() = default;
  InstallRollback(const InstallRollback&) = delete;
  InstallRollback& operator=(const InstallRollback&) = delete;
  ~InstallRollback() = default;

  // Starts recording in `folder` (an existing folder that the caller holds):
  // makes the backup folder and the journal. False, with the last error,
  // when either cannot be made.
  [[nodiscard]] bool Begin(const std::wstring& folder);

  // Before the extraction writes `relative` (a file, or with `is_folder` a
  // folder): notes the folders on the way that are not there yet, and for a
  // file either moves the one there aside or notes that it is new. False,
  // with the last error, when an existing file cannot be moved aside.
  [[nodiscard]] bool BeforeWrite(const std::wstring& relative, bool is_folder);

  // Instead of deleting `relative` (a file, a link or a whole folder): moves
  // it aside. Nothing there is nothing to do.
  [[nodiscard]] bool MoveAside(const std::wstring& relative);

  // Takes every step back, last first: the new files and folders go, the
  // ones moved aside return; then the backup folder and the journal go. Each
  // step goes to `log`. True when everything could be taken back.
  bool Rollback(InstallLog& log);

  // Keeps what the run did: the backup folder and the journal go. Files in
  // the backup that another program still holds (a running image can be
  // renamed, not deleted) are deleted at the next restart. True when such a
  // restart is needed.
  [[nodiscard]] bool Commit(InstallLog& log);

  bool active() const { return journal_.IsValid(); }

 private:
  enum class Kind { kNewFolder, kNewFile, kAside };
  struct Step {
    Kind kind;
    std::wstring relative;
    unsigned index = 0;  // kAside: the name in the backup folder
  };
  [[nodiscard]] bool Record(const Step& step);
  [[nodiscard]] bool MoveAsideThrough(HeldFolders& held, const std::wstring& relative);

  std::wstring folder_;
  std::wstring backup_;  // the backup folder's name in `folder_`
  ScopedHandle journal_;
  std::vector<Step> steps_;
  std::set<std::wstring> known_folders_;  // lowered: there before, or noted as new
  HeldFolders extraction_holds_;          // the folders BeforeWrite moved files out of
  unsigned next_index_ = 0;

  friend bool RecoverInterruptedRun(const std::wstring& folder, InstallLog& log);
  // Takes `steps` back, last first; shared by Rollback and the recovery.
  static bool UndoSteps(const std::wstring& folder,
                        const std::wstring& backup,
                        const std::vector<Step>& steps,
                        InstallLog& log);
};

// Takes back a run in `folder` that ended before it committed or rolled
// back (killed, or a power loss): when its journal is there, every step it
// records is taken back as Rollback would, and the journal goes. Returns
// false when there was nothing to take back.
bool RecoverInterruptedRun(const std::wstring& folder, InstallLog& log);

// Removes backup folders in `folder` that no journal names any more (a run
// that was killed after it committed); what cannot go yet stays.
void RemoveOrphanedBackups(const std::wstring& folder);

}  // namespace zmbr
