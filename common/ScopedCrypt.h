// Owners for CryptoAPI handles.
#pragma once

#include <windows.h>
// After windows.h, which it needs; WIN32_LEAN_AND_MEAN leaves it out.
#include <wincrypt.h>

#include "common/ScopedOwner.h"

namespace zmbr {

inline void ReleaseCryptContext(HCRYPTPROV provider) {
  CryptReleaseContext(provider, 0);
}

using ScopedCryptProvider = ScopedOwner<OwnerTraits<HCRYPTPROV, ReleaseCryptContext>>;
using ScopedCryptHash = ScopedOwner<OwnerTraits<HCRYPTHASH, CryptDestroyHash>>;
using ScopedCryptKey = ScopedOwner<OwnerTraits<HCRYPTKEY, CryptDestroyKey>>;

}  // namespace zmbr
