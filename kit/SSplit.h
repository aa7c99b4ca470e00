#pragma once

#include <string>
#include <vector>

namespace SOUI {

// The parts of a skin attribute's list ("10,10,@-1,@-1", "face:Arial,size:12")
// between the separators. As reading the text part by part would give them: no
// part for an empty text and none after a separator that ends the text, an
// empty part between two separators. Plain string code: a string stream here
// brought the standard library's whole stream and locale code into the programs.
inline std::vector<std::wstring> SplitAt(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::wstring::npos)
      end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace SOUI
