#include "kit/SPngDecoder.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "kit/SPixelMath.h"

namespace SOUI {

namespace {

constexpr BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Bigger pictures go to GDI+; also keeps every size computation in range.
constexpr UINT kMaxSide = 16384;

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit. Bytes 0, 0, 1, 2 give 258.
UINT ReadBigEndian32(const BYTE* p) {
  return (static_cast<UINT>(p[0]) << 24) | (static_cast<UINT>(p[1]) << 16) |
         (static_cast<UINT>(p[2]) << 8) | p[3];
}

// Ancillary chunks that cannot change the pixels. Any other chunk (gamma,
// colour profile, transparency key, ...) sends the picture to GDI+, which
// knows what to do with it.
bool IsHarmlessChunk(const char type[4]) {
  static const char* const kHarmless[] = {"tEXt", "zTXt", "iTXt", "tIME", "pHYs", "bKGD"};
  for (const char* name : kHarmless)
    if (std::memcmp(type, name, 4) == 0)
      return true;
  return false;
}

// Picks the neighbour nearest to left + up - up_left. With 10, 20 and 12 the estimate is 18, the
// distances are 8, 2 and 6, and up (20) is returned. Ties go to left, then up; the encoder breaks
// them the same way, so changing the comparisons would corrupt pictures.
BYTE Paeth(BYTE left, BYTE up, BYTE up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
            to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left)
    return left;
  return to_up <= to_up_left ? up : up_left;
}

// Reverses the row filters in place. `rows` holds each row's filter byte
// followed by `row_bytes` bytes.
bool Unfilter(std::vector<BYTE>& rows, UINT height, size_t row_bytes, size_t pixel_bytes) {
  // Null during the first row, where the filters take the row above as zeros.
  const BYTE* previous = nullptr;
  for (UINT y = 0; y < height; ++y) {
    BYTE* row = rows.data() + y * (row_bytes + 1);
    const BYTE filter = row[0];
    BYTE* line = row + 1;
    switch (filter) {
      case 0:
        break;
      case 1:
        // The first pixel has no left neighbour and stays as stored. Going upwards matters: the
        // byte pixel_bytes back must already be restored when it is added.
        for (size_t i = pixel_bytes; i < row_bytes; ++i)
          line[i] = static_cast<BYTE>(line[i] + line[i - pixel_bytes]);
        break;
      case 2:
        if (previous)
          for (size_t i = 0; i < row_bytes; ++i)
            line[i] = static_cast<BYTE>(line[i] + previous[i]);
        break;
      case 3:
        for (size_t i = 0; i < row_bytes; ++i) {
          const int left = i >= pixel_bytes ? line[i - pixel_bytes] : 0;
          const int up = previous ? previous[i] : 0;
          // The sum is made in int, so it can exceed 255 before it is halved: 200 and 100 give
          // 150. Only the final addition wraps to a byte.
          line[i] = static_cast<BYTE>(line[i] + ((left + up) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < row_bytes; ++i) {
          const BYTE left = i >= pixel_bytes ? line[i - pixel_bytes] : 0;
          const BYTE up = previous ? previous[i] : 0;
          const BYTE up_left = previous && i >= pixel_bytes ? previous[i - pixel_bytes] : 0;
          line[i] = static_cast<BYTE>(line[i] + Paeth(left, up, up_left));
        }
        break;
      default:
        return false;
    }
    // This row is fully restored by now, which is what the next row's filter needs to refer to.
    previous = line;
  }
  return true;
}

// Inflates the zlib stream into exactly `expected` bytes; a short, long or
// damaged stream fails.
bool InflateExactly(const std::vector<BYTE>& compressed, std::vector<BYTE>& out, size_t expected) {
  // With both sides limited to kMaxSide and eight bytes per pixel at most, expected stays below
  // 2^32 and fits zlib's 32-bit counters.
  out.resize(expected);
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK)
    return false;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(expected);
  // All input and the whole output buffer are given at once, so one call must reach the stream's
  // end. A stream with too much data runs out of room and does not; one with too little is caught
  // by total_out.
  const int result = inflate(&stream, Z_FINISH);
  const bool complete = result == Z_STREAM_END && stream.total_out == expected;
  inflateEnd(&stream);
  return complete;
}

// What IHDR says about the picture, as far as this reader needs it.
struct SPngHeader {
  UINT width = 0;
  UINT height = 0;
  UINT depth = 0;
  UINT channels = 0;
};

// IHDR's 13 bytes; false for anything but a non-interlaced 8- or 16-bit RGB
// or RGBA picture of at most kMaxSide on each side.
bool ReadHeader(const BYTE* body, SPngHeader& header) {
  header.width = ReadBigEndian32(body);
  header.height = ReadBigEndian32(body + 4);
  header.depth = body[8];
  const BYTE color_type = body[9];
  // Compression 0, filter method 0, no interlacing.
  if (body[10] != 0 || body[11] != 0 || body[12] != 0)
    return false;
  if (header.depth != 8 && header.depth != 16)
    return false;
  if (color_type == 2)
    header.channels = 3;
  else if (color_type == 6)
    header.channels = 4;
  else
    return false;
  return header.width != 0 && header.height != 0 && header.width <= kMaxSide &&
         header.height <= kMaxSide;
}

// Walks the chunks after the signature up to IEND, each checked against its
// CRC: the header first, the IDAT bodies joined into `compressed`, harmless
// ancillary chunks skipped; anything else fails.
bool ReadChunks(const BYTE* data, size_t size, SPngHeader& header, std::vector<BYTE>& compressed) {
  bool have_header = false, have_end = false;
  size_t at = sizeof(kSignature);
  while (!have_end) {
    if (size - at < 12)
      return false;
    const UINT length = ReadBigEndian32(data + at);
    if (length > size - at - 12)
      return false;
    const BYTE* type_and_body = data + at + 4;
    const BYTE* body = type_and_body + 4;
    const UINT stored_crc = ReadBigEndian32(body + length);
    if (crc32(0, type_and_body, length + 4) != stored_crc)
      return false;
    char type[4];
    std::memcpy(type, type_and_body, 4);
    at += 12 + static_cast<size_t>(length);
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (have_header || length != 13 || !ReadHeader(body, header))
        return false;
      have_header = true;
    } else if (!have_header) {
      return false;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), body, body + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      have_end = true;
    } else if (!IsHarmlessChunk(type)) {
      return false;
    }
  }
  return have_header && !compressed.empty();
}

void PutPixel(BYTE* target, UINT r, UINT g, UINT b, UINT a, bool premultiply) {
  if (premultiply && a != 255)
    r = DivideBy255(r * a), g = DivideBy255(g * a), b = DivideBy255(b * a);
  target[0] = static_cast<BYTE>(b);
  target[1] = static_cast<BYTE>(g);
  target[2] = static_cast<BYTE>(r);
  target[3] = static_cast<BYTE>(a);
}

// 8-bit RGBA rows, the kit's own pictures. Converted in place: each pixel
// moves down by its row's filter bytes, behind everything still to be read.
// Fresh memory is costly (a window-sized picture is 1.5 MB of page faults),
// so the inflated rows become the picture.
void ConvertRgba8InPlace(std::vector<BYTE>& rows,
                         const SPngHeader& header,
                         size_t row_bytes,
                         bool premultiply) {
  BYTE* target = rows.data();
  for (UINT y = 0; y < header.height; ++y) {
    const BYTE* source = rows.data() + y * (row_bytes + 1) + 1;
    for (UINT x = 0; x < header.width; ++x, source += 4, target += 4)
      PutPixel(target, source[0], source[1], source[2], source[3], premultiply);
  }
  rows.resize(static_cast<size_t>(header.width) * header.height * 4);
}

// Any other kind, into fresh memory.
void ConvertRows(const std::vector<BYTE>& rows,
                 const SPngHeader& header,
                 size_t row_bytes,
                 size_t pixel_bytes,
                 bool premultiply,
                 std::vector<BYTE>& bgra) {
  bgra.resize(static_cast<size_t>(header.width) * header.height * 4);
  // Sixteen-bit samples keep their high byte, as GDI+ does.
  const size_t sample_bytes = header.depth / 8;
  BYTE* target = bgra.data();
  for (UINT y = 0; y < header.height; ++y) {
    const BYTE* source = rows.data() + y * (row_bytes + 1) + 1;
    for (UINT x = 0; x < header.width; ++x, source += pixel_bytes, target += 4)
      PutPixel(target, source[0], source[sample_bytes], source[2 * sample_bytes],
               header.channels == 4 ? source[3 * sample_bytes] : 0xFF, premultiply);
  }
}

}  // namespace

bool DecodeSimplePng(const std::string& bytes, SDecodedPng& out, SPngAlpha alpha) {
  const BYTE* data = reinterpret_cast<const BYTE*>(bytes.data());
  const size_t size = bytes.size();
  if (size < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0)
    return false;
  SPngHeader header;
  std::vector<BYTE> compressed;
  if (!ReadChunks(data, size, header, compressed))
    return false;
  const size_t pixel_bytes = header.channels * header.depth / 8;
  const size_t row_bytes = pixel_bytes * header.width;
  std::vector<BYTE> rows;
  if (!InflateExactly(compressed, rows, (row_bytes + 1) * header.height))
    return false;
  if (!Unfilter(rows, header.height, row_bytes, pixel_bytes))
    return false;
  out.width = header.width;
  out.height = header.height;
  const bool premultiply = alpha == SPngAlpha::kPremultiplied;
  if (header.channels == 4 && header.depth == 8) {
    ConvertRgba8InPlace(rows, header, row_bytes, premultiply);
    out.bgra = std::move(rows);
  } else {
    ConvertRows(rows, header, row_bytes, pixel_bytes, premultiply, out.bgra);
  }
  return true;
}

}  // namespace SOUI
