// Windows bitmaps: 1, 4 and 8 bits with a palette, 24 bits, 32 bits with alpha (or with
// channel masks of any width); bottom-up rows. Information headers of 40 bytes and the larger ones
// that followed it (52, 56, 64, 108, 124 bytes), and the 12-byte OS/2 core header.
#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"

#include <cstring>
#include <string>

namespace zn {

namespace {
// The file header is 14 bytes; the information header's own size field starts right after it, at
// offset 14, and picks which layout the rest of the header follows.
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12; // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kOs2HeaderSize = 64; // OS/2 2.x: its compression 3 means Huffman
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kAlphaBitfields = 6;

// Position of the byte a mask selects within a 32-bit pixel, or -1 when it is not one whole
// byte.
int MaskByte(std::uint32_t mask) {
  // Only the four byte-aligned masks match, so 0x00FF0000 gives 2, while 0x00FFFF00 or 0x0000F800
  // give -1.
  for (int i = 0; i < 4; ++i)
    if (mask == 0xFFu << (8 * i)) return i;
  return -1;
}

// True for one run of set bits (0 included: no channel).
bool Contiguous(std::uint32_t mask) {
  if (!mask) return true;
  // Trailing zeros are shifted away first, so the run starts at bit 0.
  while (!(mask & 1))
    mask >>= 1;
  // A run of ones plus one carries into a single higher bit, so the AND is 0: 0x0F0 becomes 0xF,
  // and 0xF & 0x10 is 0. A gap keeps a bit: 0x5 & 0x6 is 4, so false.
  return (mask & (mask + 1)) == 0;
}

// True when the 32-bit pixels at `rows` (h rows of w pixels, any order) all have the bits of
// `mask` 0.
bool MaskIsZeroEverywhere(const std::uint8_t *rows, std::size_t w, std::size_t h,
                          std::uint32_t mask) {
  // The pixels are scanned as one block of w*h words, which relies on 32-bit rows having no
  // padding (stride 4*w).
  const std::size_t n = w * h;
  for (std::size_t i = 0; i < n; ++i)
    if (LoadU32(rows + 4 * i) & mask) return false;
  return true;
}

// One channel of a masked pixel widened to 8 bits as viewers do: the value times 255 over the
// largest value, rounded. A 0 mask gives `missing`.
class MaskChannel {
public:
  // shift_ counts the mask's trailing zeros and max_ is the mask moved down to bit 0. For example,
  // 0x7C00 gives shift 10 and max 31. A lookup table is built only when every value fits its 256
  // entries.
  MaskChannel(std::uint32_t mask, std::uint8_t missing) : mask_(mask), missing_(missing) {
    if (!mask) return;
    while (!((mask >> shift_) & 1))
      ++shift_;
    max_ = mask >> shift_;
    if (max_ < 256)
      for (std::uint32_t v = 0; v <= max_; ++v)
        table_[v] = Scale(v);
  }
  std::uint8_t Of(std::uint32_t pixel) const {
    // max_ is 0 only for a 0 mask, because a nonzero mask shifted down always keeps its lowest
    // bit.
    if (!max_) return missing_;
    const std::uint32_t v = (pixel & mask_) >> shift_;
    // Wider channels are scaled per pixel.
    return max_ < 256 ? table_[v] : Scale(v);
  }

private:
  std::uint8_t Scale(std::uint32_t v) const {
    // The 64-bit product keeps a full 32-bit mask from overflowing. With max 31, the value 16
    // gives (4080 + 15) / 31 = 132 and 31 gives 255.
    return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max_ / 2) / max_);
  }
  std::uint32_t mask_;
  std::uint8_t missing_;
  int shift_ = 0;
  std::uint32_t max_ = 0;
  std::uint8_t table_[256] = {};
};
} // namespace

// Clears `info`, then checks the header, sizes, masks, palette and pixel bounds in that order.
// Returns 0 with `info` filled in, or the first error code found.
int ParseBmpHeader(const std::uint8_t *data, std::size_t size, BmpInfo *info) {
  *info = BmpInfo{};
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return kErrBmpMagic;
  // Four more bytes are needed to read the header size at offset 14.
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
    // This code is what makes ClassifyBmpRefusal report the short-header form.
    if (header < kInfoHeaderSize) return kErrBmpCompressed;
    width = LoadI32(data + 18);
    height = LoadI32(data + 22);
    info->bits = LoadU16(data + 28);
    info->compression = LoadU32(data + 30);
    colours = LoadU32(data + 46);
  }
  if (height < 0) return kErrBmpTopDown;
  // Core-header sizes are unsigned 16-bit values, so only the 32-bit fields can be negative.
  if (width > kMaxImageSide || height > kMaxImageSide) return kErrImageSize;
  if (width <= 0 || height == 0) return kErrImageSize;
  info->width = static_cast<int>(width);
  info->height = static_cast<int>(height);
  info->pixel_offset = offset;

  const std::size_t w = static_cast<std::size_t>(width);
  const unsigned bits = info->bits;
  // Rows are padded to 4 bytes. Width 33 at 1 bit gives 8 bytes, width 9 at 4 bits gives 8, and
  // width 5 at 24 bits gives 15 rounded up to 16.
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
  // In a 64-byte OS/2 header a nonzero compression code means something else. That keeps it off
  // the mask path, so it ends up refused as compressed.
  bool os2_compression = header == kOs2HeaderSize && compression != 0;
  if (bits == 32 && (compression == kBitfields || compression == kAlphaBitfields) &&
      !os2_compression) {
    // The masks follow a 40-byte header, and are part of every larger header.
    std::size_t at = kFileHeaderSize + kInfoHeaderSize;
    // The three colour masks sit at bytes 40 to 51 of the header and an alpha mask at 52 to 55. A
    // 56-byte or larger header always holds the alpha mask, and so does a 40-byte one with
    // compression 6.
    bool has_alpha_mask = compression == kAlphaBitfields || header >= 56;
    if (at + (has_alpha_mask ? 16 : 12) > size) return kErrBmpOffset;
    std::uint32_t masks[4] = {LoadU32(data + at), LoadU32(data + at + 4), LoadU32(data + at + 8),
                              has_alpha_mask ? LoadU32(data + at + 12) : 0};
    std::uint32_t used = 0;
    info->byte_masks = true;
    for (int c = 0; c < 4; ++c) {
      // Masks that have gaps or share bits are refused with the compressed code;
      // ClassifyBmpRefusal then names them as bad colour masks.
      if (!Contiguous(masks[c]) || (masks[c] & used)) return kErrBmpCompressed;
      used |= masks[c];
      info->masks[c] = masks[c];
      // An absent channel gets -1. Any present mask that is not one whole byte clears byte_masks,
      // which sends decoding through MaskChannel.
      info->channel_byte[c] = masks[c] ? MaskByte(masks[c]) : -1;
      if (masks[c] && info->channel_byte[c] < 0) info->byte_masks = false;
    }
    info->masked = true;
  } else if (compression != 0) {
    // Run-length, Huffman, embedded JPEG or PNG data: never drawn as raw rows.
    return kErrBmpCompressed;
  }

  if (bits <= 8) {
    for (std::uint32_t &p : info->palette)
      p = 0xFF000000u; // indices past the table draw opaque black
    // A colour count of 0 means the full 2^bits entries.
    std::size_t count = colours != 0 ? colours : (std::size_t{1} << bits);
    if (count > 256) count = 256; // indices cannot reach further
    // The palette is read right after the information header, not from the pixel offset. Core
    // headers store 3-byte entries and the others 4-byte ones.
    std::size_t at = kFileHeaderSize + header;
    // Comparing by division keeps a large count from overflowing the byte product.
    if (at > size || (size - at) / entry_size < count) return kErrBmpOffset;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t *e = data + at + i * entry_size;
      // Entries are stored blue, green, red. Packed little-endian with an opaque alpha, they give
      // the B,G,R,A bytes the decoder writes.
      info->palette[i] =
          static_cast<std::uint32_t>(e[0] | (e[1] << 8) | (e[2] << 16)) | 0xFF000000u;
    }
  }
  // Every row of `stride` bytes must fit after the pixel offset. The stride is never 0 here,
  // because the width is at least 1.
  if (offset > size || (size - offset) / info->stride < static_cast<std::size_t>(height))
    return kErrBmpOffset;
  if (bits == 32) {
    // A fourth byte that is 0 everywhere is unused (the common X8R8G8B8 form), not alpha.
    const std::uint32_t alpha = info->masks[3];
    // When masks[3] is 0, the fourth byte is always treated as unused.
    info->alpha_unused =
        alpha == 0 ||
        MaskIsZeroEverywhere(data + offset, w, static_cast<std::size_t>(height), alpha);
  }
  return 0;
}

// Names what kind of bitmap was refused. It only runs further when ParseBmpHeader failed with the
// compressed code; that failure happens after the size checks, so the fields read below lie inside
// the data.
BmpRefusal ClassifyBmpRefusal(const std::uint8_t *data, std::size_t size) {
  BmpRefusal r;
  BmpInfo info;
  if (ParseBmpHeader(data, size, &info) != kErrBmpCompressed) return r;
  r.header_size = LoadU32(data + kFileHeaderSize);
  if (r.header_size == kCoreHeaderSize) {
    r.form = BmpForm::kOs2CoreBits;
    r.bits = LoadU16(data + 24);
    return r;
  }
  if (r.header_size < kInfoHeaderSize) {
    r.form = BmpForm::kShortHeader;
    return r;
  }
  r.bits = LoadU16(data + 28);
  r.compression = LoadU32(data + 30);
  const std::uint32_t c = r.compression;
  const bool os2 = r.header_size == kOs2HeaderSize && c != 0;
  if (os2) {
    // In OS/2 2.x, code 3 is Huffman, 4 is 24-bit run-length and 1 or 2 are run-length; any other
    // code is reported by its number.
    r.form = c == 3   ? BmpForm::kHuffman
             : c == 4 ? BmpForm::kOs2RunLength24
             : c <= 2 ? BmpForm::kRunLength
                      : BmpForm::kOs2Compressed;
  } else if (c == 1 || c == 2) {
    r.form = BmpForm::kRunLength;
  } else if (c == 4) {
    r.form = BmpForm::kJpeg;
  } else if (c == 5) {
    r.form = BmpForm::kPng;
  } else if (r.bits == 16 && (c == 0 || c == kBitfields || c == kAlphaBitfields)) {
    r.form = BmpForm::kBits16;
  } else if (r.bits == 32 && (c == kBitfields || c == kAlphaBitfields)) {
    r.form = BmpForm::kMasks;
  } else if (c != 0) {
    r.form = BmpForm::kOtherCompression;
  } else {
    // What is left is uncompressed data with an unsupported bit count.
    r.form = BmpForm::kBitCount;
  }
  return r;
}

// Builds the phrase for a refusal, with the bit count, header size or compression code inserted.
// kNone falls through to the generic phrase.
std::string BmpRefusalWords(const BmpRefusal &r) {
  const std::string bits = std::to_string(r.bits);
  switch (r.form) {
  case BmpForm::kShortHeader:
    return "短縮された情報ヘッダ（" + std::to_string(r.header_size) + "バイト）のビットマップ";
  case BmpForm::kOs2CoreBits:
    return bits + "ビットのOS/2ビットマップ";
  case BmpForm::kRunLength:
    return "ランレングス圧縮（RLE" + bits + "）のビットマップ";
  case BmpForm::kHuffman:
    return "ハフマン圧縮のOS/2ビットマップ";
  case BmpForm::kOs2RunLength24:
    return "ランレングス圧縮（RLE24）のOS/2ビットマップ";
  case BmpForm::kOs2Compressed:
    return "圧縮形式" + std::to_string(r.compression) + "のOS/2ビットマップ";
  case BmpForm::kJpeg:
    return "JPEG画像を収めたビットマップ";
  case BmpForm::kPng:
    return "PNG画像を収めたビットマップ";
  case BmpForm::kBits16:
    return "16ビットのビットマップ";
  case BmpForm::kMasks:
    return "カラーマスクが不正な32ビットのビットマップ";
  case BmpForm::kOtherCompression:
    return "圧縮形式" + std::to_string(r.compression) + "のビットマップ";
  case BmpForm::kBitCount:
    return bits + "ビットのビットマップ";
  case BmpForm::kNone:
    break;
  }
  return "この形式のビットマップ";
}

// Parses the header, has the sink allocate w*h 4-byte pixels, then converts each row to B,G,R,A.
// Any parse error or a refused allocation returns before a pixel is written.
DecodeResult DecodeBmp(const std::uint8_t *data, std::size_t size, ImageSink &sink) {
  BmpInfo info;
  int code = ParseBmpHeader(data, size, &info);
  if (code != 0) return {code, nullptr};

  std::uint8_t *out = sink.Allocate(info.width, info.height);
  if (!out) return {kDecodeSinkRefused, nullptr};
  const std::size_t w = static_cast<std::size_t>(info.width);
  const std::size_t h = static_cast<std::size_t>(info.height);
  const std::uint32_t *palette = info.palette;
  const MaskChannel channels[4] = {MaskChannel(info.masks[0], 0), MaskChannel(info.masks[1], 0),
                                   MaskChannel(info.masks[2], 0), MaskChannel(info.masks[3], 255)};
  for (std::size_t y = 0; y < h; ++y) {
    // Rows are stored bottom-up, so output row y comes from file row h-1-y.
    const std::uint8_t *src = data + info.pixel_offset + (h - 1 - y) * info.stride;
    std::uint8_t *dst = out + y * w * 4;
    switch (info.bits) {
    case 1:
      for (std::size_t x = 0; x < w; ++x) {
        // The most significant bit is the leftmost pixel: x = 10 reads byte 1, bit 5.
        std::uint32_t v = palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
        std::memcpy(dst + x * 4, &v, 4);
      }
      break;
    case 4:
      for (std::size_t x = 0; x < w; ++x) {
        unsigned b = src[x >> 1];
        // The high nibble is the even pixel.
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
      // The masks are kept in R,G,B,A order, so channels 2, 1, 0 and 3 fill the B, G, R and A
      // bytes.
      if (info.masked && !info.byte_masks) {
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint32_t v = LoadU32(src + x * 4);
          dst[x * 4 + 0] = channels[2].Of(v);
          dst[x * 4 + 1] = channels[1].Of(v);
          dst[x * 4 + 2] = channels[0].Of(v);
          dst[x * 4 + 3] = info.alpha_unused ? 255 : channels[3].Of(v);
        }
      } else if (info.masked) {
        // Whole-byte masks copy bytes directly. A missing colour channel gives 0 and a missing or
        // unused alpha gives 255.
        const int r = info.channel_byte[0], g = info.channel_byte[1], b = info.channel_byte[2];
        const int a = info.alpha_unused ? -1 : info.channel_byte[3];
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint8_t *s = src + x * 4;
          dst[x * 4 + 0] = b < 0 ? 0 : s[b];
          dst[x * 4 + 1] = g < 0 ? 0 : s[g];
          dst[x * 4 + 2] = r < 0 ? 0 : s[r];
          dst[x * 4 + 3] = a < 0 ? 255 : s[a];
        }
      } else {
        // Unmasked 32-bit pixels are already B,G,R,A and are copied whole.
        std::memcpy(dst, src, w * 4);
        if (info.alpha_unused)
          for (std::size_t x = 0; x < w; ++x)
            dst[x * 4 + 3] = 255;
      }
      break;
    }
  }
  // The sink uses alpha only for 32-bit images whose alpha bits are set in at least one pixel.
  sink.use_alpha = info.bits == 32 && !info.alpha_unused;
  return {};
}

} // namespace zn
