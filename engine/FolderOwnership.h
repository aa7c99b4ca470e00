// Which folders are the programs' own. Both elevated programs change only
// what is theirs: a folder that the installer re-permissions or fills, or the
// uninstaller empties, is one that this run made, or one that an earlier
// installation registered; anything else may hold other people's files and
// other people's permissions.
#pragma once

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"

namespace zmbr {

// Opens `folder` for listing, without following a reparse point at its place;
// the handle keeps it from being renamed or replaced while it is open.
// Invalid, with ERROR_CANT_ACCESS_FILE, when it is a reparse point or no
// folder.
ScopedHandle OpenFolder(const std::wstring& folder, bool inheritable = false);

// Whether `folder` (held open as `handle`, its path as the handle tells it)
// is a registered installation: the uninstall key `uninstall_key` names it as
// its InstallLocation (compared as the folders themselves, by volume and file
// id, not as spellings), and it holds "uninstall.dat" and the installation
// manifest, each a file of its own. A file anyone may create there
// ("uninstall.dat") proves nothing by itself.
bool IsRegisteredInstallation(HANDLE handle,
                              const std::wstring& folder,
                              const std::wstring& uninstall_key);

// The same, for an installation made before the manifest existed: the key
// names it and it holds "uninstall.dat" as a file of its own. Only the
// installer accepts this (it upgrades such a folder); the uninstaller needs
// the manifest to know what to remove.
bool IsEarlierInstallation(HANDLE handle,
                           const std::wstring& folder,
                           const std::wstring& uninstall_key);

// Whether an entry below a folder of ours is ours too: owned by the
// Administrators group or SYSTEM, with a protected DACL (nothing inherited
// from a place a user could change). No user can give an entry that owner.
bool IsAdministrativeEntry(HANDLE entry);
// The same decision over a security descriptor with owner and DACL.
bool IsAdministrativeDescriptor(PSECURITY_DESCRIPTOR descriptor);

// Whether only administrators can change or delete what `descriptor` guards:
// it is owned by the Administrators group or SYSTEM, and every entry of its
// DACL that grants any right to write, delete or change permissions grants
// it to Administrators, SYSTEM or TrustedInstaller (or to CREATOR OWNER on an
// entry that is only inherited, which then stands for one of those); read
// and execute for others are fine. Its DACL must be protected, unless
// `parent_administrators_only` (the folder it lies in passes this test
// itself): then what it inherits comes from a folder no user can change.
// No DACL, or an allowing entry of any other kind, fails.
bool IsAdministratorsOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                    bool parent_administrators_only);
// The same for an open entry (opened with READ_CONTROL); false when its
// descriptor cannot be read.
bool IsAdministratorsOnlyEntry(HANDLE entry, bool parent_administrators_only);

// Whether the volume of the installation folder `folder`, held as `held`, keeps the
// descriptors that are set on it: it says it keeps permissions, and the
// folder, which the installer protects before it writes anything into it,
// reads back as the administrators' alone. FAT keeps none; Wine says it keeps
// them and reads every file back as owned by the user who runs it. Where
// nothing is kept, no descriptor tells who wrote a file.
bool KeepsDescriptors(const std::wstring& folder, HANDLE held);

// What an existing installation folder is to the installer.
enum class FolderOwnership {
  kEmpty,        // nothing of anyone's is in it
  kRegistered,   // a registered installation (with its manifest)
  kEarlier,      // an installation from before the manifest
  kInterrupted,  // a run of the installer was killed in it before it registered
  kFailedRun,    // holds only the temporary files that a failed first run keeps
  kForeign,      // holds entries and is no installation of this program
};

// The ownership of the existing folder `folder`, held open as `handle`.
FolderOwnership JudgeFolderOwnership(HANDLE handle,
                                     const std::wstring& folder,
                                     const std::wstring& uninstall_key);

// True for the ownerships whose folder the installer may take as its own.
inline bool IsOwnFolder(FolderOwnership ownership) {
  return ownership != FolderOwnership::kForeign;
}

// A short English name for the install log.
const char* FolderOwnershipName(FolderOwnership ownership);

}  // namespace zmbr
