#include "kit/SRender.h"

#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <sstream>
#include <vector>

#include "kit/SPixelMath.h"
#include "kit/SPngDecoder.h"

namespace SOUI {

GdiplusSession StartGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
    return GdiplusSession();
  return GdiplusSession(token);
}

void GdiplusTokenTraits::Close(ULONG_PTR token) {
  // Fonts cached with this session must go before it ends.
  SFontCache::Instance().Clear();
  Gdiplus::GdiplusShutdown(token);
}

namespace {

struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object)
      object->Release();
  }
};

}  // namespace

std::shared_ptr<const SBitmap> SBitmap::Create(UINT width, UINT height, std::vector<BYTE> pixels) {
  if (width == 0 || height == 0 || pixels.size() != static_cast<size_t>(width) * height * 4)
    return nullptr;
  std::shared_ptr<SBitmap> image(new SBitmap());
  image->width_ = width;
  image->height_ = height;
  image->pixels_ = std::move(pixels);
  image->bitmap_ = std::make_unique<Gdiplus::Bitmap>(
      static_cast<INT>(width), static_cast<INT>(height), static_cast<INT>(width * 4),
      PixelFormat32bppPARGB, image->pixels_.data());
  if (image->bitmap_->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  return image;
}

namespace {

thread_local SFrameCanvas* g_current_canvas = nullptr;

}  // namespace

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

SFrameCanvas::~SFrameCanvas() {
  g_current_canvas = previous_;
}

SFrameCanvas* SFrameCanvas::Of(Gdiplus::Graphics& graphics) {
  for (SFrameCanvas* canvas = g_current_canvas; canvas; canvas = canvas->previous_)
    if (&canvas->graphics_ == &graphics)
      return canvas;
  return nullptr;
}

bool SFrameCanvas::BlendUnscaled(const SBitmap& image,
                                 const Gdiplus::RectF& dest,
                                 const Gdiplus::RectF& source,
                                 BYTE alpha) {
  auto whole = [](float value, int& out) {
    out = static_cast<int>(std::lround(value));
    return std::fabs(value - static_cast<float>(out)) < 1e-3f;
  };
  int dest_x, dest_y, width, height, source_x, source_y, source_width, source_height;
  if (!whole(dest.X, dest_x) || !whole(dest.Y, dest_y) || !whole(dest.Width, width) ||
      !whole(dest.Height, height) || !whole(source.X, source_x) || !whole(source.Y, source_y) ||
      !whole(source.Width, source_width) || !whole(source.Height, source_height))
    return false;
  if (width != source_width || height != source_height || source_x < 0 || source_y < 0 ||
      source_x + width > static_cast<int>(image.GetWidth()) ||
      source_y + height > static_cast<int>(image.GetHeight()))
    return false;
  Gdiplus::Matrix transform;
  Gdiplus::REAL m[6] = {};
  if (graphics_.GetTransform(&transform) != Gdiplus::Ok || transform.GetElements(m) != Gdiplus::Ok)
    return false;
  int offset_x, offset_y;
  if (m[0] != 1 || m[1] != 0 || m[2] != 0 || m[3] != 1 || !whole(m[4], offset_x) ||
      !whole(m[5], offset_y))
    return false;
  if (graphics_.GetCompositingMode() != Gdiplus::CompositingModeSourceOver)
    return false;
  // The visible part, in the frame's pixels.
  Gdiplus::RectF clip;
  graphics_.GetClipBounds(&clip);
  const int clip_left = std::max(0, static_cast<int>(std::ceil(clip.X - 1e-3f)) + offset_x);
  const int clip_top = std::max(0, static_cast<int>(std::ceil(clip.Y - 1e-3f)) + offset_y);
  const int clip_right =
      std::min(width_, static_cast<int>(std::floor(clip.GetRight() + 1e-3f)) + offset_x);
  const int clip_bottom =
      std::min(height_, static_cast<int>(std::floor(clip.GetBottom() + 1e-3f)) + offset_y);
  const int left = std::max(dest_x + offset_x, clip_left);
  const int top = std::max(dest_y + offset_y, clip_top);
  const int right = std::min(dest_x + offset_x + width, clip_right);
  const int bottom = std::min(dest_y + offset_y + height, clip_bottom);
  if (left >= right || top >= bottom)
    return true;
  // GDI+ may still hold earlier drawing back.
  graphics_.Flush(Gdiplus::FlushIntentionSync);
  const int from_x = source_x + (left - dest_x - offset_x);
  const int from_y = source_y + (top - dest_y - offset_y);
  for (int y = top; y < bottom; ++y) {
    const BYTE* from =
        image.GetPixels() + (static_cast<size_t>(from_y + y - top) * image.GetWidth() + from_x) * 4;
    BYTE* to = pixels_ + (static_cast<size_t>(y) * width_ + left) * 4;
    for (int x = left; x < right; ++x, from += 4, to += 4) {
      UINT b = from[0], g = from[1], r = from[2], a = from[3];
      if (alpha != 255) {
        b = DivideBy255(b * alpha), g = DivideBy255(g * alpha), r = DivideBy255(r * alpha);
        a = DivideBy255(a * alpha);
      }
      if (a == 0)
        continue;
      if (a == 255) {
        to[0] = static_cast<BYTE>(b), to[1] = static_cast<BYTE>(g), to[2] = static_cast<BYTE>(r);
        to[3] = 255;
        continue;
      }
      const UINT keep = 255 - a;
      to[0] = static_cast<BYTE>(b + DivideBy255(to[0] * keep));
      to[1] = static_cast<BYTE>(g + DivideBy255(to[1] * keep));
      to[2] = static_cast<BYTE>(r + DivideBy255(to[2] * keep));
      to[3] = static_cast<BYTE>(a + DivideBy255(to[3] * keep));
    }
  }
  return true;
}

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

bool SImgDecoderFactory_WIC_Create(SImgDecoderFactory** out) {
  *out = nullptr;
  return false;
}
bool SImgDecoderFactory_STB_Create(SImgDecoderFactory** out) {
  *out = nullptr;
  return false;
}
bool SImgDecoderFactory_PNG_Create(SImgDecoderFactory** out) {
  *out = nullptr;
  return false;
}
bool SImgDecoderFactory_GDIP_Create(SImgDecoderFactory** out) {
  *out = new SImgDecoderFactory_GDIP();
  return true;
}

bool SRenderFactory_Skia::Create(SRenderFactory_Skia** out) {
  auto* factory = new SRenderFactory_Skia();
  if (!factory->session_) {
    factory->Release();
    *out = nullptr;
    return false;
  }
  *out = factory;
  return true;
}

SFontSpec ParseFontSpec(const std::wstring& text, const SFontSpec& base) {
  SFontSpec spec = base;
  std::wstringstream parts(text);
  std::wstring part;
  while (std::getline(parts, part, L',')) {
    const size_t colon = part.find(L':');
    if (colon == std::wstring::npos)
      continue;
    const std::wstring key = part.substr(0, colon), value = part.substr(colon + 1);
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

SFontCache& SFontCache::Instance() {
  static SFontCache cache;
  return cache;
}

void SFontCache::Clear() {
  fonts_.clear();
  faces_.clear();
}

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
    if (!*candidate)
      continue;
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

Gdiplus::Font* SFontCache::Get(const SFontSpec& spec, int scale) {
  const int style = (spec.bold ? Gdiplus::FontStyleBold : 0) |
                    (spec.underline ? Gdiplus::FontStyleUnderline : 0) |
                    (spec.italic ? Gdiplus::FontStyleItalic : 0);
  const int pixels = static_cast<int>(spec.size * scale / 100.0f + 0.5f);
  auto key = std::make_tuple(spec.face, pixels < 1 ? 1 : pixels, style);
  auto found = fonts_.find(key);
  if (found != fonts_.end())
    return found->second.get();
  const std::wstring face = ResolveFace(spec.face);
  auto font = std::make_unique<Gdiplus::Font>(face.c_str(), static_cast<float>(std::get<1>(key)),
                                              style, Gdiplus::UnitPixel);
  if (font->GetLastStatus() != Gdiplus::Ok)
    font = std::make_unique<Gdiplus::Font>(Gdiplus::FontFamily::GenericSansSerif(),
                                           static_cast<float>(std::get<1>(key)), style,
                                           Gdiplus::UnitPixel);
  Gdiplus::Font* raw = font.get();
  fonts_[key] = std::move(font);
  return raw;
}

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
  Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
  format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsMeasureTrailingSpaces |
                        (multi_line ? 0 : Gdiplus::StringFormatFlagsNoWrap));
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
