/*
 * Draws pictures and rounded gradients straight into a frame's premultiplied pixels, and supplies
 * the decoded pictures, fonts and text sizes that go with them. Decoding ends in an SBitmap, whose
 * GDI+ bitmap reads the same memory as its pixel vector. Drawing code finds the frame for its
 * Graphics through a per-thread chain of canvases; each drawing method then asks VisiblePixels for
 * a clipped area, flushes GDI+ and blends pixel by pixel. A false result means that no pixel was
 * touched, so the caller can still draw through GDI+. Bitmaps, fonts and text measuring need a
 * running GDI+ session.
 */
#include "kit/SRender.h"

#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <vector>

#include "kit/SPixelMath.h"
#include "kit/SPngDecoder.h"
#include "kit/SSplit.h"

namespace SOUI {

// A failed start returns the session without a token, and GdiplusTokenTraits treats token 0 as
// invalid, so the result can be tested for success.
GdiplusSession StartGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
    return GdiplusSession();
  return GdiplusSession(token);
}

// GDI+ requires its fonts, bitmaps and graphics to be gone before this runs.
void GdiplusTokenTraits::Close(ULONG_PTR token) {
  Gdiplus::GdiplusShutdown(token);
}

namespace {

// Lets a unique_ptr hold a COM object: it gives up one reference instead of deleting the object.
struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object)
      object->Release();
  }
};

}  // namespace

// The vector must hold exactly four bytes per pixel with no row padding: 10 x 5 needs 200 bytes.
// Any other size, or a zero side, gives null, so drawing code can index the rows by width alone.
std::shared_ptr<const SBitmap> SBitmap::Create(UINT width, UINT height, std::vector<BYTE> pixels) {
  if (width == 0 || height == 0 || pixels.size() != static_cast<size_t>(width) * height * 4)
    return nullptr;
  std::shared_ptr<SBitmap> image(new SBitmap());
  image->width_ = width;
  image->height_ = height;
  // The pixels move in before the bitmap is made because GDI+ keeps the pointer it is given and
  // does not copy. The vector must not be resized afterwards. Since bitmap_ is declared after
  // pixels_, it is destroyed first, while its memory still exists.
  image->pixels_ = std::move(pixels);
  image->bitmap_ = std::make_unique<Gdiplus::Bitmap>(
      static_cast<INT>(width), static_cast<INT>(height), static_cast<INT>(width * 4),
      PixelFormat32bppPARGB, image->pixels_.data());
  if (image->bitmap_->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  return image;
}

namespace {

// The innermost canvas of this thread. Canvases link to the one before them through previous_, so
// nested frames form a stack.
thread_local SFrameCanvas* g_current_canvas = nullptr;

}  // namespace

// Keeps references to the graphics and pixels without owning them; both must outlive the canvas. A
// scale of zero or less becomes 100.
SFrameCanvas::SFrameCanvas(Gdiplus::Graphics& graphics,
                           BYTE* pixels,
                           int width,
                           int height,
                           int scale)
    : graphics_(graphics),
      pixels_(pixels),
      width_(width),
      height_(height),
      scale_(scale > 0 ? scale : 100),
      previous_(g_current_canvas) {
  g_current_canvas = this;
}

// Canvases must end in the reverse order of their creation and on the same thread, or the chain
// would point at a destroyed one.
SFrameCanvas::~SFrameCanvas() {
  g_current_canvas = previous_;
}

// Matches by the address of the Graphics object, from the innermost canvas outwards. A second
// Graphics over the same pixels is not recognised and gets null.
SFrameCanvas* SFrameCanvas::Of(Gdiplus::Graphics& graphics) {
  for (SFrameCanvas* canvas = g_current_canvas; canvas; canvas = canvas->previous_)
    if (&canvas->graphics_ == &graphics)
      return canvas;
  return nullptr;
}

namespace {

// Accepts values within a thousandth of an integer, which absorbs float error: 12.0004 gives 12
// and true, 12.4 gives 12 and false. `out` is written in both cases.
bool WholeNumber(float value, int& out) {
  out = static_cast<int>(std::lround(value));
  return std::fabs(value - static_cast<float>(out)) < 1e-3f;
}

}  // namespace

// Intersects the translated destination with the clip and the frame. With dest.X 10, width 20, a
// translation of 5 and an otherwise unclipped frame 30 wide, the visible columns are 15 to 29. The
// result is true even when nothing is visible, so callers must test for an empty rectangle.
bool SFrameCanvas::VisiblePixels(const Gdiplus::RectF& dest, RECT& visible, POINT& offset) const {
  int dest_x, dest_y, width, height;
  if (!WholeNumber(dest.X, dest_x) || !WholeNumber(dest.Y, dest_y) ||
      !WholeNumber(dest.Width, width) || !WholeNumber(dest.Height, height))
    return false;
  Gdiplus::Matrix transform;
  Gdiplus::REAL m[6] = {};
  if (graphics_.GetTransform(&transform) != Gdiplus::Ok || transform.GetElements(m) != Gdiplus::Ok)
    return false;
  int offset_x, offset_y;
  // The first four elements must be exactly the identity; scaling, rotation or shear is refused,
  // as is a translation by part of a pixel.
  if (m[0] != 1 || m[1] != 0 || m[2] != 0 || m[3] != 1 || !WholeNumber(m[4], offset_x) ||
      !WholeNumber(m[5], offset_y))
    return false;
  // BlendPixel knows source-over only, so a graphics set to overwrite its target has to draw for
  // itself.
  if (graphics_.GetCompositingMode() != Gdiplus::CompositingModeSourceOver)
    return false;
  Gdiplus::RectF clip;
  graphics_.GetClipBounds(&clip);
  // Clip bounds come in world coordinates, hence the offset. Rounding goes inwards, so a pixel the
  // clip covers partly is left out: an edge at 10.4 starts at 11, while 10.0004 still counts as
  // 10. The limits 0 and width_ or height_ keep the later raw writes inside the frame.
  const int clip_left = std::max(0, static_cast<int>(std::ceil(clip.X - 1e-3f)) + offset_x);
  const int clip_top = std::max(0, static_cast<int>(std::ceil(clip.Y - 1e-3f)) + offset_y);
  const int clip_right =
      std::min(width_, static_cast<int>(std::floor(clip.GetRight() + 1e-3f)) + offset_x);
  const int clip_bottom =
      std::min(height_, static_cast<int>(std::floor(clip.GetBottom() + 1e-3f)) + offset_y);
  visible.left = std::max(dest_x + offset_x, clip_left);
  visible.top = std::max(dest_y + offset_y, clip_top);
  visible.right = std::min(dest_x + offset_x + width, clip_right);
  visible.bottom = std::min(dest_y + offset_y + height, clip_bottom);
  offset = {offset_x, offset_y};
  return true;
}

// Source-over for premultiplied colours: the source plus what its opacity leaves of the
// destination. With a = 204, 51 is kept, so b = 100 over 100 gives 100 + 100 * 51 / 255 = 120. No
// colour channel may exceed `a`, or the sum could pass 255 and wrap in the byte.
void SFrameCanvas::BlendPixel(BYTE* to, UINT b, UINT g, UINT r, UINT a, BYTE alpha) const {
  // The extra opacity scales the colours along with `a`, which keeps them premultiplied.
  if (alpha != 255) {
    b = DivideBy255(b * alpha), g = DivideBy255(g * alpha), r = DivideBy255(r * alpha);
    a = DivideBy255(a * alpha);
  }
  if (a == 0)
    return;
  // An opaque pixel replaces the destination, so nothing needs to be read back.
  if (a == 255) {
    to[0] = static_cast<BYTE>(b), to[1] = static_cast<BYTE>(g), to[2] = static_cast<BYTE>(r);
    to[3] = 255;
    return;
  }
  const UINT keep = 255 - a;
  to[0] = static_cast<BYTE>(b + DivideBy255(to[0] * keep));
  to[1] = static_cast<BYTE>(g + DivideBy255(to[1] * keep));
  to[2] = static_cast<BYTE>(r + DivideBy255(to[2] * keep));
  to[3] = static_cast<BYTE>(a + DivideBy255(to[3] * keep));
}

// Copies one source pixel to each destination pixel with no sampling. All checks come before the
// first write, which is what makes a false result safe to follow with another way of drawing.
bool SFrameCanvas::BlendUnscaled(const SBitmap& image,
                                 const Gdiplus::RectF& dest,
                                 const Gdiplus::RectF& source,
                                 BYTE alpha) {
  int source_x, source_y, source_width, source_height;
  if (!WholeNumber(source.X, source_x) || !WholeNumber(source.Y, source_y) ||
      !WholeNumber(source.Width, source_width) || !WholeNumber(source.Height, source_height))
    return false;
  // The source must lie wholly inside the image because the loop reads it without further checks.
  // Rounding dest here does not admit fractional sizes: VisiblePixels refuses those below.
  if (std::lround(dest.Width) != source_width || std::lround(dest.Height) != source_height ||
      source_x < 0 || source_y < 0 ||
      source_x + source_width > static_cast<int>(image.GetWidth()) ||
      source_y + source_height > static_cast<int>(image.GetHeight()))
    return false;
  RECT visible;
  POINT offset;
  if (!VisiblePixels(dest, visible, offset))
    return false;
  // Fully clipped counts as done; false would send the invisible picture through GDI+ for nothing.
  if (visible.left >= visible.right || visible.top >= visible.bottom)
    return true;
  // GDI+ may still hold earlier drawing back.
  graphics_.Flush(Gdiplus::FlushIntentionSync);
  // Skips the source columns that were clipped away. With source_x 32, dest.X 10, offset 5 and
  // visible.left 20, five columns are hidden and reading starts at 32 + (20 - 10 - 5) = 37.
  const int from_x = source_x + (visible.left - std::lround(dest.X) - offset.x);
  const int from_y = source_y + (visible.top - std::lround(dest.Y) - offset.y);
  for (int y = visible.top; y < visible.bottom; ++y) {
    const BYTE* from =
        image.GetPixels() +
        (static_cast<size_t>(from_y + y - visible.top) * image.GetWidth() + from_x) * 4;
    BYTE* to = pixels_ + (static_cast<size_t>(y) * width_ + visible.left) * 4;
    for (int x = visible.left; x < visible.right; ++x, from += 4, to += 4)
      BlendPixel(to, from[0], from[1], from[2], from[3], alpha);
  }
  return true;
}

namespace {

// Where a destination pixel's centre falls in the source, in source pixels
// (centres at .5), kept within the part's first and last pixel.
struct SampleAxis {
  // `start` and `step` are in source pixels; `first` and `last` are inclusive limits on what may
  // be read.
  float start, step;
  int first, last;
  float At(int i) const {
    // `i` counts from the destination's own edge, not the frame's. Ten pixels stretched over
    // twenty have a step of 0.5: i = 3 gives 3.5 * 0.5 - 0.5 = 1.25, a quarter of the way from
    // pixel 1 to pixel 2, and i = 0 gives -0.25, which is clamped to `first`.
    const float position = start + (static_cast<float>(i) + 0.5f) * step - 0.5f;
    return std::min(std::max(position, static_cast<float>(first)), static_cast<float>(last));
  }
};

}  // namespace

// Walks the visible destination pixels and maps each one back into the source through a SampleAxis
// per direction.
bool SFrameCanvas::BlendStretched(const SBitmap& image,
                                  const Gdiplus::RectF& dest,
                                  const Gdiplus::RectF& source,
                                  BYTE alpha,
                                  bool smooth) {
  RECT visible;
  POINT offset;
  // The size test comes first because the steps below divide by the rounded width and height,
  // which must not be zero.
  if (dest.Width < 0.5f || dest.Height < 0.5f || !VisiblePixels(dest, visible, offset))
    return false;
  const int image_width = static_cast<int>(image.GetWidth());
  const int image_height = static_cast<int>(image.GetHeight());
  // A fractional part includes the pixels it only touches: 2.5 to 5.5 reads pixels 2 to 5. The
  // image's own bounds limit the range as well, so `source` may reach past the picture.
  const SampleAxis across = {
      source.X, source.Width / std::round(dest.Width),
      std::max(0, static_cast<int>(std::floor(source.X))),
      std::min(image_width - 1, static_cast<int>(std::ceil(source.GetRight())) - 1)};
  const SampleAxis down = {
      source.Y, source.Height / std::round(dest.Height),
      std::max(0, static_cast<int>(std::floor(source.Y))),
      std::min(image_height - 1, static_cast<int>(std::ceil(source.GetBottom())) - 1)};
  // Happens when the part is empty or lies outside the image, where there is no edge pixel to
  // repeat.
  if (across.first > across.last || down.first > down.last)
    return false;
  if (visible.left >= visible.right || visible.top >= visible.bottom)
    return true;
  graphics_.Flush(Gdiplus::FlushIntentionSync);
  const BYTE* pixels = image.GetPixels();
  auto sample = [&](int x, int y) {
    return pixels + (static_cast<size_t>(y) * image_width + x) * 4;
  };
  // The destination's full origin in frame pixels. Sampling is measured from here and not from the
  // visible corner, so clipping does not shift the picture.
  const int dest_x = static_cast<int>(std::lround(dest.X)) + offset.x;
  const int dest_y = static_cast<int>(std::lround(dest.Y)) + offset.y;
  for (int y = visible.top; y < visible.bottom; ++y) {
    const float v = down.At(y - dest_y);
    // At() never returns less than `first`, which is at least 0, so truncation equals rounding
    // down. On the last row y1 equals y0, and the blend stays inside the part.
    const int y0 = TruncateNonNegative(v), y1 = std::min(y0 + 1, down.last);
    const float fy = v - static_cast<float>(y0);
    BYTE* to = pixels_ + (static_cast<size_t>(y) * width_ + visible.left) * 4;
    for (int x = visible.left; x < visible.right; ++x, to += 4) {
      const float u = across.At(x - dest_x);
      if (!smooth) {
        const BYTE* p = sample(RoundToNearest(u), RoundToNearest(v));
        BlendPixel(to, p[0], p[1], p[2], p[3], alpha);
        continue;
      }
      const int x0 = TruncateNonNegative(u), x1 = std::min(x0 + 1, across.last);
      const float fx = u - static_cast<float>(x0);
      // The four neighbours are mixed across, then down. Between 100 and 200 with fx = 0.25, the
      // upper row gives 125; `fy` then weighs it against the lower row.
      const BYTE *p00 = sample(x0, y0), *p10 = sample(x1, y0), *p01 = sample(x0, y1),
                 *p11 = sample(x1, y1);
      UINT c[4];
      for (int k = 0; k < 4; ++k) {
        const float top = p00[k] + (p10[k] - p00[k]) * fx;
        const float bottom = p01[k] + (p11[k] - p01[k]) * fx;
        c[k] = static_cast<UINT>(RoundToNearest(top + (bottom - top) * fy));
      }
      // Premultiplied samples interpolate to premultiplied colours, but
      // rounding may put a channel a step above the opacity.
      c[0] = std::min(c[0], c[3]), c[1] = std::min(c[1], c[3]), c[2] = std::min(c[2], c[3]);
      BlendPixel(to, c[0], c[1], c[2], c[3], alpha);
    }
  }
  return true;
}

namespace {

// How much of the pixel at (x, y) a rectangle of `width` x `height` from the
// origin with corners of `radius` covers, from 4 x 4 samples.
float RoundedCoverage(int x, int y, float width, float height, float radius) {
  // Half the size of the inner rectangle that remains when the radius is taken off each side. A
  // sample is inside when its distance to that rectangle is no more than the radius; measuring
  // from the centre with fabs lets one test serve all four corners.
  const float inner_x = width / 2 - radius, inner_y = height / 2 - radius;
  int inside = 0;
  for (int j = 0; j < 4; ++j) {
    const float dy = std::max(std::fabs(y + (j + 0.5f) / 4 - height / 2) - inner_y, 0.0f);
    for (int i = 0; i < 4; ++i) {
      const float dx = std::max(std::fabs(x + (i + 0.5f) / 4 - width / 2) - inner_x, 0.0f);
      // For a 10 x 10 shape of radius 5, pixel (0, 0) has its nearest sample 4.125 from the centre
      // on both axes; the squares add up to about 34, more than 25, so no sample counts. With
      // radius 0, each sample within the rectangle counts.
      inside += dx * dx + dy * dy <= radius * radius;
    }
  }
  return inside / 16.0f;
}

}  // namespace

// Coverage and gradient are worked out per pixel, so edges blend with whatever the frame already
// holds. A fully clipped shape runs no loop and still returns true.
bool SFrameCanvas::FillRoundedRect(const Gdiplus::RectF& dest,
                                   float radius,
                                   Gdiplus::Color top,
                                   Gdiplus::Color bottom,
                                   BYTE alpha) {
  RECT visible;
  POINT offset;
  if (dest.Width < 1 || dest.Height < 1 || !VisiblePixels(dest, visible, offset))
    return false;
  // A larger radius would make the inner rectangle's size negative in RoundedCoverage.
  radius = std::min(radius, std::min(dest.Width, dest.Height) / 2);
  graphics_.Flush(Gdiplus::FlushIntentionSync);
  const int dest_x = static_cast<int>(std::lround(dest.X)) + offset.x;
  const int dest_y = static_cast<int>(std::lround(dest.Y)) + offset.y;
  for (int y = visible.top; y < visible.bottom; ++y) {
    // As GDI+'s gradient brush from half a pixel above to half below.
    const float t = (y - dest_y + 1.0f) / (dest.Height + 1.0f);
    // For a height of 9, t runs from 0.1 in the first row to 0.9 in the last, so neither end
    // colour is reached exactly. `b - a` is a signed int, which lets a channel fall as well as
    // rise.
    auto mix = [t](BYTE a, BYTE b) { return a + (b - a) * t; };
    const float a = mix(top.GetA(), bottom.GetA()), r = mix(top.GetR(), bottom.GetR()),
                g = mix(top.GetG(), bottom.GetG()), b = mix(top.GetB(), bottom.GetB());
    BYTE* to = pixels_ + (static_cast<size_t>(y) * width_ + visible.left) * 4;
    for (int x = visible.left; x < visible.right; ++x, to += 4) {
      // Joins shape coverage and colour opacity into one factor that also premultiplies the
      // channels. Half coverage with a = 102 gives 0.2, so r = 200 is blended as 40 with an
      // opacity of 51.
      const float cover =
          RoundedCoverage(x - dest_x, y - dest_y, dest.Width, dest.Height, radius) * a / 255;
      if (cover <= 0)
        continue;
      BlendPixel(to, static_cast<UINT>(RoundToNearest(b * cover)),
                 static_cast<UINT>(RoundToNearest(g * cover)),
                 static_cast<UINT>(RoundToNearest(r * cover)),
                 static_cast<UINT>(RoundToNearest(255 * cover)), alpha);
    }
  }
  return true;
}

// Tries the kit's PNG reader first, then GDI+. Both routes end in SBitmap::Create, and any failure
// gives null.
SImage SImgDecoderFactory_GDIP::Decode(const std::string& bytes) const {
  if (bytes.empty())
    return nullptr;
  // The kit's own plain PNGs are read and premultiplied directly (Wine's
  // GDI+ decoder is several times slower on the large window pictures);
  // GDI+ decodes every other picture.
  SDecodedPng plain;
  if (DecodeSimplePng(bytes, plain, SPngAlpha::kPremultiplied))
    return SBitmap::Create(plain.width, plain.height, std::move(plain.bgra));
  std::unique_ptr<IStream, ComRelease> stream(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  if (!stream)
    return nullptr;
  // GDI+ may read from the stream for as long as the bitmap lives. `decoded` is declared after
  // `stream` and is therefore destroyed before it.
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
  if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  // A premultiplied copy, independent of the stream and fast to draw.
  // LockBits converts in one pass, much faster than drawing the decoded
  // picture onto a new one.
  const UINT width = decoded->GetWidth(), height = decoded->GetHeight();
  if (width == 0 || height == 0)
    return nullptr;
  std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
  // Describes our own buffer: with ImageLockModeUserInputBuf, LockBits converts into Scan0 instead
  // of allocating memory. The positive stride without padding gives the top-down rows
  // SBitmap::Create expects.
  Gdiplus::BitmapData data = {};
  data.Width = width;
  data.Height = height;
  data.Stride = static_cast<INT>(width * 4);
  data.PixelFormat = PixelFormat32bppPARGB;
  data.Scan0 = pixels.data();
  Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                        PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
    return nullptr;
  decoded->UnlockBits(&data);
  return SBitmap::Create(width, height, std::move(pixels));
}

// The decoder is made first because its name comes from a virtual method; when the name differs,
// it is dropped again.
SAutoRefPtr<SImgDecoderFactory> CreateImgDecoderFactory(const SStringW& name) {
  auto decoder = MakeRef<SImgDecoderFactory_GDIP>();
  if (name.CompareNoCase(decoder->Name()) != 0)
    return {};
  return decoder;
}

SRenderFactory_GDIP::SRenderFactory_GDIP() : session_(StartGdiplus()) {}

// The constructor cannot report a failed GDI+ start, so the session is checked here before the
// factory is handed out.
SAutoRefPtr<SRenderFactory_GDIP> SRenderFactory_GDIP::Create() {
  auto factory = MakeRef<SRenderFactory_GDIP>();
  if (!factory->session_)
    return {};
  return factory;
}

// Starts from `base` and changes just the keys that appear. Parts without a colon and unknown keys
// are skipped, and a later part overrides an earlier one.
SFontSpec ParseFontSpec(const std::wstring& text, const SFontSpec& base) {
  SFontSpec spec = base;
  for (const std::wstring& part : SplitAt(text, L',')) {
    const size_t colon = part.find(L':');
    if (colon == std::wstring::npos)
      continue;
    const std::wstring key = part.substr(0, colon), value = part.substr(colon + 1);
    // Text that is not a number reads as 0, which turns a flag off or sets the size to 0;
    // SFontCache::Get raises such a size to one pixel.
    const float number = static_cast<float>(_wtof(value.c_str()));
    if (key == L"face")
      spec.face = value;
    else if (key == L"size")
      spec.size = number;
    else if (key == L"adding")
      spec.size = base.size + number;
    else if (key == L"bold")
      spec.bold = number != 0;
    else if (key == L"underline")
      spec.underline = number != 0;
    else if (key == L"italic")
      spec.italic = number != 0;
  }
  return spec;
}

// Finds a face GDI+ can really use and remembers the answer under the requested name, so each name
// is probed once.
std::wstring SFontCache::ResolveFace(const std::wstring& face) {
  auto known = faces_.find(face);
  if (known != faces_.end())
    return known->second;
  // The default face first, then faces with Chinese glyphs that Windows
  // (and Wine with the WenQuanYi fonts) ship.
  const wchar_t* const candidates[] = {
      face.c_str(), L"Microsoft YaHei", L"WenQuanYi Micro Hei", L"SimHei",
      L"SimSun",    L"NSimSun",         L"Microsoft JhengHei"};
  std::wstring chosen;
  for (const wchar_t* candidate : candidates) {
    // An empty requested face is passed over, leaving the fallbacks to decide.
    if (!*candidate)
      continue;
    // The font is made just to test the name; its size has no effect on the fonts Get returns.
    Gdiplus::Font probe(candidate, 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    if (probe.GetLastStatus() == Gdiplus::Ok && probe.IsAvailable()) {
      chosen = candidate;
      break;
    }
  }
  if (chosen.empty()) {
    const Gdiplus::FontFamily* sans = Gdiplus::FontFamily::GenericSansSerif();
    wchar_t name[LF_FACESIZE] = {};
    if (sans && sans->GetFamilyName(name) == Gdiplus::Ok)
      chosen = name;
  }
  faces_[face] = chosen;
  return chosen;
}

// Returns a font owned by the cache. No method here removes entries, so the pointer stays valid as
// long as the cache does; callers must not delete it.
Gdiplus::Font* SFontCache::Get(const SFontSpec& spec, int scale) {
  const int style = (spec.bold ? Gdiplus::FontStyleBold : 0) |
                    (spec.underline ? Gdiplus::FontStyleUnderline : 0) |
                    (spec.italic ? Gdiplus::FontStyleItalic : 0);
  // Rounds to whole pixels: 14 at scale 150 gives 21. The key holds pixels and not the scale, so
  // size 21 at scale 100 shares that font.
  const int pixels = static_cast<int>(spec.size * scale / 100.0f + 0.5f);
  auto key = std::make_tuple(spec.face, pixels < 1 ? 1 : pixels, style);
  auto found = fonts_.find(key);
  if (found != fonts_.end())
    return found->second.get();
  const std::wstring face = ResolveFace(spec.face);
  auto font = std::make_unique<Gdiplus::Font>(face.c_str(), static_cast<float>(std::get<1>(key)),
                                              style, Gdiplus::UnitPixel);
  // A face that passed the regular-style probe can still fail in the requested style. The
  // replacement is stored under the original key, so the failure is not repeated.
  if (font->GetLastStatus() != Gdiplus::Ok)
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(),
                                           static_cast<float>(std::get<1>(key)), style,
                                           Gdiplus::UnitPixel);
  Gdiplus::Font* raw = font.get();
  fonts_[key] = std::move(font);
  return raw;
}

// Uses a one-pixel bitmap only to obtain a Graphics, so no window is needed. A null font gives a
// zero size.
Gdiplus::SizeF MeasureText(const std::wstring& text,
                           Gdiplus::Font* font,
                           float max_width,
                           bool multi_line) {
  if (!font)
    return {};
  // An empty text still has the height of a line.
  const std::wstring measured = text.empty() ? std::wstring(L" ") : text;
  Gdiplus::Bitmap scratch(1, 1, PixelFormat32bppPARGB);
  Gdiplus::Graphics graphics(&scratch);
  // The typographic format leaves out GDI+'s usual side padding. Trailing spaces are not measured
  // unless the flag asks for it.
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsMeasureTrailingSpaces |
                        (multi_line ? 0 : Gdiplus::StringFormatFlagsNoWrap));
  // 100000 serves as "no limit". `max_width` counts only for multi-line text; a single line is
  // measured at its full length.
  Gdiplus::RectF layout(0, 0, max_width > 0 && multi_line ? max_width : 100000.0f, 100000.0f);
  Gdiplus::RectF bounds;
  graphics.MeasureString(measured.c_str(), static_cast<INT>(measured.size()), font, layout, &format,
                         &bounds);
  Gdiplus::SizeF size(bounds.Width + 1.0f, bounds.Height);
  if (text.empty())
    size.Width = 0;
  return size;
}

}  // namespace SOUI
