// Owners for the kernel objects the installer opens, so that every path out
// of a function closes what it opened.
#pragma once

#include <windows.h>

#include "common/ScopedOwner.h"

namespace zmbr {

// A kernel handle closed with CloseHandle. Both null and INVALID_HANDLE_VALUE
// count as "no handle", because Win32 uses either depending on the call.
struct KernelHandleTraits {
  using Type = HANDLE;
  static constexpr HANDLE InvalidValue() { return nullptr; }
  static bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
using ScopedHandle = ScopedOwner<KernelHandleTraits>;

// A directory listing of FindFirstFileW, closed with FindClose.
struct FindHandleTraits {
  using Type = HANDLE;
  static HANDLE InvalidValue() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE handle) { FindClose(handle); }
};
using ScopedFindHandle = ScopedOwner<FindHandleTraits>;

// A loaded library, freed with FreeLibrary.
using ScopedModule = ScopedOwner<OwnerTraits<HMODULE, FreeLibrary>>;

}  // namespace zmbr
