// Folders that the installer creates for the installation. The installer
// runs as administrator; a folder that it creates where none was (for example
// "C:\Program Files (x86)" on a 32-bit Windows, or a new folder at the root
// of a drive) would otherwise inherit the permissions of its parent, which
// may let every user write to it, and so replace what the installer writes
// and later runs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zmbr {

// Security attributes with an explicit, protected (not inherited) DACL:
// Administrators and SYSTEM full control, Users read and execute; inherited
// by the files and folders below.
class ProtectedFolderSecurity {
 public:
  ProtectedFolderSecurity();
  ~ProtectedFolderSecurity();
  ProtectedFolderSecurity(const ProtectedFolderSecurity&) = delete;
  ProtectedFolderSecurity& operator=(const ProtectedFolderSecurity&) = delete;

  bool ok() const { return attributes_.lpSecurityDescriptor != nullptr; }
  SECURITY_ATTRIBUTES* get() { return ok() ? &attributes_ : nullptr; }

 private:
  SECURITY_ATTRIBUTES attributes_{};
};

// Creates `folder` with all its missing parents, each of them with the
// protected DACL above; folders that exist keep their permissions. True when
// the folder exists afterwards. Fails (ERROR_INVALID_SECURITY_DESCR) rather
// than create folders with inherited permissions when the DACL cannot be
// made.
[[nodiscard]] bool CreateProtectedFolderTree(const std::wstring& folder);

// The security that every installation folder gets, fresh or existing: owned
// by the Administrators group, with the protected DACL above, inherited by
// everything below. As security descriptor text (SDDL).
inline constexpr wchar_t kInstallationFolderSecurity[] =
    L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;GRGX;;;BU)";

// Gives the folder `path`, which must be the same folder as the held handle
// `held` (a reparse point is refused), the installation folder's security,
// and everything below it the Administrators group as owner and only the
// permissions it inherits from there: what a user made there before keeps
// neither its owner nor permissions of its own. Each entry is opened as
// itself below its held folder; a link (a reparse point, or a name whose
// handle is another file) is passed over, never what it names, and is added
// to `passed_over`. False, with the last error, when the folder or an entry
// cannot be opened or set. With `only_on_the_way`, of everything below only
// the folders on the way to each of those (relative) folders are reset, not
// what else they hold: for a run that writes only there into a folder that
// this security already kept from other users.
[[nodiscard]] bool ProtectInstallationFolder(
    const std::wstring& path,
    HANDLE held,
    std::vector<std::wstring>& passed_over,
    const std::vector<std::wstring>* only_on_the_way = nullptr);

// The folders above `folder`, below its drive or share root, that a user who
// is no administrator could replace (and with them the installation folder):
// owned by someone other than Administrators, SYSTEM or TrustedInstaller, or
// whose own or whose parent's DACL lets Users, Authenticated Users or
// Everyone delete or rename them.
std::vector<std::wstring> AncestorsUsersCanReplace(const std::wstring& folder);

}  // namespace zmbr
