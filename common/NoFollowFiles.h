// Files and folders opened without following links. The installer runs as
// administrator, often in a folder that ordinary users can write to: a
// junction or symbolic link that a user put (or swapped in) anywhere below
// that folder must never make it write, read or delete elsewhere.
//
// Every name is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and a reparse
// point is refused, and folders are held open without delete sharing while
// they are used, so that nobody can rename, remove or replace them by a link
// in the meantime (Windows refuses to rename a folder that is open that way).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/ScopedHandle.h"

namespace zmbr {

// The error set when a reparse point was refused.
inline constexpr DWORD kReparsePointRefused = ERROR_CANT_ACCESS_FILE;

// True for attributes of a junction, symbolic link or other reparse point.
bool IsReparsePoint(DWORD attributes);

// Opens `path` as itself, never what a link names. A reparse point is refused
// (invalid handle, last error kReparsePointRefused) unless `allow_reparse`,
// which is for deleting the link itself. `flags` are added to the
// FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS that folders need.
ScopedHandle OpenNoFollow(const std::wstring& path,
                          DWORD access,
                          DWORD share,
                          DWORD disposition,
                          DWORD flags = 0,
                          bool allow_reparse = false);

// Creates the file `path` afresh for writing (and reading) through the
// returned handle, opened with `share`. An existing file of that name is
// deleted first (DeleteEntryIn: confirmed by its handle to be the entry of
// that name, deleted through it), so that a hard link placed there is removed
// rather than written through; an existing reparse point or folder is
// refused, and so is a file that cannot be told apart from a link: Wine
// shows a symbolic link to a file as a plain file, and deleting it by name
// or through a handle opened by name deletes its target. Invalid handle with
// the last error on failure (kReparsePointRefused for a link).
ScopedHandle CreateFreshFile(const std::wstring& path, DWORD share = 0, DWORD access = 0);

// Deletes through an open handle (which must have DELETE access): what is
// deleted is what was opened, not what the name means later. Only for files
// created through CreateFreshFile: a handle opened through a link is the
// link's target on Wine.
[[nodiscard]] bool DeleteByHandle(HANDLE file);

// Whether two handles are the same file (volume and file index).
bool SameFile(HANDLE first, HANDLE second);

// Whether the module was mapped from the file that `file` holds open.
bool ModuleIsFile(HMODULE module, HANDLE file);

// The path that an open file or folder has (links on the way resolved), in
// the "C:\..." or "\\server\share\..." form, without a trailing backslash
// below a root; empty when it cannot be told.
std::wstring FinalPathOf(HANDLE file);

// Folders below a root, held open while this object lives (see above). Paths
// given to it are relative to the root, with backslashes.
class HeldFolders {
 public:
  // `root` (a full path) must exist and be a folder, not a reparse point.
  [[nodiscard]] bool HoldRoot(const std::wstring& root);
  // The root that `other` holds, held once more through a duplicate of its
  // handle: the folder is not looked up by its path again, so what is held
  // is the very folder `other` holds. False, with the last error, when
  // `other` holds nothing.
  [[nodiscard]] bool HoldRootOf(const HeldFolders& other);
  // Holds every folder of `relative` below the root, one component after the
  // other; with `create`, missing ones are created (with `security`, null for
  // the default). False, with the last error, when a component is missing (and
  // not created), not a folder, or a reparse point.
  [[nodiscard]] bool Hold(const std::wstring& relative,
                          bool create,
                          SECURITY_ATTRIBUTES* security = nullptr);
  const std::wstring& root() const { return root_; }
  // The held root, or null.
  HANDLE root_handle() const;
  // The held folder `relative` ("" for the root), spelled as it was held, or
  // null.
  HANDLE handle(const std::wstring& relative) const;
  // Lets go of `relative` (not the root) and every held folder below it,
  // whatever the case of their names, so that it can be removed or renamed;
  // the others stay held.
  void Release(const std::wstring& relative);
  void Release();

 private:
  std::wstring root_;
  // Keyed by the relative path; "" is the root.
  std::map<std::wstring, ScopedHandle> held_;
  std::vector<ScopedHandle> ancestors_;
};

}  // namespace zmbr
