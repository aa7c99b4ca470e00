// Taking back what one installation changed. Before a file or folder of the
// installation folder is replaced or deleted it is moved aside into a backup
// folder inside the installation folder (the same volume: a rename, never a
// copy), and the files and folders the run creates are noted. The registry
// values and keys the run writes or removes are noted with what they held,
// and the product's links with a copy of the ones they replace (the links lie
// on another volume, where a rename cannot take them). A journal beside the
// backup records every step before it is made, so that a run that is killed
// halfway, also in the middle of its registration, is taken back by the next
// installer or uninstaller.
//
// Everything in the installation folder is done through paths below it whose
// folders are held open, one component after the other, while an entry is
// renamed or deleted: nothing is followed through a link or junction, and
// nothing outside the installation folder is touched but the registry values
// and links of the product.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"
#include "common/ScopedHandle.h"
#include "engine/InstallLog.h"

namespace zmbr {

// The journal's name in the installation folder; the backup folder's name
// starts the same and is written into the journal.
inline constexpr wchar_t kRollbackJournal[] = L"zmbr_rollback.journal";
// What the journal's and the backup folders' names begin with.
inline constexpr wchar_t kRollbackPrefix[] = L"zmbr_rollback.";

// Whether `name` is exactly what a run names a folder of its own: `prefix`,
// then the run's process id and its start tick, each a decimal 32-bit number
// ("zmbr_rollback.4242.1234567").
bool IsRunFolderName(const std::wstring& name, const wchar_t* prefix);

struct InterruptedRun;

class InstallRollback {
 public:
  InstallRollback() = default;
  InstallRollback(const InstallRollback&) = delete;
  InstallRollback& operator=(const InstallRollback&) = delete;
  ~InstallRollback() = default;

  // Starts recording in the folder that `folder` holds (the caller keeps
  // holding it): makes the backup folder and the journal. False, with the
  // last error, when either cannot be made.
  [[nodiscard]] bool Begin(const HeldFolders& folder, InstallLog& log);

  // Before the extraction writes `relative` (a file, or with `is_folder` a
  // folder): notes the folders on the way that are not there yet, and for a
  // file either moves the one there aside or notes that it is new. False,
  // with the last error, when an existing file cannot be moved aside.
  [[nodiscard]] bool BeforeWrite(const std::wstring& relative, bool is_folder);

  // Instead of deleting `relative` (a file, a link or a whole folder): moves
  // it aside, by its handle (common/NoFollowRemoval.h). kNotThere: nothing
  // there, nothing to do; kLeftAlone: a link on the way, or an entry that
  // cannot be told apart from one, stays where it is.
  [[nodiscard]] EntryOutcome MoveAside(const std::wstring& relative);

  // Before the registry value `name` of the key `key` (below HKLM, 32-bit
  // view) is written or removed: notes what it holds (or that it is not
  // there). False, with the last error, when the note cannot be written.
  [[nodiscard]] bool BeforeRegistryValue(const std::wstring& key, const std::wstring& name);
  // Before the key `key` is created with the keys on its way: notes those
  // that are not there yet, outermost first.
  [[nodiscard]] bool BeforeRegistryKey(const std::wstring& key);
  // Before the key `key` (which has no sub-keys) is removed: notes its
  // values and that it was there.
  [[nodiscard]] bool BeforeRegistryKeyRemoval(const std::wstring& key);

  // Before the product's start-menu folder `folder` (a full path) is made
  // afresh: copies its files into the backup and notes them, its folders
  // and whether it was there.
  [[nodiscard]] bool BeforeStartMenuFolder(const std::wstring& folder);
  // Before the desktop link `name` (a file name) in `desktop` is replaced:
  // copies the one there into the backup, or notes that there was none.
  [[nodiscard]] bool BeforeDesktopLink(const std::wstring& desktop, const std::wstring& name);

  // How far the record goes now: what a step recorded lies between the mark
  // before it and the one after it.
  size_t Mark() const { return steps_.size(); }
  // Takes back every step recorded since `mark`, last first, and forgets
  // them. Each step goes to `log`. True when everything could be taken back.
  bool UndoSince(size_t mark, InstallLog& log);

  // Takes every step back, last first (UndoSince(0)); then the backup folder
  // and the journal go. True when everything could be taken back.
  bool Rollback(InstallLog& log);

  // Keeps what the run did: the backup folder and the journal go. Files in
  // the backup that another program still holds (a running image can be
  // renamed, not deleted) are deleted at the next restart. True when such a
  // restart is needed.
  [[nodiscard]] bool Commit(InstallLog& log);

  bool active() const { return journal_.IsValid(); }

  enum class Kind {
    kNewFolder,
    kNewFile,
    kAside,
    kRegistryValue,    // a value and what it held (or that it was not there)
    kRegistryKeyMade,  // a key this run created
    kRegistryKeyGone,  // a key this run removed (its values are noted before)
    kStartMenuFile,    // a file of the start-menu folder, copied into the backup
    kStartMenuFolder,  // a folder of the start-menu folder
    kStartMenuMade,    // the start-menu folder made afresh (index 1: it was there)
    kDesktopLink,      // the desktop link (index 0: there was none, else its copy + 1)
  };
  struct Step {
    Step(Kind step_kind = Kind::kNewFile, std::wstring path = {}, unsigned number = 0)
        : kind(step_kind), relative(std::move(path)), index(number) {}
    Kind kind;
    std::wstring relative;  // the path below the folder, the key, or the link's name
    unsigned index = 0;     // kAside and the copies: the name in the backup folder
    std::wstring value;     // kRegistryValue: the value's name
    bool present = false;   // kRegistryValue: there was a value
    DWORD type = REG_NONE;  // kRegistryValue: its type and bytes
    std::string data;
  };

 private:
  [[nodiscard]] bool Record(const Step& step);
  [[nodiscard]] EntryOutcome MoveAsideThrough(HeldFolders& held, const std::wstring& relative);
  [[nodiscard]] bool SaveCopy(const std::wstring& path, Step step);
  [[nodiscard]] bool SaveStartMenuTree(const std::wstring& path, const std::wstring& relative);
  void Finish(bool complete, InstallLog& log);

  HeldFolders folder_;   // the installation folder, held through the caller's handle
  std::wstring backup_;  // the backup folder's name in the folder
  ScopedHandle journal_;
  std::vector<Step> steps_;
  std::set<std::wstring> known_folders_;  // lowered: there before, or noted as new
  HeldFolders extraction_holds_;          // the folders BeforeWrite moved files out of
  unsigned next_index_ = 0;
  bool complete_ = true;  // every step undone so far was taken back

  friend bool RecoverInterruptedRun(const HeldFolders& folder,
                                    InterruptedRun& found,
                                    InstallLog& log);
  // Takes `steps` back, last first; shared by Rollback and the recovery.
  // The registry and link steps are taken back only when `outside` (the
  // journal could be written by administrators alone).
  static bool UndoSteps(const HeldFolders& folder,
                        const std::wstring& backup,
                        const std::vector<Step>& steps,
                        bool outside,
                        InstallLog& log);
};

// The journal of a run that ended before it committed or rolled back
// (killed, or a power loss), as it was found before anything of this run
// changed the folder: held open from then on (read sharing only, so nobody
// writes it meanwhile) and read through that handle.
struct InterruptedRun {
  ScopedHandle journal;  // invalid: no journal there (or one that is a link)
  // A journal of this installer that names its backup folder as a run names
  // it, and that backup folder is a real folder or missing.
  bool readable = false;
  // The journal and its backup folder were owned by administrators with
  // nobody else able to change them (FolderOwnership.h) when found.
  bool administrators_only = false;
  std::wstring backup;
  std::vector<InstallRollback::Step> steps;
};

// Finds and reads the journal in the folder that `folder` holds.
InterruptedRun FindInterruptedRun(const HeldFolders& folder, InstallLog& log);

// Takes `found` back in the folder that `folder` holds: every step its
// journal records is taken back as Rollback would, and the journal goes.
// Only a journal that is trusted is read: one with the names a run gives,
// and, where the folder's volume keeps descriptors (KeepsDescriptors, asked
// now: the installer has protected the folder by then), one that was the
// administrators' alone when found. Any other journal is left unread, with a
// log line; an unreadable one that is not someone else's goes, so that it
// stops no later run. Returns false when nothing was taken back.
bool RecoverInterruptedRun(const HeldFolders& folder, InterruptedRun& found, InstallLog& log);
// Finds and takes back at once, in a folder that the caller holds or not.
bool RecoverInterruptedRun(const HeldFolders& folder, InstallLog& log);
bool RecoverInterruptedRun(const std::wstring& folder, InstallLog& log);

// Removes backup folders in the held folder that no journal names any more
// (a run that was killed after it committed), and empties earlier runs'
// restart folders; what cannot go yet stays. Only folders with the names a
// run gives them, and where the volume keeps descriptors only those that
// nobody but administrators can change, are touched; the log names the
// others, which stay unread.
void RemoveOrphanedBackups(const HeldFolders& folder, InstallLog& log);
void RemoveOrphanedBackups(const std::wstring& folder, InstallLog& log);

}  // namespace zmbr
