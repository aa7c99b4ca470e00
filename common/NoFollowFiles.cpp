#include "common/NoFollowFiles.h"

#include <iterator>

#include "common/NoFollowRemoval.h"
#include "common/TextConversion.h"

namespace zmbr {

namespace {

// Enough to hold and inspect a folder, and to let others read and write in
// it, but never to rename or delete it while held. The access must include
// reading data (listing): a handle with attribute access only takes part in
// no sharing check, so its share mode would bind nobody.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHoldShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool Information(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(file, &info) != FALSE;
}

}  // namespace

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

ScopedHandle OpenNoFollow(const std::wstring& path,
                          DWORD access,
                          DWORD share,
                          DWORD disposition,
                          DWORD flags,
                          bool allow_reparse) {
  // Asked by name as well: Wine opens a link's target even when asked not to,
  // and reports the link only in the attributes of its name.
  if (!allow_reparse && IsReparsePoint(GetFileAttributesW(path.c_str()))) {
    SetLastError(kReparsePointRefused);
    return ScopedHandle();
  }
  ScopedHandle file(CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                flags | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  if (!file)
    return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!Information(file.Get(), info)) {
    const DWORD error = GetLastError();
    file.Reset();
    SetLastError(error);
    return file;
  }
  if (!allow_reparse && IsReparsePoint(info.dwFileAttributes)) {
    file.Reset();
    SetLastError(kReparsePointRefused);
  }
  return file;
}

ScopedHandle CreateFreshFile(const std::wstring& path, DWORD share, DWORD access) {
  // CREATE_NEW never opens what is there: should anything have appeared in
  // between, the creation fails instead of following it.
  const auto create_new = [&] {
    return ScopedHandle(CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ | access, share,
                                    nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  // Most names are new (a fresh folder, or an upgrade that has moved the old
  // file aside): one call, and only a name that is taken is looked at.
  if (ScopedHandle file = create_new())
    return file;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (IsReparsePoint(attributes)) {
      SetLastError(kReparsePointRefused);
      return ScopedHandle();
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      SetLastError(ERROR_DIRECTORY);
      return ScopedHandle();
    }
    // A file that anybody holds open stays as it is, as CREATE_ALWAYS would
    // leave it (deleting it would only mark it, or pull it from under them).
    if (!ScopedHandle(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)))
      return ScopedHandle();
    // Confirmed by its handle and deleted through it: what Wine shows as a
    // plain file may be a symbolic link, which is left alone (its target is
    // what DeleteFileW would delete).
    const EntryOutcome deleted = DeletePath(path, Removal::kFile);
    if (deleted == EntryOutcome::kLeftAlone || deleted == EntryOutcome::kFailed)
      return ScopedHandle();
  }
  return create_new();
}

bool DeleteByHandle(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) !=
         FALSE;
}

bool SameFile(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return Information(first, a) && Information(second, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::wstring FinalPathOf(HANDLE file) {
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= path.size())
    return {};
  path.resize(length);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\" + path.substr(7);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  while (path.size() > 3 && path.back() == L'\\')
    path.pop_back();
  return path;
}

bool ModuleIsFile(HMODULE module, HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0)
      return false;
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    if (name.size() >= 32768)
      return false;
    name.resize(name.size() * 2);
  }
  // The loaded image's own name, opened as itself; while the written file is
  // held without delete sharing and its folders are held, the name cannot
  // have been moved to another file since the load.
  ScopedHandle loaded =
      OpenNoFollow(name, FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  return loaded && SameFile(loaded.Get(), file);
}

namespace {

// A folder opened as itself for holding: empty (with the last error) when it
// is a link, missing, or no folder.
ScopedHandle OpenHeldFolder(const std::wstring& path) {
  ScopedHandle folder = OpenNoFollow(path, kHoldAccess, kHoldShare, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder || !Information(folder.Get(), info))
    return ScopedHandle();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return ScopedHandle();
  }
  return folder;
}

}  // namespace

bool HeldFolders::HoldRoot(const std::wstring& root) {
  Release();
  // The folders above the root are held too, so that none of them can be
  // renamed and another folder put in its place; they may be links (the
  // administrator chose the path through them).
  for (size_t slash = root.find(L'\\'); slash != std::wstring::npos;
       slash = root.find(L'\\', slash + 1)) {
    if (slash == 0 || root[slash - 1] == L':' || root[slash - 1] == L'\\' ||
        slash + 1 >= root.size())
      continue;
    ScopedHandle ancestor(CreateFileW(root.substr(0, slash).c_str(), kHoldAccess, kHoldShare,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (ancestor)
      ancestors_.push_back(std::move(ancestor));
  }
  ScopedHandle folder = OpenHeldFolder(root);
  if (!folder)
    return false;
  root_ = root;
  while (!root_.empty() && root_.back() == L'\\')
    root_.pop_back();
  held_.emplace(std::wstring(), std::move(folder));
  return true;
}

bool HeldFolders::HoldRootOf(const HeldFolders& other) {
  Release();
  HANDLE duplicate = nullptr;
  const HANDLE root = other.root_handle();
  if (root == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!DuplicateHandle(GetCurrentProcess(), root, GetCurrentProcess(), &duplicate, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  root_ = other.root_;
  held_.emplace(std::wstring(), ScopedHandle(duplicate));
  return true;
}

bool HeldFolders::Hold(const std::wstring& relative, bool create, SECURITY_ATTRIBUTES* security) {
  if (held_.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find(L'\\', start);
    if (end == std::wstring::npos)
      end = relative.size();
    const std::wstring part = relative.substr(0, end);
    start = end + 1;
    if (end == 0 || held_.count(part) != 0)
      continue;
    const std::wstring path = root_ + L'\\' + part;
    if (create && !CreateDirectoryW(path.c_str(), security) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
    ScopedHandle folder = OpenHeldFolder(path);
    if (!folder)
      return false;
    held_.emplace(part, std::move(folder));
  }
  return true;
}

HANDLE HeldFolders::root_handle() const {
  return handle(std::wstring());
}

HANDLE HeldFolders::handle(const std::wstring& relative) const {
  const auto found = held_.find(relative);
  return found == held_.end() ? nullptr : found->second.Get();
}

void HeldFolders::Release(const std::wstring& relative) {
  if (relative.empty())
    return;
  // Names compared as Windows compares them: the folder may have been held
  // under another spelling of its name.
  const std::wstring folder = LowerCase(relative);
  const std::wstring below = folder + L'\\';
  for (auto it = held_.begin(); it != held_.end();) {
    const std::wstring key = LowerCase(it->first);
    const bool inside = key == folder || key.compare(0, below.size(), below) == 0;
    it = inside ? held_.erase(it) : std::next(it);
  }
}

void HeldFolders::Release() {
  held_.clear();
  ancestors_.clear();
  root_.clear();
}

}  // namespace zmbr
