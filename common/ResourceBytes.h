// A resource of a loaded module, read where the loader mapped it: no copy.
#pragma once

#include <windows.h>

#include <string_view>

namespace zmbr {

// The bytes of resource `name` of `type` in `module` (null: the executable),
// valid while the module stays loaded. Empty when the resource is missing,
// cannot be loaded or has no bytes. Resources carry no terminating zero.
std::string_view ReadResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type);

}  // namespace zmbr
