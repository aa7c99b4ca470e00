#include "common/PlainFileName.h"

#include <cwctype>
#include <string>

namespace zmbr {

namespace {

constexpr std::wstring_view kForbidden = L"<>:\"/\\|?*";

bool IsDeviceName(std::wstring_view name) {
  // The device is named by the part before the first dot, trailing blanks
  // ignored: "nul.txt" and "COM1 .log" are devices too.
  std::wstring base(name.substr(0, name.find(L'.')));
  while (!base.empty() && base.back() == L' ')
    base.pop_back();
  for (wchar_t& c : base)
    c = static_cast<wchar_t>(std::towupper(c));
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL" || base == L"CONIN$" ||
      base == L"CONOUT$")
    return true;
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    const wchar_t digit = base[3];
    // Windows counts the superscript digits one to three as port numbers too.
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
  }
  return false;
}

}  // namespace

bool IsPlainFileName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..")
    return false;
  for (const wchar_t c : name) {
    if (c < 32 || kForbidden.find(c) != std::wstring_view::npos)
      return false;
  }
  if (name.back() == L'.' || name.back() == L' ')
    return false;
  return !IsDeviceName(name);
}

}  // namespace zmbr
