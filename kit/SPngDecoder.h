// A small PNG reader for the plain pictures the kit ships: non-interlaced,
// 8 or 16 bits per channel, RGB or RGBA. Wine's GDI+ needs tens of
// milliseconds for each large window picture, zlib and the row filters far
// less. Anything else (palettes, grey, interlacing, colour-space chunks,
// damaged files) is refused, and the caller lets GDI+ decode it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace SOUI {

struct SDecodedPng {
  UINT width = 0;
  UINT height = 0;
  // Straight (not premultiplied) alpha, top-down rows, bytes B, G, R, A:
  // the memory layout of GDI+'s PixelFormat32bppARGB.
  std::vector<BYTE> bgra;
};

// True when `bytes` is a PNG of the kinds above and decoded completely.
bool DecodeSimplePng(const std::string& bytes, SDecodedPng& out);

}  // namespace SOUI
