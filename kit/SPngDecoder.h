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

enum class SPngAlpha {
  kStraight,       // GDI+'s PixelFormat32bppARGB
  kPremultiplied,  // PixelFormat32bppPARGB, each colour times alpha / 255, rounded
};

struct SDecodedPng {
  UINT width = 0;
  UINT height = 0;
  // Top-down rows, bytes B, G, R, A.
  std::vector<BYTE> bgra;
};

// True when `bytes` is a PNG of the kinds above and decoded completely.
bool DecodeSimplePng(const std::string& bytes,
                     SDecodedPng& out,
                     SPngAlpha alpha = SPngAlpha::kStraight);

}  // namespace SOUI
