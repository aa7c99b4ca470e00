// Drawing back end of the kit: GDI+ (session, image decoding, fonts with a
// face fallback, text) and owners for the GDI objects the host windows use.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/ScopedGdi.h"
#include "kit/SObject.h"

namespace SOUI {

// A decoded picture: premultiplied BGRA rows, top-down, and a GDI+ bitmap
// drawing from the same memory.
class SBitmap {
 public:
  // Null when GDI+ cannot make a bitmap of that size.
  static std::shared_ptr<const SBitmap> Create(UINT width, UINT height, std::vector<BYTE> pixels);
  SBitmap(const SBitmap&) = delete;
  SBitmap& operator=(const SBitmap&) = delete;

  UINT GetWidth() const { return width_; }
  UINT GetHeight() const { return height_; }
  const BYTE* GetPixels() const { return pixels_.data(); }
  Gdiplus::Bitmap* GetBitmap() const { return bitmap_.get(); }

 private:
  SBitmap() = default;
  UINT width_ = 0;
  UINT height_ = 0;
  std::vector<BYTE> pixels_;
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

using SImage = std::shared_ptr<const SBitmap>;

// The frame a host window is drawing: its premultiplied pixels beside the
// GDI+ graphics that draws into them. GDI+ composites every picture through
// its general scaling path, which under Wine costs about 10 ms for a
// window-sized picture even at its own size; a picture drawn at its own size
// on whole pixels is blended straight into the pixels instead. Anything
// scaled or transformed beyond a translation still goes through GDI+.
// The kit clips by rectangles only, so the clip's bounds are the clip.
// `scale` is the host's scale percent: skins draw their fixed parts (the
// margins of a nine-grid) at that size.
class SFrameCanvas {
 public:
  SFrameCanvas(Gdiplus::Graphics& graphics, BYTE* pixels, int width, int height, int scale = 100);
  ~SFrameCanvas();
  SFrameCanvas(const SFrameCanvas&) = delete;
  SFrameCanvas& operator=(const SFrameCanvas&) = delete;

  // The canvas `graphics` draws, when it draws a host window's frame.
  static SFrameCanvas* Of(Gdiplus::Graphics& graphics);
  int Scale() const { return scale_; }

  // Blends `source` (whole pixels of `image`) at `dest` (world coordinates)
  // with the opacity `alpha`. False, drawing nothing, when that is not a
  // copy at the picture's own size onto whole pixels: the caller draws
  // through GDI+.
  bool BlendUnscaled(const SBitmap& image,
                     const Gdiplus::RectF& dest,
                     const Gdiplus::RectF& source,
                     BYTE alpha);

  // Blends `source` (any part of `image`) stretched over `dest`, a
  // rectangle of whole pixels, sampling smoothly (bilinear) or, when
  // `smooth` is false, the nearest pixel; samples beyond the part's edges
  // take its edge pixels. Nine-grids draw their stretched pieces this way:
  // GDI+ (Wine's at least) leaves a stretched picture's first row or column
  // uncovered, which shows as a seam between the pieces. False, drawing
  // nothing, for a destination between pixels or a transform beyond a
  // translation.
  bool BlendStretched(const SBitmap& image,
                      const Gdiplus::RectF& dest,
                      const Gdiplus::RectF& source,
                      BYTE alpha,
                      bool smooth);

  // Fills `dest`, a rectangle of whole pixels, with corners of `radius`
  // (half its height: a pill) in a vertical gradient from `top` to
  // `bottom` (straight colours), each pixel covered as far as the shape
  // covers it (4 x 4 samples), at the opacity `alpha`. GDI+ (Wine's at
  // least) fills a path without anti-aliasing, in steps. False, drawing
  // nothing, where BlendStretched would be.
  bool FillRoundedRect(const Gdiplus::RectF& dest,
                       float radius,
                       Gdiplus::Color top,
                       Gdiplus::Color bottom,
                       BYTE alpha);

 private:
  // The visible part of `dest` in the frame's pixels and the translation of
  // world coordinates to them; false when the drawing is not a translation
  // onto whole pixels in source-over mode.
  bool VisiblePixels(const Gdiplus::RectF& dest, RECT& visible, POINT& offset) const;
  void BlendPixel(BYTE* to, UINT b, UINT g, UINT r, UINT a, BYTE alpha) const;

  Gdiplus::Graphics& graphics_;
  BYTE* pixels_;
  int width_;
  int height_;
  int scale_;
  SFrameCanvas* previous_;
};

// GDI+ started for the owner's lifetime.
struct GdiplusTokenTraits {
  using Type = ULONG_PTR;
  static constexpr ULONG_PTR InvalidValue() { return 0; }
  static bool IsValid(ULONG_PTR token) { return token != 0; }
  static void Close(ULONG_PTR token);
};
using GdiplusSession = zmbr::ScopedOwner<GdiplusTokenTraits>;
// An empty session when GDI+ cannot start.
GdiplusSession StartGdiplus();

using zmbr::GetScopedWindowDC;
using zmbr::ScopedGdiObject;
using zmbr::ScopedMemoryDC;
using zmbr::ScopedWindowDC;

struct SFontSpec {
  std::wstring face;
  float size = 14;  // pixels at scale 100
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

// Parses "face:微软雅黑,size:14,bold:1,underline:1,adding:-2" over `base`.
SFontSpec ParseFontSpec(const std::wstring& text, const SFontSpec& base);

// Fonts by spec and scale. When the asked face is not installed GDI+ makes no
// font at all (and draws nothing), so the cache falls back to a face that has
// Chinese glyphs, then to the generic sans-serif face.
class SFontCache {
 public:
  SFontCache() = default;
  SFontCache(const SFontCache&) = delete;
  SFontCache& operator=(const SFontCache&) = delete;
  Gdiplus::Font* Get(const SFontSpec& spec, int scale);
  // The face actually used for `face` (for tests and diagnostics).
  std::wstring ResolveFace(const std::wstring& face);

 private:
  std::map<std::tuple<std::wstring, int, int>, std::unique_ptr<Gdiplus::Font>> fonts_;
  std::map<std::wstring, std::wstring> faces_;
};

// Image decoders. The kit has one, GDI+'s.
class SImgDecoderFactory : public SObjRef {
 public:
  virtual const wchar_t* Name() const = 0;
  // Decodes PNG (or any GDI+ format) bytes into a premultiplied picture.
  virtual SImage Decode(const std::string& bytes) const = 0;
};

class SImgDecoderFactory_GDIP : public SImgDecoderFactory {
 public:
  const wchar_t* Name() const override { return L"imgdecoder-gdip"; }
  SImage Decode(const std::string& bytes) const override;
};

// The decoder called `name` (compared without regard to case), or none for a
// name the kit has no decoder of.
SAutoRefPtr<SImgDecoderFactory> CreateImgDecoderFactory(const SStringW& name);

// The renderer: draws with GDI+, which it starts for its lifetime, and
// keeps the fonts made with that session (they go before it ends).
class SRenderFactory_GDIP : public SObjRef {
 public:
  // None when GDI+ cannot start.
  static SAutoRefPtr<SRenderFactory_GDIP> Create();
  SRenderFactory_GDIP();

  void SetImgDecoderFactory(SAutoRefPtr<SImgDecoderFactory> decoder) {
    decoder_ = std::move(decoder);
  }
  SImgDecoderFactory* GetImgDecoderFactory() const { return decoder_.Get(); }
  SFontCache& Fonts() { return fonts_; }

 private:
  GdiplusSession session_;
  // After the session: destroyed before it ends.
  SFontCache fonts_;
  SAutoRefPtr<SImgDecoderFactory> decoder_;
};

// Measures text laid out in at most `max_width` pixels (0: no limit).
Gdiplus::SizeF MeasureText(const std::wstring& text,
                           Gdiplus::Font* font,
                           float max_width,
                           bool multi_line);

}  // namespace SOUI
