#include "common/NoFollowRemoval.h"

#include <vector>

#include "common/TextConversion.h"

namespace zmbr {

namespace {

bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(attributes);
}

EntryOutcome Failed() {
  return IsMissingError(GetLastError()) ? EntryOutcome::kNotThere : EntryOutcome::kFailed;
}

EntryOutcome LeftAlone() {
  SetLastError(kReparsePointRefused);
  return EntryOutcome::kLeftAlone;
}

// Whether `removal` takes an entry that is (or is not) a real folder.
bool Takes(Removal removal, bool real_folder) {
  switch (removal) {
    case Removal::kFile:
      return !real_folder;
    case Removal::kEmptyFolder:
      return real_folder;
    case Removal::kEntry:
    case Removal::kTree:
      break;
  }
  return true;
}

// A read-only file cannot be deleted: the mark goes first, through the
// handle that is then deleted.
void ClearReadOnly(HANDLE entry) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof(basic)) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY))
    return;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0)
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  (void)SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof(basic));
}

// Renames the open `entry` to `name` in the open folder `destination`, never
// replacing what is there. Through ntdll: the documented call takes the new
// name as a path of its own (Wine turns it into one below the current
// folder), while the system call takes it relative to the folder's handle.
bool RenameInto(HANDLE entry, HANDLE destination, const std::wstring& name) {
  struct RenameInformation {
    BOOLEAN ReplaceIfExists;
    HANDLE RootDirectory;
    ULONG FileNameLength;
    WCHAR FileName[1];
  };
  struct IoStatus {
    union {
      LONG Status;
      PVOID Pointer;
    };
    ULONG_PTR Information;
  };
  using SetInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, PVOID, ULONG, int);
  using StatusToError = ULONG(WINAPI*)(LONG);
  constexpr int kFileRenameInformation = 10;
  // Every process has ntdll loaded; nothing is looked up on a path.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto set_information = reinterpret_cast<SetInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
  const auto status_to_error = reinterpret_cast<StatusToError>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (set_information == nullptr || status_to_error == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  const size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + name_bytes);
  auto* rename = reinterpret_cast<RenameInformation*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = destination;
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  name.copy(rename->FileName, name.size());
  IoStatus status{};
  const LONG result = set_information(entry, &status, rename, static_cast<ULONG>(buffer.size()),
                                      kFileRenameInformation);
  if (result < 0) {
    SetLastError(status_to_error(result));
    return false;
  }
  return true;
}

// Holds the folders on the way to `relative`'s parent through `held`; the
// parent's handle and path, or kNotThere / kLeftAlone.
struct Parent {
  HANDLE handle = nullptr;
  std::wstring path;
  std::wstring name;  // the entry's name in it
};

EntryOutcome HoldParentOf(HeldFolders& held, const std::wstring& relative, Parent& parent) {
  const size_t slash = relative.find_last_of(L'\\');
  const std::wstring folder =
      slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
  parent.name = slash == std::wstring::npos ? relative : relative.substr(slash + 1);
  if (parent.name.empty() || held.root_handle() == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return EntryOutcome::kFailed;
  }
  if (!folder.empty() && !held.Hold(folder, /*create=*/false))
    return GetLastError() == kReparsePointRefused ? LeftAlone() : Failed();
  // An entry that is itself a held folder is let go, or its own hold would
  // keep it from being deleted or moved.
  held.Release(relative);
  parent.handle = held.handle(folder);
  parent.path = folder.empty() ? held.root() : held.root() + L'\\' + folder;
  if (parent.handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return EntryOutcome::kFailed;
  }
  return EntryOutcome::kDone;
}

}  // namespace

// Through the handle: a listing by path would open the folder once more,
// and Wine lists it with a share mode that a handle's delete access refuses.
std::vector<std::wstring> NamesIn(HANDLE folder) {
  std::vector<std::wstring> names;
  std::vector<unsigned char> buffer(64 * 1024);
  for (FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
       GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()));
       kind = FileIdBothDirectoryInfo) {
    for (size_t offset = 0;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + offset);
      std::wstring name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        names.push_back(std::move(name));
      if (found->NextEntryOffset == 0)
        break;
      offset += found->NextEntryOffset;
    }
  }
  return names;
}

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

EntryOutcome OpenEntryIn(HANDLE parent,
                         const std::wstring& parent_path,
                         const std::wstring& name,
                         DWORD access,
                         DWORD share,
                         ScopedHandle& entry) {
  entry = ScopedHandle(
      CreateFileW((parent_path + L'\\' + name).c_str(), access, share, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry)
    return Failed();
  // The parent is held, so its final path is that of the folder the name
  // was looked up in; a handle whose own final path is anything but the name
  // in it was opened through a link.
  const std::wstring parent_final = FinalPathOf(parent);
  const std::wstring entry_final = FinalPathOf(entry.Get());
  if (parent_final.empty() || entry_final.empty() ||
      LowerCase(entry_final) != LowerCase(parent_final + L'\\' + name)) {
    entry.Reset();
    return LeftAlone();
  }
  return EntryOutcome::kDone;
}

namespace {

// Deletes the confirmed open `entry` (opened with DELETE) through its handle.
EntryOutcome DeleteOpened(HANDLE entry, ReadOnly read_only) {
  if (read_only == ReadOnly::kDelete)
    ClearReadOnly(entry);
  return DeleteByHandle(entry) ? EntryOutcome::kDone : EntryOutcome::kFailed;
}

// A real folder: looked at (and with kTree emptied) through a handle without
// delete access, which neither keeps others from listing it nor lets it be
// swapped; only an empty folder is opened once more, for its deletion, and
// that handle must be the same folder.
EntryOutcome DeleteFolder(HANDLE parent,
                          const std::wstring& parent_path,
                          const std::wstring& name,
                          Removal removal,
                          ReadOnly read_only) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ScopedHandle folder;
  EntryOutcome opened =
      OpenEntryIn(parent, parent_path, name,
                  FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, folder);
  if (opened != EntryOutcome::kDone)
    return opened;
  const std::wstring path = parent_path + L'\\' + name;
  if (removal == Removal::kTree) {
    for (const std::wstring& inner : NamesIn(folder.Get()))
      (void)DeleteEntryIn(folder.Get(), path, inner, Removal::kTree, read_only);
  }
  if (!NamesIn(folder.Get()).empty()) {
    SetLastError(ERROR_DIR_NOT_EMPTY);
    return EntryOutcome::kFailed;
  }
  ScopedHandle deletable;
  opened = OpenEntryIn(parent, parent_path, name,
                       DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                       kShareAll, deletable);
  if (opened != EntryOutcome::kDone)
    return opened;
  if (!SameFile(folder.Get(), deletable.Get())) {
    SetLastError(kReparsePointRefused);
    return EntryOutcome::kLeftAlone;
  }
  return DeleteOpened(deletable.Get(), read_only);
}

}  // namespace

EntryOutcome DeleteEntryIn(HANDLE parent,
                           const std::wstring& parent_path,
                           const std::wstring& name,
                           Removal removal,
                           ReadOnly read_only) {
  const DWORD attributes = GetFileAttributesW((parent_path + L'\\' + name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return Failed();
  if (!Takes(removal, IsRealFolder(attributes))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return EntryOutcome::kNotThere;
  }
  if (IsRealFolder(attributes))
    return DeleteFolder(parent, parent_path, name, removal, read_only);
  ScopedHandle entry;
  const EntryOutcome opened =
      OpenEntryIn(parent, parent_path, name,
                  DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry);
  if (opened != EntryOutcome::kDone)
    return opened;
  // What the handle is decides, not what the name looked like before: a
  // folder that took the file's place meanwhile is not a file.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry.Get(), &info))
    return EntryOutcome::kFailed;
  if (IsRealFolder(info.dwFileAttributes)) {
    SetLastError(ERROR_DIRECTORY);
    return EntryOutcome::kFailed;
  }
  return DeleteOpened(entry.Get(), read_only);
}

EntryOutcome DeleteBelow(HeldFolders& held,
                         const std::wstring& relative,
                         Removal removal,
                         ReadOnly read_only) {
  Parent parent;
  const EntryOutcome on_the_way = HoldParentOf(held, relative, parent);
  return on_the_way != EntryOutcome::kDone
             ? on_the_way
             : DeleteEntryIn(parent.handle, parent.path, parent.name, removal, read_only);
}

EntryOutcome DeletePath(const std::wstring& path, Removal removal, ReadOnly read_only) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 >= path.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return EntryOutcome::kFailed;
  }
  HeldFolders held;
  if (!held.HoldRoot(path.substr(0, slash)))
    return GetLastError() == kReparsePointRefused ? LeftAlone() : Failed();
  return DeleteEntryIn(held.root_handle(), held.root(), path.substr(slash + 1), removal, read_only);
}

EntryOutcome MoveBelow(HeldFolders& held,
                       const std::wstring& relative,
                       const std::wstring& to_folder,
                       const std::wstring& to_name) {
  if (!to_folder.empty() && !held.Hold(to_folder, /*create=*/false))
    return Failed();
  Parent parent;
  const EntryOutcome on_the_way = HoldParentOf(held, relative, parent);
  if (on_the_way != EntryOutcome::kDone)
    return on_the_way;
  const HANDLE destination = held.handle(to_folder);
  if (destination == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return EntryOutcome::kFailed;
  }
  ScopedHandle entry;
  const EntryOutcome opened = OpenEntryIn(
      parent.handle, parent.path, parent.name, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, entry);
  if (opened != EntryOutcome::kDone)
    return opened;
  // The new name relative to the held destination: nothing on the way to it
  // is looked up by a path again.
  if (!RenameInto(entry.Get(), destination, to_name))
    return EntryOutcome::kFailed;
  return EntryOutcome::kDone;
}

}  // namespace zmbr
