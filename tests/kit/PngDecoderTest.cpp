// The kit's own PNG reader against GDI+: every picture the program carries
// and a table of PNG kinds, compared pixel by pixel with what GDI+ decodes.
// GDI+ runs for the whole program (the kit environment of KitTest.cpp).
#include <gtest/gtest.h>
#include <zlib.h>

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ResourceBytes.h"
#include "kit/SPngDecoder.h"
#include "kit/SRender.h"

namespace zmbr {
namespace {

// Deleter that lets a unique_ptr own a COM reference. A COM object must be given back through
// Release, because others may still hold references to it and delete would bypass its count.
struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object)
      object->Release();
  }
};

// The pixels of `image` in `format` (straight or premultiplied ARGB).
std::vector<BYTE> PixelsOf(Gdiplus::Bitmap& image, Gdiplus::PixelFormat format) {
  const UINT width = image.GetWidth(), height = image.GetHeight();
  std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
  // ImageLockModeUserInputBuf makes GDI+ write into the buffer described here instead of
  // allocating its own, so the size, stride and Scan0 must be filled in before LockBits. The
  // stride is exactly four bytes per pixel without padding, which lets FirstDifference turn a byte
  // index into a pixel index.
  Gdiplus::BitmapData data = {};
  data.Width = width;
  data.Height = height;
  data.Stride = static_cast<INT>(width * 4);
  data.PixelFormat = format;
  data.Scan0 = pixels.data();
  Gdiplus::Rect all(0, 0, static_cast<INT>(width), static_cast<INT>(height));
  // LockBits also converts to the requested format, whatever the bitmap's own format is. EXPECT is
  // used because a gtest ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(image.LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf,
                           format, &data),
            Gdiplus::Ok);
  image.UnlockBits(&data);
  return pixels;
}

// What GDI+ alone makes of `bytes`; null when it cannot decode them.
std::unique_ptr<Gdiplus::Bitmap> DecodeWithGdiplus(const std::string& bytes) {
  std::unique_ptr<IStream, ComRelease> stream(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  std::unique_ptr<Gdiplus::Bitmap> image(Gdiplus::Bitmap::FromStream(stream.get()));
  // FromStream can hand back an object whose status reports a failure, so a non-null pointer alone
  // does not prove that the picture was decoded.
  if (!image || image->GetLastStatus() != Gdiplus::Ok)
    return nullptr;
  return image;
}

// Index of the first differing pixel, or -1.
long FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // Buffers of different sizes count as differing at pixel 0, so the caller sees a failure and the
  // loop below never reads past the shorter one.
  if (a.size() != b.size())
    return 0;
  // Compares bytes but reports pixels: a first difference at byte 10 gives 10 / 4 = pixel 2.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return static_cast<long>(i / 4);
  return -1;
}

// Checks that the direct reading and the decoder factory give exactly what
// GDI+ gives, straight and premultiplied.
void ExpectSameAsGdiplus(const std::string& bytes, bool direct_expected, const std::string& what) {
  SCOPED_TRACE(what);
  SOUI::SDecodedPng direct;
  // Whether the direct reader accepts the bytes is part of the expectation. Without this check a
  // picture it wrongly refused could still pass below on the factory's result alone.
  ASSERT_EQ(SOUI::DecodeSimplePng(bytes, direct), direct_expected);
  std::unique_ptr<Gdiplus::Bitmap> reference = DecodeWithGdiplus(bytes);
  const SOUI::SImage decoded = SOUI::SImgDecoderFactory_GDIP().Decode(bytes);
  // Both sides must agree on failure too: if neither decodes the bytes the case passes and ends
  // here, since there are no pixels to compare.
  ASSERT_EQ(decoded != nullptr, reference != nullptr);
  if (!reference)
    return;
  ASSERT_EQ(decoded->GetWidth(), reference->GetWidth());
  ASSERT_EQ(decoded->GetHeight(), reference->GetHeight());
  EXPECT_EQ(FirstDifference(PixelsOf(*decoded->GetBitmap(), PixelFormat32bppPARGB),
                            PixelsOf(*reference, PixelFormat32bppPARGB)),
            -1);
  // The direct reader's pixels are straight, not premultiplied, so they are compared with the
  // 32bppARGB form, which lies in memory as B, G, R, A.
  if (direct_expected) {
    EXPECT_EQ(direct.width, reference->GetWidth());
    EXPECT_EQ(FirstDifference(direct.bgra, PixelsOf(*reference, PixelFormat32bppARGB)), -1);
  }
}

// Called once per resource, with the address of the caller's vector passed through the LONG_PTR.
// Resources identified by an integer are skipped, because their name is then not a pointer to a
// string. Returning TRUE continues the enumeration.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  if (!IS_INTRESOURCE(name))
    reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(name);
  return TRUE;
}

TEST(PngDecoderTest, EveryPictureOfTheProgramDecodesAsGdiplusDoes) {
  std::vector<std::wstring> names;
  EnumResourceNamesW(nullptr, L"IMG", CollectName, reinterpret_cast<LONG_PTR>(&names));
  // Guards against an enumeration that finds nothing, with which the loop below would pass without
  // checking a picture.
  ASSERT_GE(names.size(), 10u);
  for (const std::wstring& name : names) {
    const std::string bytes(zmbr::ReadResourceBytes(nullptr, name.c_str(), L"IMG"));
    ASSERT_FALSE(bytes.empty());
    ExpectSameAsGdiplus(bytes, true, std::string(name.begin(), name.end()));
  }
}

// A PNG writer for the table below: rows cycle through the five filters.
void AppendChunk(std::string& png, const char* type, const std::string& body) {
  // PNG stores its integers with the most significant byte first, so the shifts run from 24 down
  // to 0.
  auto put32 = [&png](UINT value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      png.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  put32(static_cast<UINT>(body.size()));
  // The checksum covers the type and the body but not the length, which is why these two are
  // joined before crc32 runs.
  const std::string typed = std::string(type, 4) + body;
  png += typed;
  put32(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
}

struct PngKind {
  const char* what;
  int color_type;  // 0 grey, 2 RGB, 6 RGBA
  int depth;
  int interlace;
  const char* extra_chunk;  // before IDAT, or null
  bool direct;              // read without GDI+
};

std::string MakePng(const PngKind& kind, UINT width, UINT height) {
  const int channels = kind.color_type == 6 ? 4 : kind.color_type == 2 ? 3 : 1;
  // 16-bit RGBA gives 4 * 16 / 8 = 8 bytes per pixel, so a row of 37 pixels takes 296 bytes.
  const size_t pixel_bytes = channels * kind.depth / 8, row_bytes = pixel_bytes * width;
  std::vector<BYTE> raw(row_bytes * height);
  for (size_t i = 0; i < raw.size(); ++i)  // varied samples, alpha included
    raw[i] = static_cast<BYTE>((i * 73 + (i / row_bytes) * 151 + (i >> 3)) & 0xFF);
  std::string filtered;
  for (UINT y = 0; y < height; ++y) {
    const int filter = static_cast<int>(y % 5);
    filtered.push_back(static_cast<char>(filter));
    const BYTE* line = raw.data() + y * row_bytes;
    const BYTE* up = y ? line - row_bytes : nullptr;
    for (size_t i = 0; i < row_bytes; ++i) {
      // The neighbours to the left, above, and above left. "Left" is the same channel one whole
      // pixel back, not the previous byte. Neighbours outside the picture count as 0, and all are
      // taken from the unfiltered samples, which a decoder has restored by then.
      const int a = i >= pixel_bytes ? line[i - pixel_bytes] : 0, b = up ? up[i] : 0,
                c = up && i >= pixel_bytes ? up[i - pixel_bytes] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Picks the neighbour nearest to a + b - c; ties go to a, then b, and a decoder must break
      // them the same way. With a = 10, b = 20, c = 5 the estimate is 25, the distances are 15, 5
      // and 20, and b is chosen.
      const int paeth = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      const int predictor[5] = {0, a, b, (a + b) / 2, paeth};
      // The difference wraps modulo 256: sample 5 with predictor 10 is stored as 251, and the
      // decoder's byte addition brings back 5.
      filtered.push_back(static_cast<char>(line[i] - predictor[filter]));
    }
  }
  // compressBound gives the worst-case size, so compress has room for any input. packed_size goes
  // in as the capacity and comes out as the length really used.
  std::vector<Bytef> packed(compressBound(static_cast<uLong>(filtered.size())));
  uLongf packed_size = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(filtered.data()),
           static_cast<uLong>(filtered.size()));
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (UINT value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      header.push_back(static_cast<char>((value >> shift) & 0xFF));
  header += {static_cast<char>(kind.depth), static_cast<char>(kind.color_type), 0, 0,
             static_cast<char>(kind.interlace)};
  AppendChunk(png, "IHDR", header);
  if (kind.extra_chunk)
    AppendChunk(png, kind.extra_chunk, std::string(4, '\0') + std::string("\x00\x00\xb1\x8f", 4));
  // Two IDAT chunks: the stream may be split anywhere.
  const std::string stream(reinterpret_cast<const char*>(packed.data()), packed_size);
  AppendChunk(png, "IDAT", stream.substr(0, stream.size() / 2));
  AppendChunk(png, "IDAT", stream.substr(stream.size() / 2));
  AppendChunk(png, "IEND", "");
  return png;
}

TEST(PngDecoderTest, PngKindsDecodeAsGdiplusDoes) {
  const PngKind kinds[] = {
      {"8-bit RGBA", 6, 8, 0, nullptr, true},   {"8-bit RGB", 2, 8, 0, nullptr, true},
      {"16-bit RGBA", 6, 16, 0, nullptr, true}, {"16-bit RGB", 2, 16, 0, nullptr, true},
      {"text chunk", 6, 8, 0, "tEXt", true},    {"grey", 0, 8, 0, nullptr, false},
      {"interlaced", 6, 8, 1, nullptr, false},  {"gamma chunk", 6, 8, 0, "gAMA", false},
  };
  for (const PngKind& kind : kinds)
    ExpectSameAsGdiplus(MakePng(kind, 37, 23), kind.direct, kind.what);
}

TEST(PngDecoderTest, DamagedPngsAreLeftToGdiplus) {
  const std::string good = MakePng({"8-bit RGBA", 6, 8, 0, nullptr, true}, 37, 23);
  std::string bad_crc = good;
  // The signature and IHDR take 33 bytes and the IDAT length and type 8 more, so the data starts
  // at 41 and this changes its fifth byte. The length stays right, leaving only the content wrong.
  bad_crc[45] ^= 0x55;  // inside the first IDAT: its checksum no longer matches
  std::string short_stream = good;
  // Removes offsets 60 to 89, while the length field of the first IDAT keeps its old value.
  short_stream.erase(60, 30);  // a piece of the image data is missing
  const std::pair<const char*, std::string> damaged[] = {
      {"bad checksum", bad_crc},
      {"cut short", short_stream},
      {"only the header", good.substr(0, 33)},
      {"not a PNG", "GIF89a, not at all a PNG"},
  };
  for (const auto& [what, bytes] : damaged)
    ExpectSameAsGdiplus(bytes, false, what);
}

}  // namespace
}  // namespace zmbr
