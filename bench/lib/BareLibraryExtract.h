// The bare 7-Zip library as the benchmarks' yardstick: load it, open the
// archive, extract every entry into a folder with plain file writes, nothing
// else (no progress, no checks beyond the library's own results). `threads`
// decode when it is not 0; with 0 the library chooses (all processors).
#pragma once

#include <string>

namespace zmbr {
namespace bench {

bool BareLibraryExtract(const std::wstring& library,
                        const std::wstring& archive_path,
                        const std::wstring& folder,
                        unsigned threads = 0);

}  // namespace bench
}  // namespace zmbr
