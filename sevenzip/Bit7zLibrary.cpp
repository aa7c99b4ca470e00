#include "sevenzip/Bit7zLibrary.h"

#include <shlwapi.h>

#include "common/NoFollowFiles.h"
#include "common/ScopedHandle.h"
#include "sevenzip/BitException.h"

namespace zmbr {

namespace {

constexpr char kNotTheWrittenFile[] = "Cannot load 7-zip library (not the written file)";

std::string ErrorText(const char* what, DWORD error) {
  return std::string(what) + " (error " + std::to_string(error) + ")";
}

}  // namespace

Bit7zLibrary::Bit7zLibrary(const std::wstring& dll_path, HANDLE written_file) {
  if (dll_path.empty() || PathIsRelativeW(dll_path.c_str()))
    throw BitException(ErrorText("Cannot load 7-zip library", ERROR_BAD_PATHNAME));
  if (written_file != nullptr) {
    ScopedHandle named =
        OpenNoFollow(dll_path, FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!named || !SameFile(named.Get(), written_file))
      throw BitException(kNotTheWrittenFile);
  }
  // The file itself comes from exactly this path; the libraries it imports
  // only from the system folder, never from the folder it was written to.
  module_.Reset(LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module_)
    throw BitException(ErrorText("Cannot load 7-zip library", GetLastError()));
  // What was mapped must be the written file, whatever happened to the name
  // in between (the folders are held, so this is a second line).
  // The owner frees the module as the exception leaves the constructor.
  if (written_file != nullptr && !ModuleIsFile(module_.Get(), written_file))
    throw BitException(kNotTheWrittenFile);
  create_object_ = reinterpret_cast<sevenzip::CreateObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_.Get(), "CreateObject")));
  // The module is freed by its owner as the exception leaves the constructor.
  if (create_object_ == nullptr)
    throw BitException(ErrorText("Cannot get CreateObject", GetLastError()));
}

void Bit7zLibrary::CreateObject(const GUID& clsid, const GUID& iid, void** object) const {
  const HRESULT result = create_object_(&clsid, &iid, object);
  if (FAILED(result) || *object == nullptr)
    throw BitException(ErrorText("Cannot create the archive handler", static_cast<DWORD>(result)));
}

}  // namespace zmbr
