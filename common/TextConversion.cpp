#include "common/TextConversion.h"

#include <windows.h>

#include <climits>

namespace zmbr {
namespace {

std::wstring ToWide(UINT code_page, DWORD flags, std::string_view text, bool* ok) {
  if (ok)
    *ok = true;
  if (text.empty())
    return {};
  // The Windows call takes an int, so a longer text would be cut or turn negative in the cast
  // below.
  if (text.size() > INT_MAX) {
    if (ok)
      *ok = false;
    return {};
  }
  const int length = static_cast<int>(text.size());
  // With an explicit length no terminator is expected or counted. The UTF-8 bytes C3 A9 give
  // length 2 and needed 1, so the result holds one character.
  const int needed = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) {
    if (ok)
      *ok = false;
    return {};
  }
  std::wstring result(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(code_page, flags, text.data(), length, result.data(), needed);
  return result;
}

std::string ToNarrow(UINT code_page, DWORD flags, std::wstring_view text, bool* ok) {
  if (ok)
    *ok = true;
  if (text.empty())
    return {};
  if (text.size() > INT_MAX) {
    if (ok)
      *ok = false;
    return {};
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(code_page, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  // Empty input has already returned, so zero can only mean failure here.
  if (needed <= 0) {
    if (ok)
      *ok = false;
    return {};
  }
  std::string result(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(code_page, flags, text.data(), length, result.data(), needed, nullptr,
                      nullptr);
  return result;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8, bool* ok) {
  // Invalid UTF-8 is refused rather than silently replaced: a configuration
  // value with broken bytes must not turn into a different path.
  return ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, ok);
}

std::string WideToUtf8(std::wstring_view wide, bool* ok) {
  return ToNarrow(CP_UTF8, WC_ERR_INVALID_CHARS, wide, ok);
}

std::string WideToAnsi(std::wstring_view wide) {
  // Without strict flags, a character that the code page lacks is replaced by a default one, so
  // the text may not convert back to the same.
  return ToNarrow(CP_ACP, 0, wide, nullptr);
}

std::wstring AnsiToWide(std::string_view ansi) {
  return ToWide(CP_ACP, 0, ansi, nullptr);
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::wstring LowerCase(std::wstring text) {
  // Changed in place, in the function's own copy of the text.
  if (!text.empty())
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::vector<std::string_view> SplitTabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos)
      return fields;
    start = tab + 1;
  }
}

}  // namespace zmbr
