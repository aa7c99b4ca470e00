/*
 * Creates a folder chain by trying the deepest folder first, climbing while the parent is missing
 * and creating the rest on the way back down.
 */
#include "common/FolderCreation.h"

#include <windows.h>

namespace zmbr {
namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDriveLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool CreateOne(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr))
    return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  // Something of that name exists: only a folder will do.
  return IsFolder(folder);
}

bool CreateFromTop(const std::wstring& folder) {
  if (IsFolder(folder) || CreateOne(folder))
    return true;
  // Only a missing parent is worth climbing for; another error, such as denied access, ends the
  // attempt.
  if (GetLastError() != ERROR_PATH_NOT_FOUND)
    return false;
  // For "C:\a\b" the last backslash is at 4, so "C:\a" is tried next; there it is at 2 and the
  // climb ends.
  const size_t slash = folder.find_last_of(L'\\');
  // Nothing above a drive root or a share to create.
  if (slash == std::wstring::npos || slash < 3)
    return false;
  return CreateFromTop(folder.substr(0, slash)) && CreateOne(folder);
}

}  // namespace

bool IsFullyQualifiedPath(const std::wstring& path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\')
    return true;
  return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\\';
}

bool CreateFolderTree(const std::wstring& folder) {
  std::wstring path = folder;
  // Stops at three characters so that "C:\" keeps its root backslash.
  while (path.size() > 3 && path.back() == L'\\')
    path.pop_back();
  if (!IsFullyQualifiedPath(path)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  return CreateFromTop(path);
}

}  // namespace zmbr
