#include "engine/FolderOwnership.h"

#include <aclapi.h>
#include <sddl.h>

#include "common/DirectoryWalk.h"
#include "common/NoFollowFiles.h"
#include "engine/InstallManifest.h"
#include "engine/InstallRollback.h"
#include "engine/InstallationWorker.h"
#include "engine/SystemRegistration.h"

namespace zmbr {

namespace {

// Whether `folder`\`name` is a file of its own: no folder, no reparse point.
bool HoldsPlainFile(const std::wstring& folder, const wchar_t* name) {
  const ScopedHandle file =
      OpenNoFollow(folder + L"\\" + name, FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION info{};
  return file && GetFileInformationByHandle(file.Get(), &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether the uninstall key's InstallLocation is the folder held as `handle`.
bool NamedByUninstallKey(HANDLE handle, const std::wstring& uninstall_key) {
  if (uninstall_key.empty())
    return false;
  const std::wstring location = ReadPreviousInstallLocation(uninstall_key);
  if (location.empty())
    return false;
  const ScopedHandle registered = OpenFolder(location);
  return registered && SameFile(registered.Get(), handle);
}

bool IsEmptyFolder(const std::wstring& folder) {
  bool empty = true;
  const bool listed = ForEachDirectoryEntry(folder, [&empty](const WIN32_FIND_DATAW&) {
    empty = false;
    return false;
  });
  return listed && empty;
}

// Whether `folder` holds nothing but "tmp" with the installer's temporary
// files in it, each a file of its own: what a failed first installation
// keeps. Taking such a folder takes nothing of anyone else's.
bool HoldsOnlyTemporaryFiles(const std::wstring& folder) {
  size_t entries = 0;
  bool only_temporary = true;
  const auto keep_if = [&only_temporary](bool holds) {
    only_temporary = only_temporary && holds;
    return holds;
  };
  const std::wstring temp = folder + L"\\" + kTempFolder;
  const bool listed = ForEachDirectoryEntry(folder, [&](const WIN32_FIND_DATAW& found) {
    ++entries;
    return keep_if(_wcsicmp(found.cFileName, kTempFolder) == 0 &&
                   (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                   !IsReparsePoint(found.dwFileAttributes));
  });
  if (!listed || entries != 1 || !only_temporary)
    return false;
  return ForEachDirectoryEntry(temp,
                               [&](const WIN32_FIND_DATAW& found) {
                                 const std::wstring path =
                                     std::wstring(kTempFolder) + L"\\" + found.cFileName;
                                 return keep_if((_wcsicmp(path.c_str(), kTemporaryLibrary) == 0 ||
                                                 _wcsicmp(path.c_str(), kTemporaryPayload) == 0) &&
                                                HoldsPlainFile(temp, found.cFileName));
                               }) &&
         only_temporary;
}

bool IsSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(known);
  return sid != nullptr && CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// The rights that change or delete an object, its contents or its
// permissions.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                        FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                        MAXIMUM_ALLOWED | ACCESS_SYSTEM_SECURITY;

// NT SERVICE\TrustedInstaller, which owns Windows' own files.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool IsTrustedInstaller(PSID sid) {
  PSID known = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &known))
    return false;
  const bool same = EqualSid(sid, known) != FALSE;
  LocalFree(known);
  return same;
}

bool IsAdministratorSid(PSID sid) {
  return IsSid(sid, WinBuiltinAdministratorsSid) || IsSid(sid, WinLocalSystemSid);
}

// Whether the DACL entry `header` lets nobody but administrators change
// anything: a denying entry takes rights away, an allowing one may grant
// changing rights only to administrators.
bool AceKeepsToAdministrators(const ACE_HEADER* header) {
  if (header->AceType == ACCESS_DENIED_ACE_TYPE)
    return true;
  if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
    return false;
  const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
  PSID sid = const_cast<DWORD*>(&allowed->SidStart);
  if ((allowed->Mask & kChangingRights) == 0 || IsAdministratorSid(sid) || IsTrustedInstaller(sid))
    return true;
  return (header->AceFlags & INHERIT_ONLY_ACE) != 0 && IsSid(sid, WinCreatorOwnerSid);
}

// The owner and DACL of a security descriptor that has both.
struct OwnerAndDacl {
  bool administrators_owner = false;  // the Administrators group or SYSTEM
  PACL dacl = nullptr;
  bool is_protected = false;  // inherits nothing
};

bool ReadOwnerAndDacl(PSECURITY_DESCRIPTOR descriptor, OwnerAndDacl& read) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (descriptor == nullptr || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &read.dacl, &defaulted) || !present ||
      read.dacl == nullptr || !GetSecurityDescriptorControl(descriptor, &control, &revision))
    return false;
  read.administrators_owner = IsAdministratorSid(owner);
  read.is_protected = (control & SE_DACL_PROTECTED) != 0;
  return true;
}

// `judge` over the owner and DACL of the open `entry` (opened with
// READ_CONTROL); false when they cannot be read.
template <typename Judge>
bool JudgeDescriptorOf(HANDLE entry, Judge judge) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool judged = judge(descriptor);
  LocalFree(descriptor);
  return judged;
}

}  // namespace

ScopedHandle OpenFolder(const std::wstring& folder, bool inheritable) {
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), nullptr, inheritable ? TRUE : FALSE};
  // No FILE_SHARE_DELETE: the folder cannot be renamed or swapped for a link
  // while it is open.
  ScopedHandle handle(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
  if (!handle)
    return {};
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle.Get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    handle.Reset();
    // Callers tell "not there" from "not a real folder" by the error.
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return {};
  }
  return handle;
}

bool IsRegisteredInstallation(HANDLE handle,
                              const std::wstring& folder,
                              const std::wstring& uninstall_key) {
  return IsEarlierInstallation(handle, folder, uninstall_key) &&
         HoldsPlainFile(folder, kInstallManifestFile);
}

bool IsEarlierInstallation(HANDLE handle,
                           const std::wstring& folder,
                           const std::wstring& uninstall_key) {
  return !folder.empty() && NamedByUninstallKey(handle, uninstall_key) &&
         HoldsPlainFile(folder, kUninstallDataFile);
}

bool IsAdministrativeDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  OwnerAndDacl read;
  return ReadOwnerAndDacl(descriptor, read) && read.administrators_owner && read.is_protected;
}

bool IsAdministratorsOnlyDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                    bool parent_administrators_only) {
  OwnerAndDacl read;
  if (!ReadOwnerAndDacl(descriptor, read) || !read.administrators_owner ||
      !(read.is_protected || parent_administrators_only))
    return false;
  for (DWORD i = 0; i < read.dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(read.dacl, i, &ace) || !AceKeepsToAdministrators(static_cast<ACE_HEADER*>(ace)))
      return false;
  }
  return true;
}

bool IsAdministratorsOnlyEntry(HANDLE entry, bool parent_administrators_only) {
  return JudgeDescriptorOf(entry, [&](PSECURITY_DESCRIPTOR descriptor) {
    return IsAdministratorsOnlyDescriptor(descriptor, parent_administrators_only);
  });
}

bool KeepsDescriptors(const std::wstring& folder, HANDLE held) {
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(held, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
      (flags & FILE_PERSISTENT_ACLS) == 0)
    return false;
  // The held handle may not read permissions: the folder is opened once more
  // for that, and must be the held one.
  const ScopedHandle readable =
      OpenNoFollow(folder, READ_CONTROL | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  return readable && SameFile(readable.Get(), held) &&
         IsAdministratorsOnlyEntry(readable.Get(), /*parent_administrators_only=*/false);
}

bool IsAdministrativeEntry(HANDLE entry) {
  return JudgeDescriptorOf(entry, IsAdministrativeDescriptor);
}

FolderOwnership JudgeFolderOwnership(HANDLE handle,
                                     const std::wstring& folder,
                                     const std::wstring& uninstall_key) {
  if (IsRegisteredInstallation(handle, folder, uninstall_key))
    return FolderOwnership::kRegistered;
  if (IsEarlierInstallation(handle, folder, uninstall_key))
    return FolderOwnership::kEarlier;
  // A first installation that was killed leaves its journal and nothing
  // registered; the next run takes it back and installs.
  if (HoldsPlainFile(folder, kRollbackJournal))
    return FolderOwnership::kInterrupted;
  if (HoldsOnlyTemporaryFiles(folder))
    return FolderOwnership::kFailedRun;
  return IsEmptyFolder(folder) ? FolderOwnership::kEmpty : FolderOwnership::kForeign;
}

const char* FolderOwnershipName(FolderOwnership ownership) {
  switch (ownership) {
    case FolderOwnership::kEmpty:
      return "empty";
    case FolderOwnership::kRegistered:
      return "a registered installation";
    case FolderOwnership::kEarlier:
      return "an installation from before the manifest";
    case FolderOwnership::kFailedRun:
      return "a failed installation's (only its temporary files are there)";
    case FolderOwnership::kInterrupted:
      return "a killed installation's (its journal is there)";
    case FolderOwnership::kForeign:
      return "not ours (it holds entries and is no installation of this program)";
  }
  return "unknown";
}

}  // namespace zmbr
