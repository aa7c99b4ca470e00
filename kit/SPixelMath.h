// Arithmetic on 8-bit colour samples shared by the PNG reader and the frame
// canvas.
#pragma once

#include <windows.h>

#include <cmath>

namespace SOUI {

// x / 255 rounded to nearest, for x up to 255 * 255: how GDI+ scales a
// sample by an alpha when it premultiplies.
inline UINT DivideBy255(UINT x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// x rounded to the nearest integer, ties away from zero (as std::lround
// rounds), and a cast to int of an x >= 0, for the loops that run for every
// pixel. On the 32-bit build (x87) std::lround and such a cast both switch the FPU control
// word twice per value, each switch a slow, serialising instruction: the
// bilinear sampling converts five values a pixel, and at high scales those
// switches took most of the drawing time, four times as much again when a
// change elsewhere moved the code (the 64-bit build converts with SSE and
// does not switch). std::lrint rounds in the current mode (to nearest, ties
// to even) without a switch; the ties are then moved away from zero. Not
// inlined: as a call's argument `x` is the float that std::lround would have
// been given, not a value of the x87's wider precision, so the ties found are
// those of std::lround.
[[gnu::noinline]] inline long RoundToNearest(float x) {
  long r = std::lrint(x);
  const float below = static_cast<float>(r) - x;
  if (below == -0.5f && x > 0)
    ++r;
  else if (below == 0.5f && x < 0)
    --r;
  return r;
}

inline int TruncateNonNegative(float x) {
  const long r = std::lrint(x);
  return static_cast<int>(static_cast<float>(r) > x ? r - 1 : r);
}

}  // namespace SOUI
