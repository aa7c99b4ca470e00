/*
 * Lists one folder level through a Win32 find handle and hands its entries to a callback; the
 * handle's owner closes it on every return.
 */
#include "common/DirectoryWalk.h"

#include <cwchar>

#include "common/ScopedHandle.h"

namespace zmbr {

bool ForEachDirectoryEntry(const std::wstring& folder,
                           const std::function<bool(const WIN32_FIND_DATAW& entry)>& visit,
                           const wchar_t* pattern) {
  WIN32_FIND_DATAW entry;
  const std::wstring query = folder + L"\\" + pattern;
  ScopedFindHandle listing(FindFirstFileW(query.c_str(), &entry));
  // A pattern that matches nothing is an empty listing, so it succeeds.
  if (!listing)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0)
      continue;
    if (!visit(entry))
      break;
  } while (FindNextFileW(listing.Get(), &entry));
  return true;
}

}  // namespace zmbr
