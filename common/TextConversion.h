// Conversions between the narrow encodings the installer meets (UTF-8 from
// JSON, the ANSI code page of debug lines and "uninstall.dat") and the UTF-16
// that Windows and the user see.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace zmbr
