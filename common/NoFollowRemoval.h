// The one way the programs delete, move aside and remove what lies in a
// folder that others could have written to (the installation folder, its
// backup, the start-menu folder, a log's folder). Each entry is reached
// below a held parent (HeldFolders: every folder on the way a real folder,
// held open without delete sharing), its last component is opened as itself
// (FILE_FLAG_OPEN_REPARSE_POINT), and the handle is confirmed to be the entry
// of that name in that parent: its final path must be the parent's final
// path and the name. Only then is it deleted (FILE_DISPOSITION_INFO) or
// renamed (FILE_RENAME_INFO) through that handle, never by name again.
//
// On Windows a link opened as itself is the link, so a link goes (or moves)
// as a link. Wine shows a symbolic link to a file as a plain file, opens its
// target whatever it is asked, and deletes or renames that target by name or
// by handle: the final path names the target, elsewhere, and the entry is
// left alone (kLeftAlone), whatever the link names stays as it is.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"

namespace zmbr {

// What became of an entry that was to be deleted or moved.
enum class EntryOutcome {
  kDone,
  kNotThere,   // nothing of that name (or of that kind), or a folder on the way is missing
  kLeftAlone,  // a link, or what cannot be told apart from one: not acted on
  kFailed,     // it stays; the last error says why (in use, not empty, no access)
};

// What a deletion may take.
enum class Removal {
  kFile,         // a file or a link; a real folder of that name is kNotThere
  kEmptyFolder,  // a real folder, when it is empty; anything else is kNotThere
  kEntry,        // whatever is there; a real folder only when it is empty
  kTree,         // whatever is there; a real folder with everything in it
};

// Whether a read-only file goes too (its mark cleared through its handle),
// or stays as a file that cannot be deleted.
enum class ReadOnly { kDelete, kKeep };

// The names in the open folder `folder` (opened with FILE_LIST_DIRECTORY),
// read through its handle, without "." and "..".
std::vector<std::wstring> NamesIn(HANDLE folder);

// True for the errors that mean "no such file or folder".
bool IsMissingError(DWORD error);

// Opens the entry `name` (a plain name) of the folder `parent`, which the
// caller holds, at `parent_path` (the path it was opened by), as itself, and
// confirms by the handle that it is that entry (see above). kDone with
// `entry` set; kLeftAlone (last error kReparsePointRefused) when the handle
// is something else; kNotThere or kFailed with the last error.
[[nodiscard]] EntryOutcome OpenEntryIn(HANDLE parent,
                                       const std::wstring& parent_path,
                                       const std::wstring& name,
                                       DWORD access,
                                       DWORD share,
                                       ScopedHandle& entry);

// Deletes the entry `name` of the held folder `parent` (at `parent_path`)
// as `removal` and `read_only` allow.
[[nodiscard]] EntryOutcome DeleteEntryIn(HANDLE parent,
                                         const std::wstring& parent_path,
                                         const std::wstring& name,
                                         Removal removal,
                                         ReadOnly read_only = ReadOnly::kDelete);

// Deletes `relative` below the root that `held` holds: the folders on the
// way are held through `held` (and stay held), the entry goes as `removal`
// allows. A folder on the way that is a link: kLeftAlone.
[[nodiscard]] EntryOutcome DeleteBelow(HeldFolders& held,
                                       const std::wstring& relative,
                                       Removal removal,
                                       ReadOnly read_only = ReadOnly::kDelete);

// The same for a full path whose parent nobody holds yet: the parent is held
// for the call (the folders above it may be links, as for HoldRoot).
[[nodiscard]] EntryOutcome DeletePath(const std::wstring& path,
                                      Removal removal,
                                      ReadOnly read_only = ReadOnly::kDelete);

// Renames `relative` (a file, a link or a folder) below the root that `held`
// holds into the held folder `to_folder` (relative, "" for the root) as
// `to_name`, through its confirmed handle; an entry of that name there is
// never replaced. The folders on the way are held through `held`.
[[nodiscard]] EntryOutcome MoveBelow(HeldFolders& held,
                                     const std::wstring& relative,
                                     const std::wstring& to_folder,
                                     const std::wstring& to_name);

}  // namespace zmbr
