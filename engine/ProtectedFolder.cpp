#include "engine/ProtectedFolder.h"

#include <sddl.h>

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
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
    return 3;
  if (path.rfind(L"\\\\", 0) == 0) {
    const size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos)
      return std::wstring::npos;
    const size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? std::wstring::npos : share_end + 1;
  }
  return std::wstring::npos;
}

}  // namespace

ProtectedFolderSecurity::ProtectedFolderSecurity() {
  attributes_.nLength = sizeof(attributes_);
  attributes_.bInheritHandle = FALSE;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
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
  while (path.size() > 3 && path.back() == L'\\')
    path.pop_back();
  if (IsFolder(path))
    return true;
  const size_t first = FirstComponent(path);
  if (first == std::wstring::npos || first >= path.size()) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  ProtectedFolderSecurity security;
  if (!security.ok()) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  for (size_t end = path.find(L'\\', first);; end = path.find(L'\\', end + 1)) {
    const std::wstring part = path.substr(0, end);
    if (!IsFolder(part) && !CreateDirectoryW(part.c_str(), security.get()) &&
        !(GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(part)))
      return false;
    if (end == std::wstring::npos)
      return true;
  }
}

}  // namespace zmbr
