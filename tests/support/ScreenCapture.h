// What the X server shows of a screen area, for the window tests' pixel
// checks and screenshots.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "kit/SHostWnd.h"
#include "kit/SRender.h"

namespace zmbr::test {

struct Pixel {
  BYTE r, g, b;
};

// True when every channel of `p` is within `tolerance` of r, g, b.
bool Near(Pixel p, BYTE r, BYTE g, BYTE b, int tolerance);

class ScreenCapture {
 public:
  // `area` in screen coordinates; pixels are then addressed from its corner.
  explicit ScreenCapture(const RECT& area);
  // What `host` draws for the screen at its window's size, read from its
  // frame instead of the screen: premultiplied, so translucent pixels show
  // over black; a window beyond the screen's edges is drawn whole.
  static std::unique_ptr<ScreenCapture> OfFrame(SOUI::SHostWnd& host);
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  Pixel At(int x, int y) const;
  Pixel At(POINT p) const { return At(p.x, p.y); }
  // How many pixels of `r` pass `test`.
  int Count(const RECT& r, bool (*test)(Pixel)) const;
  // Needs GDI+ started (the kit starts it).
  bool SavePng(const std::wstring& path) const;

 private:
  ScreenCapture(int width, int height);

  int width_;
  int height_;
  void* bits_ = nullptr;
  SOUI::ScopedGdiObject<HBITMAP> bitmap_;
};

}  // namespace zmbr::test
