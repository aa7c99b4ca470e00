// Reading one text value of an open registry key.
#pragma once

#include <windows.h>

#include <string>

namespace zmbr {

// The value `name` of `key` when it is REG_SZ or REG_EXPAND_SZ (unexpanded)
// and at most 64 KB; empty otherwise. A value stored without its closing null
// is read whole.
std::wstring ReadRegistryString(HKEY key, const wchar_t* name);

}  // namespace zmbr
