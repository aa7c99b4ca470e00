/*
 * Finds a resource and returns a view of its mapped bytes, with nothing to free.
 */
#include "common/ResourceBytes.h"

namespace zmbr {

std::string_view ReadResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
  HRSRC info = FindResourceW(module, name, type);
  if (info == nullptr)
    return {};
  const DWORD size = SizeofResource(module, info);
  // A zero size skips the load and gives the same empty view as a failure.
  HGLOBAL loaded = size != 0 ? LoadResource(module, info) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr)
    return {};
  return std::string_view(static_cast<const char*>(data), size);
}

}  // namespace zmbr
