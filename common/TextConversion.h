// Conversions between the narrow encodings the installer meets (UTF-8 from
// JSON, the ANSI code page of debug lines and "uninstall.dat") and the UTF-16
// that Windows and the user see.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zmbr {

// Both return an empty string for empty input and for input that the code
// page cannot convert; `ok`, when given, tells the two apart.
std::wstring Utf8ToWide(std::string_view utf8, bool* ok = nullptr);
std::string WideToUtf8(std::wstring_view wide, bool* ok = nullptr);

// The thread's ANSI code page (936 on the users' Chinese Windows).
std::string WideToAnsi(std::wstring_view wide);
std::wstring AnsiToWide(std::string_view ansi);

// Two lower-case hexadecimal digits per byte, as sha256sum prints digests.
std::string LowerHex(std::string_view bytes);

// The text in lower case as Windows folds file names, so that two spellings
// of one name map to one key.
std::wstring LowerCase(std::wstring text);

// The fields of one line of the programs' own tab-separated files (the
// manifest, the journal, the patch's description): split at every tab, one
// field for a line without any.
std::vector<std::string_view> SplitTabFields(std::string_view line);

// `text` as a whole number in `base`: false when it is empty, or anything but
// digits, or too large for `Number`.
template <typename Number>
bool ParseWholeNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty())
    return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace zmbr
