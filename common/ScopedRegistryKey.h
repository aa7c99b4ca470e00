// Owner for an open registry key, closed with RegCloseKey on every path.
#pragma once

#include <windows.h>

#include "common/ScopedOwner.h"

namespace zmbr {

using ScopedRegistryKey = ScopedOwner<OwnerTraits<HKEY, RegCloseKey>>;

}  // namespace zmbr
