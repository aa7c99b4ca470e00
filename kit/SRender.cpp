#include "kit/SRender.h"

#include "kit/SPngDecoder.h"

#include <shlwapi.h>

#include <cwchar>
#include <sstream>
#include <vector>

namespace SOUI {

GdiplusSession::GdiplusSession() {
  Gdiplus::GdiplusStartupInput input;
  if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok)
    token_ = 0;
}

GdiplusSession::~GdiplusSession() {
  // Fonts cached with this session must go before it ends.
  SFontCache::Instance().Clear();
  if (token_)
    Gdiplus::GdiplusShutdown(token_);
}

namespace {

struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object)
      object->Release();
  }
};

}  // namespace

SImage SImgDecoderFactory_GDIP::Decode(const std::string& bytes) const {
  if (bytes.empty())
    return nullptr;
  // The kit's own plain PNGs are read directly (Wine's GDI+ decoder is
  // several times slower on the large window pictures); GDI+ still
  // premultiplies them below, and decodes every other picture itself.
  SDecodedPng plain;
  std::unique_ptr<Gdiplus::Bitmap> decoded;
  if (DecodeSimplePng(bytes, plain)) {
    decoded = std::make_unique<Gdiplus::Bitmap>(
        static_cast<INT>(plain.width), static_cast<INT>(plain.height),
        static_cast<INT>(plain.width * 4), PixelFormat32bppARGB, plain.bgra.data());
  } else {
    std::unique_ptr<IStream, ComRelease> stream(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
    if (!stream)
      return nullptr;
    decoded.reset(Gdiplus::Bitmap::FromStream(stream.get()));
  }
  if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  // A copy in premultiplied ARGB, independent of the stream and fast to
  // draw. LockBits converts in one pass, much faster than drawing the
  // decoded picture onto a new one.
  const UINT width = decoded->GetWidth(), height = decoded->GetHeight();
  if (width == 0 || height == 0)
    return nullptr;
  auto pixels = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(width) * height * 4);
  Gdiplus::BitmapData data = {};
  data.Width = width;
  data.Height = height;
  data.Stride = static_cast<INT>(width * 4);
  data.PixelFormat = PixelFormat32bppPARGB;
  data.Scan0 = pixels->data();
  Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  if (decoded->LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                        PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
    return nullptr;
  decoded->UnlockBits(&data);
  // The bitmap draws from `pixels`, which it keeps alive.
  auto* image =
      new Gdiplus::Bitmap(static_cast<INT>(width), static_cast<INT>(height),
                          static_cast<INT>(width * 4), PixelFormat32bppPARGB, pixels->data());
  SImage owner(image, [pixels](Gdiplus::Bitmap* bitmap) { delete bitmap; });
  if (image->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  return owner;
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
  if (!factory->session_.ok()) {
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
