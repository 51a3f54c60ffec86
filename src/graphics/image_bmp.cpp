// Windows bitmaps: 1, 4 and 8 bits with a palette, 24 bits, 32 bits with alpha (or with byte
// channel masks); bottom-up rows. Information headers of 40 bytes and the larger ones that
// followed it (52, 56, 64, 108, 124 bytes), and the 12-byte OS/2 core header.
#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"

#include <cstring>

namespace zn {

namespace {
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12; // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64; // OS/2 2.x: its compression 3 means Huffman
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kAlphaBitfields = 6;

// Position of the byte a mask selects within a 32-bit pixel, or -1 when it is not one whole
// byte.
int MaskByte(std::uint32_t mask) {
  for (int i = 0; i < 4; ++i)
    if (mask == 0xFFu << (8 * i)) return i;
  return -1;
}

// True when the 32-bit pixels at `rows` (h rows of w pixels, any order) all have byte `at` 0.
bool ByteIsZeroEverywhere(const std::uint8_t *rows, std::size_t w, std::size_t h, int at) {
  const std::size_t n = w * h * 4;
  for (std::size_t i = static_cast<std::size_t>(at); i < n; i += 4)
    if (rows[i] != 0) return false;
  return true;
}
} // namespace

int ParseBmpHeader(const std::uint8_t *data, std::size_t size, BmpInfo *info) {
  *info = BmpInfo{};
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return kErrBmpMagic;
  if (size < kFileHeaderSize + 4) return kErrBmpMagic;
  std::uint32_t offset = LoadU32(data + 10);
  std::uint32_t header = LoadU32(data + kFileHeaderSize);
  info->header_size = header;
  std::int64_t width, height;
  std::uint32_t colours = 0;
  std::size_t entry_size = 4;
  if (header == kCoreHeaderSize) {
    if (size < kFileHeaderSize + kCoreHeaderSize) return kErrBmpMagic;
    if (offset < 11) return kErrBmpOffset;
    width = LoadU16(data + 18);
    height = LoadU16(data + 20);
    info->bits = LoadU16(data + 24);
    entry_size = 3;
  } else {
    // Every other header starts with the 40-byte layout; a shorter one (an abbreviated OS/2
    // 2.x header) would have us read its fields from the palette.
    if (size < kFileHeaderSize + kInfoHeaderSize) return kErrBmpMagic;
    if (offset < 11) return kErrBmpOffset;
    if (header < kInfoHeaderSize) return kErrBmpCompressed;
    width = LoadI32(data + 18);
    height = LoadI32(data + 22);
    info->bits = LoadU16(data + 28);
    info->compression = LoadU32(data + 30);
    colours = LoadU32(data + 46);
  }
  if (height < 0) return kErrBmpTopDown;
  if (width > kMaxImageSide || height > kMaxImageSide) return kErrImageSize;
  if (width <= 0 || height == 0) return kErrImageSize;
  info->width = static_cast<int>(width);
  info->height = static_cast<int>(height);
  info->pixel_offset = offset;

  const std::size_t w = static_cast<std::size_t>(width);
  const unsigned bits = info->bits;
  switch (bits) {
  case 1:
    info->stride = ((w + 31) >> 5) * 4;
    break;
  case 4:
    info->stride = ((w + 7) >> 3) * 4;
    break;
  case 8:
    info->stride = (w + 3) & ~static_cast<std::size_t>(3);
    break;
  case 24:
    info->stride = (3 * w + 3) & ~static_cast<std::size_t>(3);
    break;
  case 32:
    info->stride = 4 * w;
    break;
  default:
    return kErrBmpCompressed; // 16 bits and odd counts are not decoded
  }

  const std::uint32_t compression = info->compression;
  bool os2_compression = header == kOs2HeaderSize && compression != 0;
  if (bits == 32 && (compression == kBitfields || compression == kAlphaBitfields) &&
      !os2_compression) {
    // The masks follow a 40-byte header, and are part of every larger header.
    std::size_t at = kFileHeaderSize + kInfoHeaderSize;
    bool has_alpha_mask = compression == kAlphaBitfields || header >= 56;
    if (at + (has_alpha_mask ? 16 : 12) > size) return kErrBmpOffset;
    std::uint32_t masks[4] = {LoadU32(data + at), LoadU32(data + at + 4), LoadU32(data + at + 8),
                              has_alpha_mask ? LoadU32(data + at + 12) : 0};
    bool used[4] = {false, false, false, false};
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && masks[3] == 0) {
        info->channel_byte[3] = -1;
        break;
      }
      int b = MaskByte(masks[c]);
      if (b < 0 || used[b]) return kErrBmpCompressed;
      used[b] = true;
      info->channel_byte[c] = b;
    }
    info->masked = true;
  } else if (compression != 0) {
    // Run-length, Huffman, embedded JPEG or PNG data: never drawn as raw rows.
    return kErrBmpCompressed;
  }

  if (bits <= 8) {
    for (std::uint32_t &p : info->palette)
      p = 0xFF000000u; // indices past the table draw opaque black
    std::size_t count = colours != 0 ? colours : (std::size_t{1} << bits);
    if (count > 256) count = 256; // indices cannot reach further
    std::size_t at = kFileHeaderSize + header;
    if (at > size || (size - at) / entry_size < count) return kErrBmpOffset;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t *e = data + at + i * entry_size;
      info->palette[i] =
          static_cast<std::uint32_t>(e[0] | (e[1] << 8) | (e[2] << 16)) | 0xFF000000u;
    }
  }
  if (offset > size || (size - offset) / info->stride < static_cast<std::size_t>(height))
    return kErrBmpOffset;
  if (bits == 32) {
    // A fourth byte that is 0 everywhere is unused (the common X8R8G8B8 form), not alpha.
    int alpha_at = info->masked ? info->channel_byte[3] : 3;
    info->alpha_unused =
        alpha_at < 0 ||
        ByteIsZeroEverywhere(data + offset, w, static_cast<std::size_t>(height), alpha_at);
  }
  return 0;
}

DecodeResult DecodeBmp(const std::uint8_t *data, std::size_t size, ImageSink &sink) {
  BmpInfo info;
  int code = ParseBmpHeader(data, size, &info);
  if (code != 0) return {code, nullptr};

  std::uint8_t *out = sink.Allocate(info.width, info.height);
  if (!out) return {kDecodeSinkRefused, nullptr};
  const std::size_t w = static_cast<std::size_t>(info.width);
  const std::size_t h = static_cast<std::size_t>(info.height);
  const std::uint32_t *palette = info.palette;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t *src = data + info.pixel_offset + (h - 1 - y) * info.stride;
    std::uint8_t *dst = out + y * w * 4;
    switch (info.bits) {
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
      if (info.masked) {
        const int r = info.channel_byte[0], g = info.channel_byte[1], b = info.channel_byte[2];
        const int a = info.alpha_unused ? -1 : info.channel_byte[3];
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint8_t *s = src + x * 4;
          dst[x * 4 + 0] = s[b];
          dst[x * 4 + 1] = s[g];
          dst[x * 4 + 2] = s[r];
          dst[x * 4 + 3] = a < 0 ? 255 : s[a];
        }
      } else {
        std::memcpy(dst, src, w * 4);
        if (info.alpha_unused)
          for (std::size_t x = 0; x < w; ++x)
            dst[x * 4 + 3] = 255;
      }
      break;
    }
  }
  sink.use_alpha = info.bits == 32 && !info.alpha_unused;
  return {};
}

} // namespace zn
