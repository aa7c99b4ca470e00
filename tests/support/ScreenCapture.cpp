/*
 * Copies screen pixels, or the frame a host window paints, into a 32-bit bitmap whose memory is
 * then read directly. Both constructors allocate the bitmap: the public one fills it from the
 * screen, while OfFrame takes the private one and has the host paint into the same memory. At and
 * Count work on the raw bytes, and SavePng passes the bitmap handle to GDI+. Coordinates start at
 * 0 in the top left corner and must stay below Width and Height.
 */
#include "tests/support/ScreenCapture.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

#include "kit/SRender.h"

namespace zmbr::test {

bool Near(Pixel p, BYTE r, BYTE g, BYTE b, int tolerance) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
         std::abs(p.b - b) <= tolerance;
}

namespace {

HBITMAP CreateTopDownDib(int width, int height, void** bits) {
  BITMAPINFO info = {};
  // The negative height puts the top row first in memory, and at 32 bits a pixel the rows need no
  // padding, which the offset in At relies on.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace

// bits_ must stay declared before bitmap_: its null initializer then runs first, and the address
// stored while bitmap_ is created survives.
ScreenCapture::ScreenCapture(const RECT& area)
    : width_(area.right - area.left),
      height_(area.bottom - area.top),
      bitmap_(CreateTopDownDib(width_, height_, &bits_)) {
  const SOUI::ScopedWindowDC screen = SOUI::GetScopedWindowDC(nullptr);
  SOUI::ScopedMemoryDC memory(CreateCompatibleDC(nullptr));
  HGDIOBJ previous = SelectObject(memory.Get(), bitmap_.Get());
  BitBlt(memory.Get(), 0, 0, width_, height_, screen.Get().dc, area.left, area.top, SRCCOPY);
  // A bitmap cannot be deleted while a device context holds it, so the previous one goes back in.
  SelectObject(memory.Get(), previous);
  // GDI may batch drawing calls; the flush completes the copy before the memory is read directly.
  GdiFlush();
}

ScreenCapture::ScreenCapture(int width, int height)
    : width_(width), height_(height), bitmap_(CreateTopDownDib(width_, height_, &bits_)) {}

std::unique_ptr<ScreenCapture> ScreenCapture::OfFrame(SOUI::SHostWnd& host) {
  RECT client = {};
  ::GetClientRect(host.m_hWnd, &client);
  std::unique_ptr<ScreenCapture> frame(new ScreenCapture(client.right, client.bottom));
  host.PaintFrame(static_cast<BYTE*>(frame->bits_), client.right, client.bottom);
  return frame;
}

ScreenCapture::~ScreenCapture() = default;

Pixel ScreenCapture::At(int x, int y) const {
  // At width 100, the pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812. The bytes lie in the
  // order blue, green, red, hence the reversed indices below.
  const BYTE* p = static_cast<const BYTE*>(bits_) + (static_cast<size_t>(y) * width_ + x) * 4;
  return {p[2], p[1], p[0]};
}

int ScreenCapture::Count(const RECT& r, bool (*test)(Pixel)) const {
  int count = 0;
  // The right and bottom edges are exclusive, as usual for a RECT, so an empty rectangle counts 0.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      count += test(At(x, y));
  return count;
}

bool ScreenCapture::SavePng(const std::wstring& path) const {
  CLSID png = {};
  UINT count = 0, bytes = 0;
  Gdiplus::GetImageEncodersSize(&count, &bytes);
  // The size in bytes exceeds count structures, because the strings they point to lie in the same
  // buffer; it has to outlive the loop.
  std::vector<BYTE> buffer(bytes);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, bytes, codecs);
  for (UINT i = 0; i < count; ++i)
    if (wcscmp(codecs[i].MimeType, L"image/png") == 0)
      png = codecs[i].Clsid;
  Gdiplus::Bitmap image(bitmap_.Get(), nullptr);
  return image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
}

}  // namespace zmbr::test
