// The bitmap forms viewers read and the engine refuses are decoded here, in the tool only: the
// engine keeps refusing them, and authors get a file it reads.
#include "picture_repair.h"

#include "graphics/image_bytes.h"
#include "platform/files.h"
#include "platform/png_write.h"
#include "platform/safe_write.h"

#include <cstring>

namespace zn {

namespace {

// One channel of a masked pixel, widened to 8 bits; a channel without mask bits is `missing`
// (0 for a colour, 255 for alpha).
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0; // mask >> shift
  std::uint8_t missing = 0;
  // shift becomes the position of the lowest set mask bit, and max the field's largest value; mask
  // 0x03E0 gives shift 5 and max 31. A zero mask leaves max at 0, so Of returns `missing`.
  Channel(std::uint32_t m, std::uint8_t absent) : mask(m), missing(absent) {
    if (!m) return;
    while (!((m >> shift) & 1))
      ++shift;
    max = m >> shift;
  }
  std::uint8_t Of(std::uint32_t v) const {
    if (!max) return missing;
    // Scales 0..max to 0..255, rounding to nearest: a 5-bit value 16 gives (16*255+15)/31 = 132.
    // The 64-bit product keeps a full 32-bit field times 255 from overflowing.
    return static_cast<std::uint8_t>(((std::uint64_t{(v & mask) >> shift}) * 255 + max / 2) / max);
  }
};

// Stores the reason and returns false, so callers can write `return Fail(...)`.
bool Fail(std::string *why, const std::string &text) {
  *why = text;
  return false;
}

// The rows of an RLE4 or RLE8 bitmap as palette indices, bottom row first.
bool ExpandRle(const std::uint8_t *p, const std::uint8_t *end, int bits, std::size_t w,
               std::size_t h, std::vector<std::uint8_t> *indices) {
  // Zero-filled, so pixels that the stream skips with moves, or never reaches, keep palette index
  // 0.
  indices->assign(w * h, 0);
  std::size_t x = 0, y = 0;
  // x still advances outside the picture, so run pixels past the end of a row are dropped rather
  // than wrapped onto the next row.
  auto put = [&](unsigned v) {
    if (x < w && y < h) (*indices)[y * w + x] = static_cast<std::uint8_t>(v);
    ++x;
  };
  // Each record is two bytes; a single trailing byte is ignored.
  while (p + 1 < end) {
    unsigned count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i)
        put(bits == 8 ? value : (i & 1) ? (value & 15) : (value >> 4));
      continue;
    }
    if (value == 0) { // end of line
      x = 0;
      ++y;
    } else if (value == 1) { // end of picture
      return true;
    } else if (value == 2) { // move
      if (end - p < 2) return false;
      x += p[0];
      y += p[1];
      p += 2;
    } else { // a run of literal indices, padded to 16 bits
      // value counts pixels, and 4-bit data packs two pixels to a byte, so 5 pixels need 3 bytes.
      std::size_t bytes = bits == 8 ? value : (value + 1) / 2;
      if (static_cast<std::size_t>(end - p) < bytes) return false;
      for (unsigned i = 0; i < value; ++i)
        put(bits == 8 ? p[i] : (i & 1) ? (p[i / 2] & 15) : (p[i / 2] >> 4));
      // Rounds up to an even byte count: 3 bytes advance p by 4.
      p += (bytes + 1) & ~static_cast<std::size_t>(1);
    }
  }
  return true; // a missing end marker: what was drawn stays
}

} // namespace

// Tries the engine's decoder first and decodes only the forms it refuses: RLE8, RLE4 and 16 or
// 32-bit masked bitmaps. Output rows are top-first, four bytes per pixel in B, G, R, A order.
bool DecodeBmpAsViewersDo(const std::uint8_t *data, std::size_t size, DecodedImage *out,
                          std::string *why) {
  // Offset 14 holds the info header size; sizes under 40 are the OS/2 core form.
  if (size < 54 || data[0] != 'B' || data[1] != 'M' || LoadU32(data + 14) < 40) {
    // OS/2 core bitmaps go through the engine's decoder like every form it reads.
    if (DecodeImage(1, data, size, out).ok()) return true;
    return Fail(why, "not a bitmap this tool reads");
  }
  std::int32_t height = LoadI32(data + 22);
  // Refused before negation, so the negated height stays in range and cannot overflow.
  if (height < -kMaxImageSide) return Fail(why, "a bitmap size this tool does not read");
  if (height < 0) {
    // Top-down: the same file with bottom-up rows is read, then turned over.
    std::vector<std::uint8_t> copy(data, data + size);
    // With a positive height the recursive call takes the bottom-up path, so it recurses only
    // once.
    StoreU32(copy.data() + 22, static_cast<std::uint32_t>(-static_cast<std::int64_t>(height)));
    if (LoadU32(data + 30) == 1 || LoadU32(data + 30) == 2)
      return Fail(why, "a top-down run-length bitmap is not a valid bitmap");
    if (!DecodeBmpAsViewersDo(copy.data(), copy.size(), out, why)) return false;
    std::size_t row = static_cast<std::size_t>(out->width) * 4;
    // Swaps row y with row height-1-y; for height 5 rows 0↔4 and 1↔3 are swapped, and the middle
    // row stays.
    for (int y = 0; y < out->height / 2; ++y)
      std::swap_ranges(out->pixels.begin() + static_cast<long>(y * row),
                       out->pixels.begin() + static_cast<long>((y + 1) * row),
                       out->pixels.end() - static_cast<long>((y + 1) * row));
    return true;
  }
  if (DecodeImage(1, data, size, out).ok()) return true;

  const std::uint32_t header = LoadU32(data + 14);
  const std::int32_t width = LoadI32(data + 18);
  const unsigned bits = LoadU16(data + 28);
  const std::uint32_t compression = LoadU32(data + 30);
  const std::uint32_t offset = LoadU32(data + 10);
  if (header < 40 || header == 64) return Fail(why, "an OS/2 form this tool does not read");
  // offset must lie inside the file, so the later reads at data + offset start within it.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide || offset > size)
    return Fail(why, "a bitmap size this tool does not read");
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  VectorSink sink(out);
  *out = DecodedImage{};

  // RLE8 must have 8 bits and RLE4 4 bits; any other pairing falls through to the masked check
  // below and is refused.
  if ((compression == 1 && bits == 8) || (compression == 2 && bits == 4)) {
    std::uint32_t colours = LoadU32(data + 46);
    // A colour count of 0 means the full 2^bits entries (16 for 4 bits), and larger counts are
    // capped at 256.
    std::size_t count = colours ? std::min<std::size_t>(colours, 256) : std::size_t{1} << bits;
    std::size_t at = 14 + header;
    // The palette follows the info header at 4 bytes an entry; dividing rather than multiplying
    // avoids overflow.
    if (at > size || (size - at) / 4 < count) return Fail(why, "palette outside the file");
    std::vector<std::uint8_t> indices;
    if (!ExpandRle(data + offset, data + size, static_cast<int>(bits), w, h, &indices))
      return Fail(why, "run-length data cut short");
    std::uint8_t *px = sink.Allocate(width, height);
    if (!px) return Fail(why, "out of memory");
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        // Index rows are stored bottom row first, so output row y reads index row h-1-y. Only
        // indices inside the palette copy a colour.
        std::size_t i = indices[(h - 1 - y) * w + x];
        std::uint8_t *d = px + (y * w + x) * 4;
        if (i < count) std::memcpy(d, data + at + i * 4, 3);
        d[3] = 255;
      }
    return true;
  }

  if ((bits != 16 && bits != 32) || (compression != 0 && compression != 3 && compression != 6))
    return Fail(why, "a bitmap form this tool does not read");
  std::uint32_t masks[4] = {0, 0, 0, 0};
  // Uncompressed forms use fixed layouts: 5-5-5 for 16 bits, and 8-8-8 with the top byte as alpha
  // for 32 bits.
  if (compression == 0) {
    if (bits == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000;
      masks[1] = 0xFF00;
      masks[2] = 0xFF;
      masks[3] = 0xFF000000u;
    }
  } else {
    // The masks start at 54, just after the 14-byte file header and the 40-byte info header. A
    // fourth (alpha) mask is read for compression 6 or for headers of 56 bytes or more.
    int n = (compression == 6 || header >= 56) ? 4 : 3;
    if (54 + 4 * static_cast<std::size_t>(n) > size) return Fail(why, "masks outside the file");
    for (int i = 0; i < n; ++i)
      masks[i] = LoadU32(data + 54 + 4 * i);
  }
  // 16-bit rows are padded to 4 bytes: width 3 gives 6 bytes, stored in 8.
  const std::size_t stride = bits == 16 ? (2 * w + 3) & ~static_cast<std::size_t>(3) : 4 * w;
  // Division keeps the stride times h product from overflowing.
  if ((size - offset) / stride < h) return Fail(why, "pixel data outside the file");
  const Channel r(masks[0], 0), g(masks[1], 0), b(masks[2], 0), a(masks[3], 255);
  std::uint8_t *px = sink.Allocate(width, height);
  if (!px) return Fail(why, "out of memory");
  bool any_alpha = false;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t *src = data + offset + (h - 1 - y) * stride;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t v = bits == 16 ? LoadU16(src + 2 * x) : LoadU32(src + 4 * x);
      std::uint8_t *d = px + (y * w + x) * 4;
      d[0] = b.Of(v);
      d[1] = g.Of(v);
      d[2] = r.Of(v);
      d[3] = a.Of(v);
      any_alpha = any_alpha || (a.max && (v & a.mask));
    }
  }
  // A picture whose alpha bits are all zero is made fully opaque, not fully transparent.
  if (!any_alpha) // an alpha channel that is 0 everywhere is unused
    for (std::size_t i = 3; i < out->pixels.size(); i += 4)
      out->pixels[i] = 255;
  return true;
}

// Writes an uncompressed bottom-up bitmap with a 40-byte header. It is 24-bit when every alpha is
// 255 and 32-bit otherwise, keeping the B, G, R(, A) byte order of the decoded pixels.
std::vector<std::uint8_t> EncodeBmp(const DecodedImage &image) {
  bool opaque = true;
  for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4)
    opaque = image.pixels[i] == 255;
  const std::size_t w = static_cast<std::size_t>(image.width);
  const std::size_t h = static_cast<std::size_t>(image.height);
  const std::size_t bytes_per_pixel = opaque ? 3 : 4;
  // Rows are padded to 4 bytes: width 5 at 3 bytes a pixel is 15 bytes, stored in 16.
  const std::size_t stride = (w * bytes_per_pixel + 3) & ~static_cast<std::size_t>(3);
  std::vector<std::uint8_t> out(54 + stride * h, 0);
  std::uint8_t *p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  StoreU32(p + 2, static_cast<std::uint32_t>(out.size()));
  StoreU32(p + 10, 54);
  StoreU32(p + 14, 40);
  StoreU32(p + 18, static_cast<std::uint32_t>(w));
  StoreU32(p + 22, static_cast<std::uint32_t>(h));
  p[26] = 1;
  p[28] = static_cast<std::uint8_t>(bytes_per_pixel * 8);
  StoreU32(p + 34, static_cast<std::uint32_t>(stride * h));
  StoreU32(p + 38, 2835);
  StoreU32(p + 42, 2835);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t *src = image.pixels.data() + y * w * 4;
    // The top image row goes to the last file row, because a positive height means bottom-up.
    std::uint8_t *dst = p + 54 + (h - 1 - y) * stride;
    for (std::size_t x = 0; x < w; ++x)
      std::memcpy(dst + x * bytes_per_pixel, src + x * 4, bytes_per_pixel);
  }
  return out;
}

// Decodes `bytes` according to `fix`, optionally keeps the original beside the file, then rewrites
// `path` in place. A PNG fix writes a PNG and a bitmap fix writes a plain bitmap.
bool RepairPicture(const std::string &path, const std::vector<std::uint8_t> &bytes, PictureFix fix,
                   bool backup, std::string *why) {
  DecodedImage image;
  if (fix == PictureFix::kRgbaPng) {
    // The gamma data is taken out before the engine's decoder reads the PNG.
    std::vector<std::uint8_t> plain = WithoutPngGamma(bytes.data(), bytes.size());
    DecodeResult r = DecodeImage(2, plain.data(), plain.size(), &image);
    if (!r.ok()) return Fail(why, DescribeDecodeResult(r));
  } else if (fix == PictureFix::kBitmap) {
    if (!DecodeBmpAsViewersDo(bytes.data(), bytes.size(), &image, why)) return false;
  } else {
    return Fail(why, "no repair for this picture");
  }
  if (backup) {
    std::string saved = path + ".orig";
    // The backup is written only if none exists yet, so repeated repairs keep the first original.
    if (!IsRegularFile(saved) && !ReplaceFileAtomically(saved, bytes.data(), bytes.size(), why))
      return false;
  }
  if (fix == PictureFix::kRgbaPng)
    return WritePngBgra(path, image.pixels.data(), image.width, image.height, image.width * 4, why);
  std::vector<std::uint8_t> bmp = EncodeBmp(image);
  return ReplaceFileAtomically(path, bmp.data(), bmp.size(), why);
}

} // namespace zn
