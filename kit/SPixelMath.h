// Arithmetic on 8-bit colour samples shared by the PNG reader and the frame
// canvas.
#pragma once

#include <windows.h>

namespace SOUI {

// x / 255 rounded to nearest, for x up to 255 * 255: how GDI+ scales a
// sample by an alpha when it premultiplies.
inline UINT DivideBy255(UINT x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

}  // namespace SOUI
