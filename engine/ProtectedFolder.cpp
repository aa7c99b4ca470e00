#include "engine/ProtectedFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <set>

#include "common/DirectoryWalk.h"
#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"

namespace zmbr {

namespace {

// P: protected from inheritance. OICI: inherited by files and folders below.
// FA: full access; GRGX: generic read and execute. BA: Administrators,
// SY: SYSTEM, BU: Users.
constexpr wchar_t kProtectedDacl[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)";

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the components below the drive or share begin: after "C:\" or after
// "\\server\share\".
size_t FirstComponent(const std::wstring& path) {
  // "C:\a" gives 3, the index of "a". A drive-relative path such as "C:a" matches neither form and
  // ends as npos.
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
    return 3;
  // For "\\srv\share\x" the server ends at 5 and the share at 11, so the result is 12. Without a
  // backslash after the share there is no component below it, and the result is npos.
  if (path.rfind(L"\\\\", 0) == 0) {
    const size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos)
      return std::wstring::npos;
    const size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? std::wstring::npos : share_end + 1;
  }
  return std::wstring::npos;
}

// A security descriptor from SDDL text, freed with LocalFree.
struct LocalDescriptor {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  explicit LocalDescriptor(const wchar_t* text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
      descriptor = nullptr;
  }
  ~LocalDescriptor() {
    if (descriptor != nullptr)
      LocalFree(descriptor);
  }
  // A copy would free the same descriptor a second time.
  LocalDescriptor(const LocalDescriptor&) = delete;
  LocalDescriptor& operator=(const LocalDescriptor&) = delete;
};

// An unknown (null) owner counts as not administrative, so the caller treats such a folder as
// replaceable.
bool IsAdministrativeOwner(PSID owner) {
  if (owner == nullptr)
    return false;
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (CreateWellKnownSid(type, nullptr, sid, &size) && EqualSid(owner, sid))
      return true;
  }
  // NT SERVICE\TrustedInstaller, which owns the system's own folders.
  LocalDescriptor trusted_installer(
      L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  // Points into `trusted_installer`, so it is compared before that object goes out of scope.
  PSID installer = nullptr;
  BOOL defaulted = FALSE;
  return trusted_installer.descriptor != nullptr &&
         GetSecurityDescriptorOwner(trusted_installer.descriptor, &installer, &defaulted) &&
         installer != nullptr && EqualSid(owner, installer);
}

// Whether the DACL gives Users, Authenticated Users or Everyone any of `rights`.
bool UsersMay(PACL dacl, ACCESS_MASK rights) {
  if (dacl == nullptr)
    return true;  // no DACL: everybody may do everything
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinUsersSid, WinAuthenticatedUserSid, WinWorldSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(type, nullptr, sid, &size))
      continue;
    TRUSTEE_W trustee{};
    BuildTrusteeWithSidW(&trustee, sid);
    ACCESS_MASK granted = 0;
    if (GetEffectiveRightsFromAclW(dacl, &trustee, &granted) == ERROR_SUCCESS &&
        (granted & rights) != 0)
      return true;
  }
  return false;
}

// What an entry below the installation folder gets: the Administrators group
// as its owner and no permissions of its own, only those it inherits from the
// folder (as a fresh entry there has them). Read and execute mapped for files
// and folders (0x1200a9), the generic form only on what folders pass on.
constexpr wchar_t kInheritedFolderSecurity[] =
    L"O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GRGX;;;BU)";
constexpr wchar_t kInheritedFileSecurity[] =
    L"O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)";

bool SetOwnerAndDacl(HANDLE entry, const LocalDescriptor& wanted, SECURITY_INFORMATION protection) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (wanted.descriptor == nullptr ||
      !GetSecurityDescriptorOwner(wanted.descriptor, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(wanted.descriptor, &present, &dacl, &defaulted) || !present) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  // Setting the owner to the Administrators group needs no privilege: an
  // elevated administrator's token holds the group as a possible owner.
  const DWORD result = SetSecurityInfo(
      entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | protection,
      owner, nullptr, dacl, nullptr);
  SetLastError(result);
  return result == ERROR_SUCCESS;
}

// The backup and restore rights of an administrator, on this thread only
// while the tree is reset: an entry that a user made may deny administrators
// any access to its permissions. Nothing when the token lacks them (the
// reset then fails on such an entry, and the run with it).
class ThreadRestoreRights {
 public:
  ThreadRestoreRights() {
    if (!ImpersonateSelf(SecurityImpersonation))
      return;
    impersonating_ = true;
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token))
      return;
    const ScopedHandle owned(token);
    for (const wchar_t* name : {SE_RESTORE_NAME, SE_BACKUP_NAME, SE_TAKE_OWNERSHIP_NAME}) {
      TOKEN_PRIVILEGES privileges{};
      privileges.PrivilegeCount = 1;
      privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(owned.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
  }
  ~ThreadRestoreRights() {
    if (impersonating_)
      RevertToSelf();
  }
  ThreadRestoreRights(const ThreadRestoreRights&) = delete;
  ThreadRestoreRights& operator=(const ThreadRestoreRights&) = delete;

 private:
  bool impersonating_ = false;
};

bool SamePathText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct TreeReset {
  explicit TreeReset(std::vector<std::wstring>& links) : passed_over(&links) {}
  LocalDescriptor folder{kInheritedFolderSecurity};
  LocalDescriptor file{kInheritedFileSecurity};
  std::vector<std::wstring>* passed_over;
  std::set<std::wstring> folders_done;  // of ResetFoldersOnTheWay
};

bool ResetEntriesBelow(const std::wstring& path, const std::wstring& final_path, TreeReset& reset);

// One entry of the folder `parent` (held, its real path `final_parent`),
// opened as itself: a reparse point, or a name whose handle is another file
// (Wine shows a symbolic link to a file as that file), is passed over, so
// that nothing a link names is re-permissioned. A folder stays held, and so
// cannot be renamed or replaced, while what it holds is reset.
enum class EntryReset { kDone, kPassedOver, kFailed };

// `below`: what a folder holds is reset too.
EntryReset ResetEntry(const std::wstring& parent,
                      const std::wstring& final_parent,
                      const std::wstring& name,
                      DWORD attributes,
                      bool below,
                      TreeReset& reset) {
  const std::wstring path = parent + L"\\" + name;
  if (IsReparsePoint(attributes)) {
    reset.passed_over->push_back(path);
    return EntryReset::kPassedOver;
  }
  const ScopedHandle entry =
      OpenNoFollow(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!entry && GetLastError() == kReparsePointRefused) {
    reset.passed_over->push_back(path);
    return EntryReset::kPassedOver;
  }
  if (!entry || !GetFileInformationByHandle(entry.Get(), &info))
    return EntryReset::kFailed;
  const std::wstring final_path = FinalPathOf(entry.Get());
  if (!SamePathText(final_path, final_parent + L"\\" + name)) {
    reset.passed_over->push_back(path);
    return EntryReset::kPassedOver;
  }
  const bool is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!SetOwnerAndDacl(entry.Get(), is_folder ? reset.folder : reset.file,
                       UNPROTECTED_DACL_SECURITY_INFORMATION))
    return EntryReset::kFailed;
  return !is_folder || !below || ResetEntriesBelow(path, final_path, reset) ? EntryReset::kDone
                                                                            : EntryReset::kFailed;
}

// The folders on the way from `root` to `relative` (each, not what it holds),
// down to the first that is not there (made later, it inherits) or is a link.
bool ResetFoldersOnTheWay(const std::wstring& root,
                          const std::wstring& final_root,
                          const std::wstring& relative,
                          TreeReset& reset) {
  std::wstring parent = root;
  std::wstring final_parent = final_root;
  for (size_t start = 0; start < relative.size();) {
    const size_t end = std::min(relative.find(L'\\', start), relative.size());
    const std::wstring name = relative.substr(start, end - start);
    start = end + 1;
    const DWORD attributes = GetFileAttributesW((parent + L"\\" + name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return true;
    const std::wstring below = relative.substr(0, end);
    if (reset.folders_done.insert(below).second) {
      const EntryReset result = ResetEntry(parent, final_parent, name, attributes, false, reset);
      if (result != EntryReset::kDone)
        return result == EntryReset::kPassedOver;
    }
    parent += L"\\" + name;
    final_parent += L"\\" + name;
  }
  return true;
}

bool ResetEntriesBelow(const std::wstring& path, const std::wstring& final_path, TreeReset& reset) {
  bool reset_all = true;
  DWORD error = ERROR_SUCCESS;
  const bool listed = ForEachDirectoryEntry(path, [&](const WIN32_FIND_DATAW& found) {
    if (ResetEntry(path, final_path, found.cFileName, found.dwFileAttributes, true, reset) !=
        EntryReset::kFailed)
      return true;
    error = GetLastError();
    reset_all = false;
    return false;
  });
  if (!listed)
    return false;
  SetLastError(error);
  return reset_all;
}

}  // namespace

bool ProtectInstallationFolder(const std::wstring& path,
                               HANDLE held,
                               std::vector<std::wstring>& passed_over,
                               const std::vector<std::wstring>* only_on_the_way) {
  const LocalDescriptor wanted(kInstallationFolderSecurity);
  const ScopedHandle folder =
      OpenNoFollow(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!folder)
    return false;
  if (!SameFile(folder.Get(), held)) {
    SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  const ThreadRestoreRights rights;
  if (!SetOwnerAndDacl(folder.Get(), wanted, PROTECTED_DACL_SECURITY_INFORMATION))
    return false;
  // Without the folder's real path no entry could be told from a link.
  const std::wstring final_path = FinalPathOf(folder.Get());
  if (final_path.empty()) {
    SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  TreeReset reset(passed_over);
  if (only_on_the_way == nullptr)
    return ResetEntriesBelow(path, final_path, reset);
  for (const std::wstring& folder : *only_on_the_way) {
    if (!ResetFoldersOnTheWay(path, final_path, folder, reset))
      return false;
  }
  return true;
}

std::vector<std::wstring> AncestorsUsersCanReplace(const std::wstring& folder) {
  std::vector<std::wstring> found;
  const size_t first = FirstComponent(folder);
  if (first == std::wstring::npos)
    return found;
  // Renaming or deleting a folder: DELETE on it, or deleting children in its
  // parent.
  for (size_t end = folder.find(L'\\', first); end != std::wstring::npos;
       end = folder.find(L'\\', end + 1)) {
    // For "C:\a\b\c" the loop looks at "C:\a" and then "C:\a\b"; "c" itself has no backslash after
    // it and is not examined.
    const std::wstring ancestor = folder.substr(0, end);
    // Keeps the trailing backslash: the parent of "C:\a" must be "C:\", since "C:" alone means the
    // current folder on that drive.
    const std::wstring parent = folder.substr(0, ancestor.find_last_of(L'\\') + 1);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool replaceable = false;
    if (GetNamedSecurityInfoW(ancestor.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
      // Must run before LocalFree, because `owner` and `dacl` point into `descriptor`.
      replaceable = !IsAdministrativeOwner(owner) || UsersMay(dacl, DELETE);
      LocalFree(descriptor);
    }
    PACL parent_dacl = nullptr;
    PSECURITY_DESCRIPTOR parent_descriptor = nullptr;
    if (!replaceable && GetNamedSecurityInfoW(
                            parent.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &parent_dacl, nullptr, &parent_descriptor) == ERROR_SUCCESS) {
      replaceable = UsersMay(parent_dacl, FILE_DELETE_CHILD);
      LocalFree(parent_descriptor);
    }
    if (replaceable)
      found.push_back(ancestor);
  }
  return found;
}

ProtectedFolderSecurity::ProtectedFolderSecurity() {
  attributes_.nLength = sizeof(attributes_);
  attributes_.bInheritHandle = FALSE;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // On failure the pointer stays null, which is what ok() tests.
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedDacl, SDDL_REVISION_1,
                                                           &descriptor, nullptr))
    attributes_.lpSecurityDescriptor = descriptor;
}

ProtectedFolderSecurity::~ProtectedFolderSecurity() {
  if (attributes_.lpSecurityDescriptor != nullptr)
    LocalFree(attributes_.lpSecurityDescriptor);
}

bool CreateProtectedFolderTree(const std::wstring& folder) {
  std::wstring path = folder;
  for (wchar_t& c : path) {
    if (c == L'/')
      c = L'\\';
  }
  // Stops at three characters so that "C:\" keeps the backslash that makes it a root.
  while (path.size() > 3 && path.back() == L'\\')
    path.pop_back();
  if (IsFolder(path))
    return true;
  const size_t first = FirstComponent(path);
  // A bare root such as "C:\" has its first component at 3, which is also its length, so there is
  // nothing that could be created.
  if (first == std::wstring::npos || first >= path.size()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  ProtectedFolderSecurity security;
  // Without this check get() would hand CreateDirectoryW a null pointer, which means inherited
  // permissions.
  if (!security.ok()) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  // Parents come before children: "D:\x\y" yields "D:\x" and then, with `end` at npos, the whole
  // path. That last round always returns, so npos + 1 is never searched from.
  for (size_t end = path.find(L'\\', first);; end = path.find(L'\\', end + 1)) {
    const std::wstring part = path.substr(0, end);
    // Another process may create the folder between the check and the call, so "already exists" is
    // accepted if a folder is there; a file of that name still fails. Folders made before a
    // failure stay.
    if (!IsFolder(part) && !CreateDirectoryW(part.c_str(), security.get()) &&
        !(GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(part)))
      return false;
    if (end == std::wstring::npos)
      return true;
  }
}

}  // namespace zmbr
