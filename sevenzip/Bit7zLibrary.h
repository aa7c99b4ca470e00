// The loaded 7-Zip library: loaded from one full path when constructed,
// unloaded when destroyed, so that its file can be deleted afterwards.
#pragma once

#include <windows.h>

#include <string>

#include "common/ScopedHandle.h"
#include "sevenzip/SevenZipInterfaces.h"

namespace zmbr {

class Bit7zLibrary {
 public:
  // Throws BitException "Cannot load 7-zip library (error N)" when the file
  // cannot be loaded (a relative path is refused with ERROR_BAD_PATHNAME, so
  // that no search order ever decides which file is loaded) and "Cannot get
  // CreateObject (error N)" when it lacks the export.
  //
  // With `written_file` (the library file as its writer holds it open, with
  // writers and deleters shut out), the library is loaded only when the name
  // still means that very file, both before and after the load; otherwise
  // "Cannot load 7-zip library (not the written file)" is thrown.
  explicit Bit7zLibrary(const std::wstring& dll_path, HANDLE written_file = nullptr);

  // Creates an object of the library; throws BitException on failure.
  void CreateObject(const GUID& clsid, const GUID& iid, void** object) const;

 private:
  ScopedModule module_;
  sevenzip::CreateObjectFunction create_object_ = nullptr;
};

}  // namespace zmbr
