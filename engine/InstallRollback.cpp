#include "engine/InstallRollback.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <iterator>
#include <optional>
#include <string_view>

#include "common/DirectoryWalk.h"
#include "common/ScopedRegistryKey.h"
#include "common/NoFollowFiles.h"
#include "common/NoFollowRemoval.h"
#include "common/SharingRetry.h"
#include "common/TextConversion.h"
#include "engine/FolderOwnership.h"
#include "engine/InstallManifest.h"
#include "engine/RollbackOutside.h"

namespace zmbr {

namespace {

constexpr char kJournalFormat[] = "zmbr rollback journal 1";
constexpr const wchar_t* kBackupPrefix = kRollbackPrefix;
// What the names of the folders begin with that hold what goes at the restart.
constexpr wchar_t kRestartPrefix[] = L"zmbr_restart.";
// Far above any client's journal; a larger file is not one of ours.
constexpr LONGLONG kLargestJournal = 64 * 1024 * 1024;

std::wstring ParentOf(const std::wstring& relative) {
  const size_t slash = relative.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

// Whether `digits` is a 32-bit number as std::to_wstring writes it.
bool IsDecimalNumber(std::wstring_view digits) {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == L'0'))
    return false;
  unsigned long long value = 0;
  for (const wchar_t digit : digits) {
    if (digit < L'0' || digit > L'9')
      return false;
    value = value * 10 + static_cast<unsigned>(digit - L'0');
  }
  return value <= 0xFFFFFFFFull;
}

// Holds the root of `folder` (unless `held` holds it already) and the folders
// on the way to `relative`'s parent, each a real folder. False (with the last
// error) when one is missing or a link.
bool HoldParent(HeldFolders& held, const HeldFolders& folder, const std::wstring& relative) {
  // A root held already stays: holding it again would open every folder anew.
  if (held.root_handle() == nullptr && !held.HoldRootOf(folder))
    return false;
  const std::wstring parent = ParentOf(relative);
  return parent.empty() || held.Hold(parent, /*create=*/false);
}

bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(attributes);
}

std::string StepLine(const std::wstring& kind, const std::wstring& relative, unsigned index) {
  std::wstring line = kind + L"\t";
  if (kind == L"aside")
    line += std::to_wstring(index) + L"\t";
  return WideToUtf8(line + relative) + "\n";
}

// Gives `entry` (opened with WRITE_OWNER) the Administrators group as owner,
// also where Windows gives what an administrator creates to the account
// itself: only then does the next run trust a run's journal and backup
// folder. What they inherit comes from the protected installation folder.
// A volume without permissions keeps no owner: nothing to do there.
void OwnByAdministrators(HANDLE entry) {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(administrators);
  if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size))
    (void)SetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, administrators,
                          nullptr, nullptr, nullptr);
}

// Empties and removes the backup folder `backup` of the held folder: read-only
// files go too, links go as links (or stay, when they cannot be told apart
// from what they name), and each folder is held while it is emptied. What
// cannot go (held by another program) stays.
void DeleteBackupTree(const HeldFolders& folder, const std::wstring& backup) {
  HeldFolders held;
  if (held.HoldRootOf(folder))
    (void)DeleteBelow(held, backup, Removal::kTree);
}

// What a running program still holds in a backup folder goes at the next
// restart, when SYSTEM deletes by path whatever the names then mean: so
// nothing is scheduled where it lies (a user's folder on the way could be a
// junction by then). Each such file is first renamed, by its confirmed handle,
// into a folder that this run makes afresh and that only administrators can
// change, and only the names in that folder, and the folder, are scheduled.
class RestartFolder {
 public:
  explicit RestartFolder(const HeldFolders& folder) : folder_(folder) {}
  RestartFolder(const RestartFolder&) = delete;
  RestartFolder& operator=(const RestartFolder&) = delete;
  // The folder itself after the files in it; at once when nothing went in.
  ~RestartFolder() {
    const std::wstring path = folder_.root() + L"\\" + name_;
    if (!name_.empty() && DeletePath(path, Removal::kEmptyFolder) != EntryOutcome::kDone)
      (void)MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }

  // Moves what remains of `relative` (a folder of the held folder) into the
  // restart folder, file by file, and removes the folders it empties.
  void TakeRemains(const std::wstring& relative) {
    HeldFolders held;
    if (!held.HoldRootOf(folder_) || !Open(held))
      return;
    TakeFolder(held, relative);
    held.Release();
    DeleteBackupTree(folder_, relative);
  }

  const std::wstring& name() const { return name_; }

 private:
  bool Open(HeldFolders& held) {
    if (name_.empty()) {
      SECURITY_ATTRIBUTES security{sizeof(security), nullptr, FALSE};
      if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
              L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", SDDL_REVISION_1,
              &security.lpSecurityDescriptor, nullptr))
        return false;
      const std::wstring name = kRestartPrefix + std::to_wstring(GetCurrentProcessId()) + L"." +
                                std::to_wstring(GetTickCount());
      // A new folder or none: one that is there already is not this run's.
      const bool made =
          CreateDirectoryW((folder_.root() + L"\\" + name).c_str(), &security) != FALSE;
      LocalFree(security.lpSecurityDescriptor);
      if (!made)
        return false;
      name_ = name;
    }
    return held.Hold(name_, /*create=*/false);
  }
  void TakeFolder(HeldFolders& held, const std::wstring& relative) {
    if (!held.Hold(relative, /*create=*/false))
      return;
    for (const std::wstring& name : NamesIn(held.handle(relative))) {
      const std::wstring inner = relative + L"\\" + name;
      if (IsRealFolder(GetFileAttributesW((held.root() + L"\\" + inner).c_str()))) {
        TakeFolder(held, inner);
        continue;
      }
      const std::wstring moved = std::to_wstring(next_++);
      if (MoveBelow(held, inner, name_, moved) == EntryOutcome::kDone)
        (void)MoveFileExW((held.root() + L"\\" + name_ + L"\\" + moved).c_str(), nullptr,
                          MOVEFILE_DELAY_UNTIL_REBOOT);
    }
  }

  const HeldFolders& folder_;
  std::wstring name_;  // the restart folder's name in the folder, once made
  unsigned next_ = 0;
};

}  // namespace

bool IsRunFolderName(const std::wstring& name, const wchar_t* prefix) {
  const std::wstring_view text = name;
  const std::wstring_view start = prefix;
  if (text.substr(0, start.size()) != start)
    return false;
  const std::wstring_view rest = text.substr(start.size());
  const size_t dot = rest.find(L'.');
  return dot != std::wstring_view::npos && IsDecimalNumber(rest.substr(0, dot)) &&
         IsDecimalNumber(rest.substr(dot + 1));
}

namespace {

struct UndoCounts {
  size_t removed = 0;
  size_t returned = 0;
};

// Returns what the step `step` moved aside from the backup `backup` to its
// place; `there`: something is at that place now.
bool ReturnAside(HeldFolders& held,
                 const std::wstring& backup,
                 const InstallRollback::Step& step,
                 bool there,
                 UndoCounts& counts,
                 InstallLog& log) {
  if (!held.Hold(backup, /*create=*/false))
    return IsMissingError(GetLastError());
  const std::wstring saved_name = std::to_wstring(step.index);
  const std::wstring saved = backup + L"\\" + saved_name;
  if (GetFileAttributesW((held.root() + L"\\" + saved).c_str()) == INVALID_FILE_ATTRIBUTES)
    return true;
  if (there && DeleteBelow(held, step.relative, Removal::kEntry) != EntryOutcome::kDone) {
    // A new file that a running program holds (its image: renamable, not
    // deletable) goes into the backup beside the earlier one, and with it.
    const DWORD error = GetLastError();
    if (MoveBelow(held, step.relative, backup, saved_name + L".displaced") != EntryOutcome::kDone) {
      log.Write(L"rollback: " + step.relative + L" is in the way of the earlier one (error " +
                std::to_wstring(error) + L")");
      return false;
    }
    log.Write(L"rollback: " + step.relative +
              L" is held by a running program: moved into the backup folder");
  }
  const size_t slash = step.relative.find_last_of(L'\\');
  const std::wstring to_folder = slash == std::wstring::npos ? L"" : step.relative.substr(0, slash);
  const std::wstring to_name =
      slash == std::wstring::npos ? step.relative : step.relative.substr(slash + 1);
  if (MoveBelow(held, saved, to_folder, to_name) == EntryOutcome::kDone) {
    ++counts.returned;
    return true;
  }
  log.Write(L"rollback: the earlier " + step.relative + L" not returned (error " +
            std::to_wstring(GetLastError()) + L")");
  return false;
}

// Takes one step of the folder back through `held` (which holds the
// installation folder's root and, as far as it got, the folders of the
// steps before). False when it could not be taken back.
bool UndoFolderStep(HeldFolders& held,
                    const HeldFolders& folder,
                    const std::wstring& backup,
                    const InstallRollback::Step& step,
                    UndoCounts& counts,
                    InstallLog& log) {
  using Kind = InstallRollback::Kind;
  if (!HoldParent(held, folder, step.relative)) {
    if (IsMissingError(GetLastError()) && step.kind != Kind::kAside)
      return true;
    log.Write(L"rollback: the folder of " + step.relative + L" cannot be held (error " +
              std::to_wstring(GetLastError()) + L")");
    return false;
  }
  const std::wstring path = held.root() + L"\\" + step.relative;
  const bool there = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (step.kind == Kind::kNewFile || step.kind == Kind::kNewFolder) {
    if (!there)
      return true;
    // A real folder where this run made a file is not the run's.
    const EntryOutcome removed = DeleteBelow(
        held, step.relative, step.kind == Kind::kNewFile ? Removal::kFile : Removal::kEntry);
    if (removed == EntryOutcome::kDone)
      ++counts.removed;
    if (removed == EntryOutcome::kDone || removed == EntryOutcome::kNotThere)
      return true;
    if (removed == EntryOutcome::kLeftAlone) {
      log.Write(L"rollback: left alone, it cannot be told apart from a link: " + step.relative);
      return true;
    }
    if (step.kind == Kind::kNewFolder && GetLastError() == ERROR_DIR_NOT_EMPTY) {
      log.Write(L"rollback: kept the folder " + step.relative +
                L", something that is not this run's is in it");
      return true;
    }
    log.Write(L"rollback: " + step.relative + L" not removed (error " +
              std::to_wstring(GetLastError()) + L")");
    return false;
  }
  return ReturnAside(held, backup, step, there, counts, log);
}

// Once every step is taken back, what the backup still holds are the copies
// of the links (the earlier ones are back in place); a file that a running
// program holds keeps the folder.
void RemoveTakenBackBackup(const HeldFolders& folder, const std::wstring& backup, InstallLog& log) {
  const std::wstring path = folder.root() + L"\\" + backup;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return;
  DeleteBackupTree(folder, backup);
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    log.Write(L"rollback: kept the backup folder " + backup + L", it is not empty");
}

}  // namespace

// Takes `steps` back, last first. Shared by a run's own rollback and the
// recovery of a killed run, so it must be harmless to repeat: a step whose
// backup is gone (never made, or already returned) is passed over.
bool InstallRollback::UndoSteps(const HeldFolders& folder,
                                const std::wstring& backup,
                                const std::vector<Step>& steps,
                                bool outside,
                                InstallLog& log) {
  bool complete = true;
  UndoCounts counts;
  // Held once for the whole undo: the steps of one folder follow each other.
  // A folder is let go of just before what is at its place is removed or
  // moved (a held folder can be neither).
  HeldFolders held;
  const std::wstring backup_path = folder.root() + L"\\" + backup;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!IsOutsideStep(step->kind)) {
      complete = UndoFolderStep(held, folder, backup, *step, counts, log) && complete;
    } else if (outside) {
      complete = UndoOutsideStep(*step, backup_path, log) && complete;
    } else {
      log.Write(L"rollback: passed over, the journal could be written by others: " +
                step->relative);
    }
  }
  log.Write("rollback: " + std::to_string(counts.removed) + " new entries removed, " +
            std::to_string(counts.returned) + " earlier ones returned");
  return complete;
}

bool InstallRollback::Begin(const HeldFolders& folder, InstallLog& log) {
  if (!folder_.HoldRootOf(folder))
    return false;
  RemoveOrphanedBackups(folder_, log);
  // One backup folder per run: a committed run's backup that waits for a
  // restart never mixes with this one's.
  backup_ = kBackupPrefix + std::to_wstring(GetCurrentProcessId()) + L"." +
            std::to_wstring(GetTickCount());
  // Made afresh: a folder of that name that is there already is not this
  // run's.
  HeldFolders held;
  if (!held.HoldRootOf(folder_) ||
      !CreateDirectoryW((folder_.root() + L"\\" + backup_).c_str(), nullptr) ||
      !held.Hold(backup_, /*create=*/false))
    return false;
  ScopedHandle backup;
  if (OpenEntryIn(held.root_handle(), held.root(), backup_, WRITE_OWNER | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  backup) == EntryOutcome::kDone)
    OwnByAdministrators(backup.Get());
  ScopedHandle journal = CreateFreshFile(folder_.root() + L"\\" + kRollbackJournal, FILE_SHARE_READ,
                                         DELETE | WRITE_OWNER);
  if (!journal)
    return false;
  OwnByAdministrators(journal.Get());
  const std::string header = std::string(kJournalFormat) + "\t" + WideToUtf8(backup_) + "\n";
  DWORD written = 0;
  if (!WriteFile(journal.Get(), header.data(), static_cast<DWORD>(header.size()), &written,
                 nullptr) ||
      written != header.size() || !FlushFileBuffers(journal.Get())) {
    const DWORD error = GetLastError();
    (void)DeleteByHandle(journal.Get());
    SetLastError(error);
    return false;
  }
  journal_ = std::move(journal);
  return true;
}

bool InstallRollback::Record(const Step& step) {
  static const wchar_t* const kKinds[] = {L"new-folder", L"new-file", L"aside"};
  if (!active()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  const std::string line = IsOutsideStep(step.kind) ? OutsideStepLine(step)
                                                    : StepLine(kKinds[static_cast<int>(step.kind)],
                                                               step.relative, step.index);
  DWORD written = 0;
  // Written before the step is made: a process that is killed loses nothing,
  // the line is in the system's cache before the step happens.
  if (!WriteFile(journal_.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size())
    return false;
  steps_.push_back(step);
  return true;
}

bool InstallRollback::BeforeWrite(const std::wstring& relative, bool is_folder) {
  if (!active()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  const std::wstring target_folder = is_folder ? relative : ParentOf(relative);
  for (size_t end = 0; !target_folder.empty() && end != std::wstring::npos;) {
    end = target_folder.find(L'\\', end + 1);
    const std::wstring prefix = target_folder.substr(0, end);
    if (!known_folders_.insert(LowerCase(prefix)).second)
      continue;
    if (GetFileAttributesW((folder_.root() + L"\\" + prefix).c_str()) == INVALID_FILE_ATTRIBUTES &&
        !Record({Kind::kNewFolder, prefix}))
      return false;
  }
  if (is_folder)
    return true;
  const DWORD attributes = GetFileAttributesW((folder_.root() + L"\\" + relative).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Record({Kind::kNewFile, relative});
  // A real folder where the file goes: the extraction refuses to write there.
  if (IsRealFolder(attributes))
    return true;
  // Only files are moved aside here: the folders on the way stay held for the
  // extraction's next files instead of being opened again for each. What
  // cannot be told apart from a link is not written over either.
  const EntryOutcome moved = MoveAsideThrough(extraction_holds_, relative);
  if (moved == EntryOutcome::kLeftAlone)
    SetLastError(kReparsePointRefused);
  return moved == EntryOutcome::kDone || moved == EntryOutcome::kNotThere;
}

EntryOutcome InstallRollback::MoveAside(const std::wstring& relative) {
  // A folder may be moved here (the cleanup's), so nothing stays held after.
  HeldFolders held;
  return MoveAsideThrough(held, relative);
}

EntryOutcome InstallRollback::MoveAsideThrough(HeldFolders& held, const std::wstring& relative) {
  if (!active()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return EntryOutcome::kFailed;
  }
  if (!HoldParent(held, folder_, relative)) {
    // No real folder on the way: nothing of the installation's is there.
    if (held.root_handle() == nullptr)
      return EntryOutcome::kFailed;
    return GetLastError() == kReparsePointRefused ? EntryOutcome::kLeftAlone
                                                  : EntryOutcome::kNotThere;
  }
  if (!held.Hold(backup_, /*create=*/false))
    return EntryOutcome::kFailed;
  const std::wstring path = held.root() + L"\\" + relative;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return IsMissingError(GetLastError()) ? EntryOutcome::kNotThere : EntryOutcome::kFailed;
  const Step step{Kind::kAside, relative, next_index_++};
  if (!Record(step))
    return EntryOutcome::kFailed;
  // A rename on the same volume: a running program's image moves too. A
  // client that was just ended may hold its files a moment longer.
  EntryOutcome moved = EntryOutcome::kFailed;
  (void)RetryWhileShared([&] {
    moved = MoveBelow(held, relative, backup_, std::to_wstring(step.index));
    return moved != EntryOutcome::kFailed;
  });
  return moved;
}

bool InstallRollback::BeforeRegistryValue(const std::wstring& key, const std::wstring& name) {
  Step step{Kind::kRegistryValue, key};
  step.value = name;
  return ReadRegistryValue(key, name, step) && Record(step);
}

bool InstallRollback::BeforeRegistryKey(const std::wstring& key) {
  std::vector<std::wstring> missing;
  for (std::wstring path = key; !path.empty() && !RegistryKeyExists(path);) {
    missing.push_back(path);
    const size_t slash = path.find_last_of(L'\\');
    path.resize(slash == std::wstring::npos ? 0 : slash);
  }
  for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
    if (!Record({Kind::kRegistryKeyMade, *path}))
      return false;
  }
  return true;
}

bool InstallRollback::BeforeRegistryKeyRemoval(const std::wstring& key) {
  if (!RegistryKeyExists(key))
    return true;
  ScopedRegistryKey opened;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY,
                    opened.Receive()) != ERROR_SUCCESS)
    return false;
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD length = static_cast<DWORD>(std::size(name));
    if (RegEnumValueW(opened.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  for (const std::wstring& name : names) {
    if (!BeforeRegistryValue(key, name))
      return false;
  }
  return Record({Kind::kRegistryKeyGone, key});
}

bool InstallRollback::SaveCopy(const std::wstring& path, Step step) {
  const std::wstring saved =
      folder_.root() + L"\\" + backup_ + L"\\" + std::to_wstring(next_index_);
  if (!CopyFileW(path.c_str(), saved.c_str(), TRUE))
    return false;
  step.index = step.kind == Kind::kDesktopLink ? next_index_ + 1 : next_index_;
  ++next_index_;
  return Record(step);
}

bool InstallRollback::SaveStartMenuTree(const std::wstring& path, const std::wstring& relative) {
  bool saved = true;
  std::vector<std::wstring> folders;
  ForEachDirectoryEntry(path, [&](const WIN32_FIND_DATAW& found) {
    const std::wstring name =
        relative.empty() ? found.cFileName : relative + L"\\" + found.cFileName;
    if (IsReparsePoint(found.dwFileAttributes))
      return true;  // removed as a link, never entered: nothing of it to keep
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      folders.push_back(name);
    else
      saved = SaveCopy(path + L"\\" + found.cFileName, {Kind::kStartMenuFile, name});
    return saved;
  });
  // Inner folders before outer ones: taken back last first, each folder is
  // made before what is in it.
  for (const std::wstring& folder : folders) {
    const size_t slash = folder.find_last_of(L'\\');
    const std::wstring leaf = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
    if (!saved || !SaveStartMenuTree(path + L"\\" + leaf, folder) ||
        !Record({Kind::kStartMenuFolder, folder}))
      return false;
  }
  return saved;
}

bool InstallRollback::BeforeStartMenuFolder(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  const bool there = IsRealFolder(attributes);
  if (there && !SaveStartMenuTree(folder, L""))
    return false;
  return Record({Kind::kStartMenuMade, L"", there ? 1u : 0u});
}

bool InstallRollback::BeforeDesktopLink(const std::wstring& desktop, const std::wstring& name) {
  const std::wstring link = desktop + L"\\" + name;
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return Record({Kind::kDesktopLink, name, 0});
  return SaveCopy(link, {Kind::kDesktopLink, name});
}

bool InstallRollback::UndoSince(size_t mark, InstallLog& log) {
  extraction_holds_.Release();
  if (!active() || mark >= steps_.size())
    return true;
  const std::vector<Step> undone(steps_.begin() + static_cast<std::ptrdiff_t>(mark), steps_.end());
  steps_.resize(mark);
  const bool complete = UndoSteps(folder_, backup_, undone, /*outside=*/true, log);
  complete_ = complete && complete_;
  return complete;
}

void InstallRollback::Finish(bool complete, InstallLog& log) {
  // A journal whose steps could not all be taken back stays, so that the
  // next run tries again; nothing in the backup is ever deleted then.
  if (complete) {
    RemoveTakenBackBackup(folder_, backup_, log);
    (void)DeleteByHandle(journal_.Get());
  } else {
    log.Write("rollback: incomplete, the journal stays for the next run");
  }
  journal_.Reset();
  steps_.clear();
  folder_.Release();
}

bool InstallRollback::Rollback(InstallLog& log) {
  if (!active()) {
    extraction_holds_.Release();
    return true;
  }
  const bool complete = UndoSince(0, log) && complete_;
  Finish(complete, log);
  complete_ = true;
  return complete;
}

bool InstallRollback::Commit(InstallLog& log) {
  extraction_holds_.Release();
  if (!active())
    return false;
  // The journal goes first: once it is gone, no later run takes this one
  // back, whatever happens to the backup.
  if (!DeleteByHandle(journal_.Get()))
    log.Write("commit: the journal cannot be deleted (error " + std::to_string(GetLastError()) +
              ")");
  journal_.Reset();
  steps_.clear();
  const std::wstring backup_path = folder_.root() + L"\\" + backup_;
  DeleteBackupTree(folder_, backup_);
  if (GetFileAttributesW(backup_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    folder_.Release();
    return false;
  }
  {
    RestartFolder restart(folder_);
    restart.TakeRemains(backup_);
  }
  folder_.Release();
  log.Write(L"earlier files still in use are deleted at the next restart: " + backup_);
  return true;
}

namespace {

std::string ReadJournalText(HANDLE journal) {
  LARGE_INTEGER size{};
  std::string text;
  if (GetFileSizeEx(journal, &size) && size.QuadPart <= kLargestJournal) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(journal, text.data(), static_cast<DWORD>(text.size()), &read, nullptr))
      read = 0;
    text.resize(read);
  }
  return text;
}

// One step line of a journal into `journal`; lines of no known kind, or
// naming anything but a plain path below the folder, are passed over.
void ParseStepLine(std::string_view kind, std::string_view rest_utf8, InterruptedRun& journal) {
  using Kind = InstallRollback::Kind;
  if (std::optional<InstallRollback::Step> outside = ParseOutsideStep(kind, rest_utf8)) {
    if (OutsideStepAllowed(*outside))
      journal.steps.push_back(*outside);
    return;
  }
  const std::wstring rest = Utf8ToWide(rest_utf8);
  if (kind == "aside") {
    const size_t index_end = rest.find(L'\t');
    const std::wstring relative =
        index_end == std::wstring::npos ? std::wstring() : rest.substr(index_end + 1);
    const unsigned long index = wcstoul(rest.c_str(), nullptr, 10);
    if (IsRelativePathOfPlainNames(relative))
      journal.steps.push_back({Kind::kAside, relative, static_cast<unsigned>(index)});
  } else if ((kind == "new-file" || kind == "new-folder") && IsRelativePathOfPlainNames(rest)) {
    journal.steps.push_back({kind == "new-file" ? Kind::kNewFile : Kind::kNewFolder, rest});
  }
}

void ParseJournal(const std::string& text, InterruptedRun& journal) {
  size_t start = 0;
  // A last line without its newline was being written when the run ended:
  // its step was never made.
  for (size_t newline; (newline = text.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    const std::string_view line(text.data() + start, newline - start);
    const size_t tab = line.find('\t');
    const std::string_view kind = line.substr(0, tab);
    const std::string_view rest =
        tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    if (start == 0) {
      journal.backup = Utf8ToWide(rest);
      journal.readable = kind == kJournalFormat && IsRunFolderName(journal.backup, kBackupPrefix);
      if (!journal.readable)
        break;
      continue;
    }
    ParseStepLine(kind, rest, journal);
  }
}

// Whether only administrators could have written the journal: its volume
// keeps permissions, and the installation protects its folder there. On one
// that keeps none (FAT32), any user could have written it: its registry
// values and links are then never written back.
bool WrittenByAdministratorsOnly(HANDLE journal) {
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(journal, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_PERSISTENT_ACLS) != 0;
}

// How a run's folder `name` of the held folder (or its journal) stands.
enum class RunEntry { kMissing, kLink, kOthers, kAdministrators };

// Opens `name` as itself and reads whether only administrators can change
// it; `in_administrators_folder`: the held folder is the administrators'
// alone, so what the entry inherits is too.
RunEntry JudgeRunEntry(const HeldFolders& folder,
                       const std::wstring& name,
                       bool in_administrators_folder) {
  ScopedHandle entry;
  const EntryOutcome opened =
      OpenEntryIn(folder.root_handle(), folder.root(), name, READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry);
  if (opened == EntryOutcome::kLeftAlone)
    return RunEntry::kLink;
  if (opened != EntryOutcome::kDone)
    return IsMissingError(GetLastError()) ? RunEntry::kMissing : RunEntry::kOthers;
  return IsAdministratorsOnlyEntry(entry.Get(), in_administrators_folder)
             ? RunEntry::kAdministrators
             : RunEntry::kOthers;
}

// The journal goes through a handle of its own, confirmed to be the held one:
// the held handle shares deletion but has no right to it.
void RemoveJournal(const HeldFolders& folder, InterruptedRun& found) {
  ScopedHandle removable;
  if (OpenEntryIn(folder.root_handle(), folder.root(), kRollbackJournal,
                  DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  removable) == EntryOutcome::kDone &&
      SameFile(removable.Get(), found.journal.Get()))
    (void)DeleteByHandle(removable.Get());
  found.journal.Reset();
}

}  // namespace

InterruptedRun FindInterruptedRun(const HeldFolders& folder, InstallLog& log) {
  InterruptedRun found;
  // Read sharing only, so no one writes it while it is held; no delete right,
  // so the protection of the folder can still reset its permissions.
  const EntryOutcome opened =
      OpenEntryIn(folder.root_handle(), folder.root(), kRollbackJournal,
                  GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE, found.journal);
  if (opened == EntryOutcome::kLeftAlone)
    log.Write("an interrupted run's journal is left unread: it cannot be told apart from a link");
  if (opened != EntryOutcome::kDone) {
    found.journal.Reset();
    return found;
  }
  ParseJournal(ReadJournalText(found.journal.Get()), found);
  const bool administrators_folder = KeepsDescriptors(folder.root(), folder.root_handle());
  // An unreadable journal names no backup folder of a run's.
  const RunEntry backup = found.readable
                              ? JudgeRunEntry(folder, found.backup, administrators_folder)
                              : RunEntry::kMissing;
  found.readable = found.readable && backup != RunEntry::kLink;
  found.administrators_only =
      IsAdministratorsOnlyEntry(found.journal.Get(), administrators_folder) &&
      (backup == RunEntry::kMissing || backup == RunEntry::kAdministrators);
  return found;
}

bool RecoverInterruptedRun(const HeldFolders& folder, InterruptedRun& found, InstallLog& log) {
  if (!found.journal)
    return false;
  // Where descriptors are kept, a journal that others could have written is
  // not this installer's; where none are, the names are all there is to go by
  // (and any user could change the folder's files directly).
  if (!found.administrators_only && KeepsDescriptors(folder.root(), folder.root_handle())) {
    log.Write(
        "an interrupted run's journal is left unread: it or its backup folder can be changed by "
        "others than administrators");
    found.journal.Reset();
    return false;
  }
  if (!found.readable) {
    // Not a journal this installer wrote: nothing is done by it, and it
    // goes, so that it stops no later run.
    log.Write("an interrupted run's journal is unreadable: it is removed, nothing is taken back");
    RemoveJournal(folder, found);
    return false;
  }
  log.Write("an interrupted run is taken back: " + std::to_string(found.steps.size()) + " steps");
  const bool outside = WrittenByAdministratorsOnly(found.journal.Get());
  if (InstallRollback::UndoSteps(folder, found.backup, found.steps, outside, log)) {
    RemoveTakenBackBackup(folder, found.backup, log);
    RemoveJournal(folder, found);
    log.Write("an interrupted run is taken back: done");
  } else {
    found.journal.Reset();
    log.Write("an interrupted run is taken back: incomplete, the journal stays");
  }
  return true;
}

bool RecoverInterruptedRun(const HeldFolders& folder, InstallLog& log) {
  InterruptedRun found = FindInterruptedRun(folder, log);
  return RecoverInterruptedRun(folder, found, log);
}

bool RecoverInterruptedRun(const std::wstring& folder, InstallLog& log) {
  HeldFolders held;
  return held.HoldRoot(folder) && RecoverInterruptedRun(held, log);
}

namespace {

// Whether the folder `name` (which begins with `prefix`) of the held folder
// is one that a run made and may be emptied; the log names one that is not.
bool IsTrustedRunFolder(const HeldFolders& folder,
                        const std::wstring& name,
                        const wchar_t* prefix,
                        bool keeps_descriptors,
                        InstallLog& log) {
  if (!IsRunFolderName(name, prefix)) {
    log.Write(L"left unread, not a name that a run gives: " + name);
    return false;
  }
  if (keeps_descriptors &&
      JudgeRunEntry(folder, name, /*in_administrators_folder=*/true) != RunEntry::kAdministrators) {
    log.Write(L"left unread, others than administrators can change it: " + name);
    return false;
  }
  return true;
}

}  // namespace

void RemoveOrphanedBackups(const HeldFolders& folder, InstallLog& log) {
  if (GetFileAttributesW((folder.root() + L"\\" + kRollbackJournal).c_str()) !=
      INVALID_FILE_ATTRIBUTES)
    return;
  const bool keeps_descriptors = KeepsDescriptors(folder.root(), folder.root_handle());
  RestartFolder restart(folder);
  ForEachDirectoryEntry(folder.root(), [&](const WIN32_FIND_DATAW& found) {
    const std::wstring name = found.cFileName;
    if (!IsRealFolder(found.dwFileAttributes) || name == restart.name())
      return true;
    // An earlier run's restart folder is emptied as far as it can be now
    // (what it holds is scheduled already); this run's own stays as it is.
    if (name.rfind(kRestartPrefix, 0) == 0) {
      if (IsTrustedRunFolder(folder, name, kRestartPrefix, keeps_descriptors, log))
        DeleteBackupTree(folder, name);
      return true;
    }
    if (name.rfind(kBackupPrefix, 0) != 0 ||
        !IsTrustedRunFolder(folder, name, kBackupPrefix, keeps_descriptors, log))
      return true;
    const std::wstring backup = folder.root() + L"\\" + name;
    DeleteBackupTree(folder, name);
    // What a running program still holds goes at the next restart, from a
    // folder of this run's own.
    if (GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES)
      restart.TakeRemains(name);
    return true;
  });
}

void RemoveOrphanedBackups(const std::wstring& folder, InstallLog& log) {
  HeldFolders held;
  if (held.HoldRoot(folder))
    RemoveOrphanedBackups(held, log);
}

}  // namespace zmbr
