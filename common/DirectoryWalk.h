// One level of a folder's listing, without "." and "..".
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace zmbr {

// Calls `visit` with each entry of `folder` whose name matches `pattern`
// ("*" for all). `visit` returns false to stop the walk. Returns false when
// the folder cannot be listed (missing, not a folder, no access); an empty
// listing is a successful walk.
bool ForEachDirectoryEntry(const std::wstring& folder,
                           const std::function<bool(const WIN32_FIND_DATAW& entry)>& visit,
                           const wchar_t* pattern = L"*");

}  // namespace zmbr
