// Creating a folder with every missing folder above it.
#pragma once

#include <string>

namespace zmbr {

// True when `folder` exists as a folder afterwards, creating the missing
// folders from the top down. Only fully qualified paths ("C:\..." or a UNC
// "\\server\share\...") are accepted: a relative or drive-relative path would
// resolve against the current directory or drive, which the user controls.
// A trailing backslash is ignored. Plain CreateDirectoryW: SHCreateDirectoryExW
// would also send a shell change notification for every folder, which costs
// more than the folder itself. On failure GetLastError tells why.
[[nodiscard]] bool CreateFolderTree(const std::wstring& folder);

// True for "X:\..." and "\\server\share..." paths.
[[nodiscard]] bool IsFullyQualifiedPath(const std::wstring& path);

}  // namespace zmbr
