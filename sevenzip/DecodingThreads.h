// How many threads the 7-Zip library decodes with. A payload packed in
// independent LZMA2 blocks is decoded a block per thread; each thread holds
// about one packed and one unpacked block, so the count is bounded for the
// sake of memory as well as by the cores.
#pragma once

#include <windows.h>

#include "sevenzip/SevenZipInterfaces.h"

namespace zmbr {

// More threads than this buy little (writing the files takes longer than
// decoding them) and cost a pair of block buffers each.
inline constexpr UINT32 kMaxDecodingThreads = 4;

// The processors this process may run on, at least 1 and at most
// kMaxDecodingThreads.
UINT32 DecodingThreadCount();

// Tells the archive handler to decode with `threads` threads. False when the
// handler takes no settings or refuses the value; it then keeps its own.
[[nodiscard]] bool SetDecodingThreads(sevenzip::IInArchive* archive, UINT32 threads);

}  // namespace zmbr
