// Windows bitmaps: 1, 4 and 8 bits with a palette, 24 bits, 32 bits with alpha; bottom-up rows.
#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"

#include <cstring>

namespace zn {

namespace {
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderEnd = 54; // palette starts right after a 40-byte header
} // namespace

DecodeResult DecodeBmp(const std::uint8_t *data, std::size_t size, ImageSink &sink) {
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return {kErrBmpMagic, nullptr};
  if (size < kInfoHeaderEnd) return {kErrBmpMagic, nullptr};
  std::uint32_t offset = LoadU32(data + 10);
  if (offset < 11) return {kErrBmpOffset, nullptr};
  std::int32_t width = LoadI32(data + 18);
  std::int32_t height = LoadI32(data + 22);
  unsigned bits = LoadU16(data + 28);
  std::uint32_t compression = LoadU32(data + 30);
  std::uint32_t colours = LoadU32(data + 46);
  if (height < 0) return {kErrBmpTopDown, nullptr};
  if (width > kMaxImageSide || height > kMaxImageSide) return {kErrImageSize, nullptr};
  if (width <= 0 || height == 0) return {kErrImageSize, nullptr};

  std::size_t w = static_cast<std::size_t>(width);
  std::size_t h = static_cast<std::size_t>(height);
  std::size_t stride;
  switch (bits) {
  case 1:
    stride = ((w + 31) >> 5) * 4;
    break;
  case 4:
    stride = ((w + 7) >> 3) * 4;
    break;
  case 8:
    stride = (w + 3) & ~static_cast<std::size_t>(3);
    break;
  case 24:
    stride = (3 * w + 3) & ~static_cast<std::size_t>(3);
    break;
  case 32:
    stride = 4 * w;
    break;
  default:
    return {kErrBmpCompressed, nullptr}; // 16 bits and odd counts are not decoded
  }
  if ((bits == 4 || bits == 8) && compression != 0) return {kErrBmpCompressed, nullptr};

  std::uint32_t palette[256];
  for (std::uint32_t &p : palette)
    p = 0xFF000000u;
  if (bits <= 8) {
    std::size_t count = colours != 0 ? colours : (std::size_t{1} << bits);
    if (count > 256) count = 256; // indices cannot reach further
    if (kInfoHeaderEnd + count * 4 > size) return {kErrBmpOffset, nullptr};
    for (std::size_t i = 0; i < count; ++i)
      palette[i] = LoadU32(data + kInfoHeaderEnd + i * 4) | 0xFF000000u;
  }
  if (offset > size || (size - offset) / stride < h) return {kErrBmpOffset, nullptr};

  std::uint8_t *out = sink.Allocate(width, height);
  if (!out) return {kDecodeSinkRefused, nullptr};
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t *src = data + offset + (h - 1 - y) * stride;
    std::uint8_t *dst = out + y * w * 4;
    switch (bits) {
    case 1:
      for (std::size_t x = 0; x < w; ++x) {
        std::uint32_t v = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        std::memcpy(dst + x * 4, &v, 4);
      }
      break;
    case 4:
      for (std::size_t x = 0; x < w; ++x) {
        unsigned b = src[x >> 1];
        std::uint32_t v = palette[(x & 1) ? (b & 15) : (b >> 4)];
        std::memcpy(dst + x * 4, &v, 4);
      }
      break;
    case 8:
      for (std::size_t x = 0; x < w; ++x)
        std::memcpy(dst + x * 4, &palette[src[x]], 4);
      break;
    case 24:
      for (std::size_t x = 0; x < w; ++x) {
        dst[x * 4 + 0] = src[x * 3 + 0];
        dst[x * 4 + 1] = src[x * 3 + 1];
        dst[x * 4 + 2] = src[x * 3 + 2];
        dst[x * 4 + 3] = 255;
      }
      break;
    case 32:
      std::memcpy(dst, src, w * 4);
      break;
    }
  }
  sink.use_alpha = bits == 32;
  return {};
}

} // namespace zn
