/*
 * Splits resource references and looks the named resources up in one module, upper-casing type and
 * name before each lookup. Init must have stored a module first; until then lookups return false.
 */
#include "kit/SResProvider.h"

#include "common/ResourceBytes.h"

namespace SOUI {

namespace {

// FindResourceW compares names without regard to case only for upper-case
// arguments on some systems; upper-casing here makes it hold everywhere.
std::wstring Upper(const SStringW& text) {
  std::wstring upper(text);
  for (auto& c : upper)
    c = static_cast<wchar_t>(towupper(c));
  return upper;
}

}  // namespace

// Splits at the first colon, so "A:B:C" gives type "A" and name "B:C". An empty half is refused,
// with `out` unchanged.
bool ParseResRef(const SStringW& reference, SResRef& out) {
  const size_t colon = reference.find(L':');
  if (colon == std::wstring::npos || colon == 0 || colon + 1 == reference.size())
    return false;
  out.type = reference.substr(0, colon);
  out.name = reference.substr(colon + 1);
  return true;
}

bool SResProviderPE::Init(HINSTANCE module) {
  module_ = module;
  return module_ != nullptr;
}

bool SResProviderPE::HasResource(const SStringW& type, const SStringW& name) const {
  if (!module_)
    return false;
  return FindResourceW(module_, Upper(name).c_str(), Upper(type).c_str()) != nullptr;
}

bool SResProviderPE::GetRawBuffer(const SStringW& type,
                                  const SStringW& name,
                                  std::string& out) const {
  if (!module_)
    return false;
  const std::string_view bytes =
      zmbr::ReadResourceBytes(module_, Upper(name).c_str(), Upper(type).c_str());
  // A resource of zero length counts as missing, and `out` keeps its old content.
  if (bytes.empty())
    return false;
  out.assign(bytes);
  return true;
}

SAutoRefPtr<SResProviderPE> SouiFactory::CreateResProvider() const {
  return MakeRef<SResProviderPE>();
}

}  // namespace SOUI
