// Folders that the installer creates for the installation. The installer
// runs as administrator; a folder that it creates where none was (for example
// "C:\Program Files (x86)" on a 32-bit Windows, or a new folder at the root
// of a drive) would otherwise inherit the permissions of its parent, which
// may let every user write to it, and so replace what the installer writes
// and later runs.
#pragma once

#include <windows.h>

#include <string>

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

}  // namespace zmbr
