#include "engine/InstallCancellation.h"

#include <windows.h>

#include <vector>

namespace zmbr {

namespace {

// The files an installation leaves in its folder: an earlier one is there
// when any of them is.
constexpr const wchar_t* kInstallationMarks[] = {L"uninstall.dat", L"talvin.exe", L"Uninstall.exe"};

std::wstring Upper(std::wstring text) {
  if (!text.empty())
    CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool IsDots(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

bool IsFolderLink(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

struct Entry {
  std::wstring name;
  DWORD attributes;
};

std::vector<Entry> ListFolder(const std::wstring& folder) {
  std::vector<Entry> entries;
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE)
    return entries;
  do {
    if (!IsDots(found.cFileName))
      entries.push_back({found.cFileName, found.dwFileAttributes});
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return entries;
}

void Collect(const std::wstring& folder,
             const std::wstring& relative,
             std::set<std::wstring>& entries) {
  for (const Entry& entry : ListFolder(folder)) {
    const std::wstring name = relative + entry.name;
    entries.insert(Upper(name));
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !IsFolderLink(entry.attributes))
      Collect(folder + L"\\" + entry.name, name + L"\\", entries);
  }
}

// Depth first, so that a folder is empty when its turn comes.
void RemoveAdded(const std::wstring& folder,
                 const std::wstring& relative,
                 const std::set<std::wstring>& before) {
  for (const Entry& entry : ListFolder(folder)) {
    const std::wstring name = relative + entry.name;
    const std::wstring path = folder + L"\\" + entry.name;
    const bool added = before.count(Upper(name)) == 0;
    if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (added)
        DeleteFileW(path.c_str());
    } else if (IsFolderLink(entry.attributes)) {
      if (added)
        RemoveDirectoryW(path.c_str());
    } else {
      RemoveAdded(path, name + L"\\", before);
      if (added)
        RemoveDirectoryW(path.c_str());
    }
  }
}

}  // namespace

void InstallCancellation::Request() {
  requested_ = true;
}

bool InstallCancellation::Requested() const {
  return requested_;
}

void InstallCancellation::Clear() {
  requested_ = false;
}

FolderSnapshot FolderSnapshot::Take(const std::wstring& folder) {
  FolderSnapshot snapshot;
  snapshot.folder_ = folder;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  snapshot.existed_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (!snapshot.existed_)
    return snapshot;
  for (const wchar_t* mark : kInstallationMarks) {
    if (GetFileAttributesW((folder + L"\\" + mark).c_str()) != INVALID_FILE_ATTRIBUTES)
      snapshot.held_installation_ = true;
  }
  if (!snapshot.held_installation_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !IsFolderLink(attributes))
    Collect(folder, L"", snapshot.entries_);
  return snapshot;
}

void FolderSnapshot::RemoveAddedEntries() const {
  if (held_installation_ || folder_.empty())
    return;
  const DWORD attributes = GetFileAttributesW(folder_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      IsFolderLink(attributes))
    return;
  RemoveAdded(folder_, L"", entries_);
  if (!existed_)
    RemoveDirectoryW(folder_.c_str());
}

}  // namespace zmbr
