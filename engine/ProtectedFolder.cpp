/*
 * Creates folders whose permissions come from explicit security descriptor text, puts such
 * permissions and an owner on a folder that already exists, and finds the parent folders that
 * ordinary users could rename or delete. Folder creation and the parent search both split a path
 * with the same helper, which skips the drive or share root, and then go down one component at a
 * time. The parent search only reads owners and DACLs; it changes nothing. Descriptors come from
 * the system as LocalAlloc memory, and the owner and DACL pointers taken from them point inside
 * that memory, so each descriptor must outlive their use.
 */
#include "engine/ProtectedFolder.h"

#include <aclapi.h>
#include <sddl.h>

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

}  // namespace

bool ProtectInstallationFolder(const std::wstring& path, HANDLE held) {
  LocalDescriptor wanted(kInstallationFolderSecurity);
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
  // The rights to change owner and DACL are requested on a handle of its own, so `held` need not
  // carry them.
  const ScopedHandle folder =
      OpenNoFollow(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (!folder)
    return false;
  // The path may lead to another folder by now; comparing the two handles ties the change to the
  // folder the caller holds. The change then goes through the handle, not the name.
  if (!SameFile(folder.Get(), held)) {
    SetLastError(ERROR_FILE_INVALID);
    return false;
  }
  // Setting the owner to the Administrators group needs no privilege: an
  // elevated administrator's token holds the group as a possible owner.
  const DWORD result = SetSecurityInfo(
      folder.Get(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      owner, nullptr, dacl, nullptr);
  // SetSecurityInfo returns its error code instead of setting the last error, so it is passed on
  // here.
  SetLastError(result);
  return result == ERROR_SUCCESS;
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
