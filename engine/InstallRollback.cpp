#include "engine/InstallRollback.h"

#include <windows.h>

#include <string_view>

#include "common/DirectoryWalk.h"
#include "common/NoFollowFiles.h"
#include "common/SharingRetry.h"
#include "common/TextConversion.h"
#include "engine/InstallManifest.h"

namespace zmbr {

namespace {

constexpr char kJournalFormat[] = "zmbr rollback journal 1";
constexpr wchar_t kBackupPrefix[] = L"zmbr_rollback.";
// Far above any client's journal; a larger file is not one of ours.
constexpr LONGLONG kLargestJournal = 64 * 1024 * 1024;

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring ParentOf(const std::wstring& relative) {
  const size_t slash = relative.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
}

bool IsBackupName(std::wstring_view name) {
  const std::wstring_view prefix = kBackupPrefix;
  return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
         IsRelativePathOfPlainNames(std::wstring(name)) && name.find(L'\\') == std::wstring::npos;
}

// Holds `folder` (unless `held` holds it already) and the folders on the way
// to `relative`'s parent, each a real folder. False (with the last error) when one is missing or a
// link.
bool HoldParent(HeldFolders& held, const std::wstring& folder, const std::wstring& relative) {
  // A root held already stays: holding it again would open every folder anew.
  if (held.root_handle() == nullptr && !held.HoldRoot(folder))
    return false;
  const std::wstring parent = ParentOf(relative);
  return parent.empty() || held.Hold(parent, /*create=*/false);
}

bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(attributes);
}

// Removes what is at `path` without following it: a file or link by its
// name, a real folder only when it is empty.
bool RemoveOne(const std::wstring& path, DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return RemoveDirectoryW(path.c_str()) || IsMissing(GetLastError());
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path.c_str()) || IsMissing(GetLastError());
}

std::string StepLine(const std::wstring& kind, const std::wstring& relative, unsigned index) {
  std::wstring line = kind + L"\t";
  if (kind == L"aside")
    line += std::to_wstring(index) + L"\t";
  return WideToUtf8(line + relative) + "\n";
}

// Empties and removes the backup folder `path`, which only the run wrote to:
// read-only files go too, links go as links, and each folder is held while it
// is emptied. What cannot go (held by another program) stays.
void DeleteBackupTree(const std::wstring& path, DWORD attributes) {
  if (IsRealFolder(attributes)) {
    const ScopedHandle held =
        OpenNoFollow(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (held) {
      ForEachDirectoryEntry(path, [&](const WIN32_FIND_DATAW& found) {
        DeleteBackupTree(path + L"\\" + found.cFileName, found.dwFileAttributes);
        return true;
      });
    }
  }
  (void)RemoveOne(path, attributes);
}

// Files first, then their folders: a folder that a pending deletion empties
// goes after it at the restart.
void DeleteAtRestart(const std::wstring& path, DWORD attributes) {
  if (IsRealFolder(attributes)) {
    ForEachDirectoryEntry(path, [&](const WIN32_FIND_DATAW& found) {
      DeleteAtRestart(path + L"\\" + found.cFileName, found.dwFileAttributes);
      return true;
    });
  }
  MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

// Takes `steps` back, last first. Shared by a run's own rollback and the
// recovery of a killed run, so it must be harmless to repeat: a step whose
// backup is gone (never made, or already returned) is passed over.
bool InstallRollback::UndoSteps(const std::wstring& folder,
                                const std::wstring& backup,
                                const std::vector<Step>& steps,
                                InstallLog& log) {
  bool complete = true;
  size_t removed = 0;
  size_t returned = 0;
  // Held once for the whole undo: the steps of one folder follow each other.
  // A folder is let go of just before what is at its place is removed or
  // moved (a held folder can be neither).
  HeldFolders held;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (!HoldParent(held, folder, step->relative)) {
      if (IsMissing(GetLastError()) && step->kind != Kind::kAside)
        continue;
      complete = false;
      log.Write(L"rollback: the folder of " + step->relative + L" cannot be held (error " +
                std::to_wstring(GetLastError()) + L")");
      continue;
    }
    const std::wstring path = held.root() + L"\\" + step->relative;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool there = attributes != INVALID_FILE_ATTRIBUTES;
    if (there && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      held.Release(step->relative);
    if (step->kind == Kind::kNewFile || step->kind == Kind::kNewFolder) {
      // A real folder where this run made a file is not the run's.
      if (!there || (step->kind == Kind::kNewFile && IsRealFolder(attributes)))
        continue;
      if (RemoveOne(path, attributes)) {
        ++removed;
      } else if (step->kind == Kind::kNewFolder && GetLastError() == ERROR_DIR_NOT_EMPTY) {
        log.Write(L"rollback: kept the folder " + step->relative +
                  L", something that is not this run's is in it");
      } else {
        complete = false;
        log.Write(L"rollback: " + step->relative + L" not removed (error " +
                  std::to_wstring(GetLastError()) + L")");
      }
      continue;
    }
    if (!held.Hold(backup, /*create=*/false)) {
      if (IsMissing(GetLastError()))
        continue;
      complete = false;
      continue;
    }
    const std::wstring saved = held.root() + L"\\" + backup + L"\\" + std::to_wstring(step->index);
    if (GetFileAttributesW(saved.c_str()) == INVALID_FILE_ATTRIBUTES)
      continue;
    if (there && !RemoveOne(path, attributes)) {
      // A new file that a running program holds (its image: renamable, not
      // deletable) goes into the backup beside the earlier one, and with it.
      const DWORD error = GetLastError();
      if (!MoveFileExW(path.c_str(), (saved + L".displaced").c_str(), 0)) {
        complete = false;
        log.Write(L"rollback: " + step->relative + L" is in the way of the earlier one (error " +
                  std::to_wstring(error) + L")");
        continue;
      }
      log.Write(L"rollback: " + step->relative +
                L" is held by a running program: moved into the backup folder");
    }
    if (MoveFileExW(saved.c_str(), path.c_str(), 0)) {
      ++returned;
    } else {
      complete = false;
      log.Write(L"rollback: the earlier " + step->relative + L" not returned (error " +
                std::to_wstring(GetLastError()) + L")");
    }
  }
  log.Write("rollback: " + std::to_string(removed) + " new entries removed, " +
            std::to_string(returned) + " earlier ones returned");
  held.Release();
  if (complete) {
    // Empty now; if not, something is still in it and stays.
    const std::wstring backup_path = folder + L"\\" + backup;
    if (!RemoveDirectoryW(backup_path.c_str()) && !IsMissing(GetLastError()))
      log.Write(L"rollback: kept the backup folder " + backup + L", it is not empty");
  }
  return complete;
}

bool InstallRollback::Begin(const std::wstring& folder) {
  folder_ = folder;
  RemoveOrphanedBackups(folder);
  // One backup folder per run: a committed run's backup that waits for a
  // restart never mixes with this one's.
  backup_ = kBackupPrefix + std::to_wstring(GetCurrentProcessId()) + L"." +
            std::to_wstring(GetTickCount());
  HeldFolders held;
  if (!held.HoldRoot(folder) || !held.Hold(backup_, /*create=*/true))
    return false;
  ScopedHandle journal =
      CreateFreshFile(folder + L"\\" + kRollbackJournal, FILE_SHARE_READ, DELETE);
  if (!journal)
    return false;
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
  const std::string line = StepLine(kKinds[static_cast<int>(step.kind)], step.relative, step.index);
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
    if (GetFileAttributesW((folder_ + L"\\" + prefix).c_str()) == INVALID_FILE_ATTRIBUTES &&
        !Record({Kind::kNewFolder, prefix}))
      return false;
  }
  if (is_folder)
    return true;
  const DWORD attributes = GetFileAttributesW((folder_ + L"\\" + relative).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Record({Kind::kNewFile, relative});
  // A real folder where the file goes: the extraction refuses to write there.
  if (IsRealFolder(attributes))
    return true;
  // Only files are moved aside here: the folders on the way stay held for the
  // extraction's next files instead of being opened again for each.
  return MoveAsideThrough(extraction_holds_, relative);
}

bool InstallRollback::MoveAside(const std::wstring& relative) {
  // A folder may be moved here (the cleanup's), so nothing stays held after.
  HeldFolders held;
  return MoveAsideThrough(held, relative);
}

bool InstallRollback::MoveAsideThrough(HeldFolders& held, const std::wstring& relative) {
  if (!active()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  if (!HoldParent(held, folder_, relative))
    // No real folder on the way: nothing of the installation's is there.
    return held.root_handle() != nullptr;
  if (!held.Hold(backup_, /*create=*/false))
    return false;
  const std::wstring path = held.root() + L"\\" + relative;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return IsMissing(GetLastError());
  const Step step{Kind::kAside, relative, next_index_++};
  if (!Record(step))
    return false;
  const std::wstring saved = held.root() + L"\\" + backup_ + L"\\" + std::to_wstring(step.index);
  // A rename on the same volume: a running program's image moves too. A
  // client that was just ended may hold its files a moment longer.
  return RetryWhileShared([&] { return MoveFileExW(path.c_str(), saved.c_str(), 0) != FALSE; });
}

bool InstallRollback::Rollback(InstallLog& log) {
  extraction_holds_.Release();
  if (!active())
    return true;
  const bool complete = UndoSteps(folder_, backup_, steps_, log);
  // A journal whose steps could not all be taken back stays, so that the
  // next run tries again; nothing in the backup is ever deleted then.
  if (complete)
    (void)DeleteByHandle(journal_.Get());
  else
    log.Write("rollback: incomplete, the journal stays for the next run");
  journal_.Reset();
  steps_.clear();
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
  const std::wstring backup_path = folder_ + L"\\" + backup_;
  DWORD attributes = GetFileAttributesW(backup_path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES)
    DeleteBackupTree(backup_path, attributes);
  attributes = GetFileAttributesW(backup_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  DeleteAtRestart(backup_path, attributes);
  log.Write(L"earlier files still in use are deleted at the next restart: " + backup_);
  return true;
}

bool RecoverInterruptedRun(const std::wstring& folder, InstallLog& log) {
  const std::wstring path = folder + L"\\" + kRollbackJournal;
  ScopedHandle journal = OpenNoFollow(path, GENERIC_READ | DELETE, FILE_SHARE_READ, OPEN_EXISTING);
  if (!journal)
    return false;
  LARGE_INTEGER size{};
  std::string text;
  if (GetFileSizeEx(journal.Get(), &size) && size.QuadPart <= kLargestJournal) {
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(journal.Get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr))
      read = 0;
    text.resize(read);
  }
  using Step = InstallRollback::Step;
  using Kind = InstallRollback::Kind;
  std::vector<Step> steps;
  std::wstring backup;
  bool readable = false;
  size_t start = 0;
  // A last line without its newline was being written when the run ended:
  // its step was never made.
  for (size_t newline; (newline = text.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    const std::string_view line(text.data() + start, newline - start);
    const size_t tab = line.find('\t');
    const std::string_view kind = line.substr(0, tab);
    const std::wstring rest =
        tab == std::string_view::npos ? std::wstring() : Utf8ToWide(line.substr(tab + 1));
    if (start == 0) {
      readable = kind == kJournalFormat && IsBackupName(rest);
      backup = rest;
      if (!readable)
        break;
      continue;
    }
    if (kind == "aside") {
      const size_t index_end = rest.find(L'\t');
      const std::wstring relative =
          index_end == std::wstring::npos ? std::wstring() : rest.substr(index_end + 1);
      const unsigned long index = wcstoul(rest.c_str(), nullptr, 10);
      if (!IsRelativePathOfPlainNames(relative))
        continue;
      steps.push_back({Kind::kAside, relative, static_cast<unsigned>(index)});
    } else if ((kind == "new-file" || kind == "new-folder") && IsRelativePathOfPlainNames(rest)) {
      steps.push_back({kind == "new-file" ? Kind::kNewFile : Kind::kNewFolder, rest});
    }
  }
  if (!readable) {
    // Not a journal this installer wrote: nothing is done by it, and it
    // goes, so that it stops no later run.
    log.Write("an interrupted run's journal is unreadable: it is removed, nothing is taken back");
    (void)DeleteByHandle(journal.Get());
    return false;
  }
  log.Write("an interrupted run is taken back: " + std::to_string(steps.size()) + " steps");
  if (InstallRollback::UndoSteps(folder, backup, steps, log)) {
    (void)DeleteByHandle(journal.Get());
    log.Write("an interrupted run is taken back: done");
  } else {
    log.Write("an interrupted run is taken back: incomplete, the journal stays");
  }
  return true;
}

void RemoveOrphanedBackups(const std::wstring& folder) {
  if (GetFileAttributesW((folder + L"\\" + kRollbackJournal).c_str()) != INVALID_FILE_ATTRIBUTES)
    return;
  HeldFolders held;
  if (!held.HoldRoot(folder))
    return;
  ForEachDirectoryEntry(held.root(), [&](const WIN32_FIND_DATAW& found) {
    if (!IsRealFolder(found.dwFileAttributes) || !IsBackupName(found.cFileName))
      return true;
    const std::wstring backup = held.root() + L"\\" + found.cFileName;
    DeleteBackupTree(backup, found.dwFileAttributes);
    // What a running program still holds goes at the next restart.
    const DWORD left = GetFileAttributesW(backup.c_str());
    if (left != INVALID_FILE_ATTRIBUTES)
      DeleteAtRestart(backup, left);
    return true;
  });
}

}  // namespace zmbr
