// Picture checks from headers: the bitmap's are exact (ParseBmpHeader is the decoder's own
// check); PNG and JPEG files are walked chunk by chunk or marker by marker, and decoded with the
// engine's decoder only when the walk finds something it can't settle (a bad checksum, a cut
// file), so a clean game is checked at the speed of reading its files.
#include "graphics/image_check.h"

#include "graphics/image_bytes.h"
#include "graphics/image_decode.h"
#include "graphics/image_zcg.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <zlib.h>

namespace zn {

namespace {

std::uint32_t LoadBe32(const std::uint8_t *p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

PictureFinding Refused(int code, std::string reason, PictureFix fix = PictureFix::kNone) {
  return {PictureVerdict::kRefused, code, std::move(reason), fix};
}

// What the engine's decoder says; used where the headers leave the outcome open.
PictureFinding ByDecoding(int type, const std::uint8_t *data, std::size_t size) {
  DecodedImage image;
  DecodeResult r = DecodeImage(type, data, size, &image);
  if (r.ok()) return {};
  return Refused(r.code, DescribeDecodeResult(r));
}

// Words for a refused bitmap, and whether `zncg check --fix` can rewrite it: the forms its
// repair reads (zncg's DecodeBmpAsViewersDo) are fixable, no other.
std::string BmpRefusalText(const std::uint8_t *data, std::size_t size, int code, PictureFix *fix) {
  *fix = PictureFix::kNone;
  if (code == kErrBmpTopDown) {
    // The repair reads the rows of a top-down bitmap as the bottom-up one it turns into; a
    // top-down run-length bitmap is not a valid bitmap at all.
    const std::uint32_t compression = LoadU32(data + 30);
    if (compression == 1 || compression == 2)
      return "top-down run-length bitmap (not a valid bitmap)";
    std::vector<std::uint8_t> copy(data, data + size);
    const std::int64_t height = LoadI32(data + 22);
    StoreU32(copy.data() + 22, static_cast<std::uint32_t>(-height));
    BmpInfo info;
    const int turned = ParseBmpHeader(copy.data(), copy.size(), &info);
    PictureFix turned_fix = PictureFix::kNone;
    std::string why = "top-down bitmap (rows stored top row first)";
    if (turned != 0) {
      why += ", " + BmpRefusalText(copy.data(), copy.size(), turned, &turned_fix);
      if (turned_fix == PictureFix::kNone) return why;
    }
    *fix = PictureFix::kBitmap;
    return why;
  }
  if (code != kErrBmpCompressed) return DescribeDecodeResult({code, nullptr});
  const BmpRefusal r = ClassifyBmpRefusal(data, size);
  const std::string bits = std::to_string(r.bits);
  switch (r.form) {
  case BmpForm::kOs2CoreBits:
    return "OS/2 bitmap of " + bits + " bits";
  case BmpForm::kShortHeader:
    return "bitmap with an abbreviated " + std::to_string(r.header_size) + "-byte header";
  case BmpForm::kRunLength:
    if (r.header_size != 64 &&
        ((r.compression == 1 && r.bits == 8) || (r.compression == 2 && r.bits == 4)))
      *fix = PictureFix::kBitmap;
    return std::string(r.header_size == 64 ? "run-length compressed OS/2 bitmap (RLE"
                                           : "run-length compressed bitmap (RLE") +
           bits + ")";
  case BmpForm::kHuffman:
    return "Huffman-compressed OS/2 bitmap";
  case BmpForm::kOs2RunLength24:
    return "run-length compressed OS/2 bitmap (RLE24)";
  case BmpForm::kOs2Compressed:
    return "OS/2 bitmap compressed with method " + std::to_string(r.compression);
  case BmpForm::kJpeg:
    return "bitmap holding a JPEG picture";
  case BmpForm::kPng:
    return "bitmap holding a PNG picture";
  case BmpForm::kBits16:
    *fix = PictureFix::kBitmap;
    return "16-bit bitmap";
  case BmpForm::kMasks:
    *fix = PictureFix::kBitmap;
    return "32-bit bitmap with channel masks that are not runs of bits or that overlap";
  case BmpForm::kOtherCompression:
    return "bitmap compressed with method " + std::to_string(r.compression);
  case BmpForm::kBitCount:
    return "bitmap of " + bits + " bits per pixel";
  case BmpForm::kNone:
    break;
  }
  return DescribeDecodeResult({code, nullptr});
}

PictureFinding CheckBmp(const std::uint8_t *data, std::size_t size) {
  BmpInfo info;
  int code = ParseBmpHeader(data, size, &info);
  if (code != 0) {
    PictureFix fix;
    std::string why = BmpRefusalText(data, size, code, &fix);
    return Refused(code, why, fix);
  }
  if (info.bits == 32 && info.alpha_unused && !(info.masked && info.masks[3] == 0))
    return {PictureVerdict::kDiffers, 0,
            "32-bit bitmap whose alpha bytes are all 0: drawn opaque (alpha unused), which "
            "some programs show fully transparent",
            PictureFix::kBitmap};
  return {};
}

constexpr std::uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// What is wrong with the fields of a PNG header (`ihdr`: its 13 bytes), or "": the colour type
// and bit depth must be one of the pairs the format defines, the methods 0 (interlace 0 or 1).
// The library refuses any other header, so the picture is refused whatever else it holds.
std::string BadPngHeader(const std::uint8_t *ihdr) {
  const int depth = ihdr[8], colour = ihdr[9];
  auto one_of = [depth](std::initializer_list<int> depths) {
    for (int d : depths)
      if (d == depth) return true;
    return false;
  };
  bool pair_ok;
  switch (colour) {
  case 0:
    pair_ok = one_of({1, 2, 4, 8, 16});
    break;
  case 3:
    pair_ok = one_of({1, 2, 4, 8});
    break;
  case 2:
  case 4:
  case 6:
    pair_ok = one_of({8, 16});
    break;
  default:
    return "colour type " + std::to_string(colour);
  }
  if (!pair_ok)
    return "bit depth " + std::to_string(depth) + " with colour type " + std::to_string(colour);
  if (ihdr[10] != 0) return "compression method " + std::to_string(ihdr[10]);
  if (ihdr[11] != 0) return "filter method " + std::to_string(ihdr[11]);
  if (ihdr[12] > 1) return "interlace method " + std::to_string(ihdr[12]);
  return {};
}

PictureFinding CheckPng(const std::uint8_t *data, std::size_t size) {
  if (size < 8 + 25 || std::memcmp(data, kPngSignature, 8) != 0 ||
      std::memcmp(data + 12, "IHDR", 4) != 0 || LoadBe32(data + 8) != 13)
    return Refused(kErrPng, "not a PNG file (no PNG signature and header)");
  std::uint32_t width = LoadBe32(data + 16), height = LoadBe32(data + 20);
  if (width > kMaxImageSide || height > kMaxImageSide || width == 0 || height == 0)
    return Refused(kErrImageSize, "PNG of " + std::to_string(width) + " x " +
                                      std::to_string(height) + " pixels (at most 8192 a side)");
  const int colour = data[25];
  if (std::string bad = BadPngHeader(data + 16); !bad.empty())
    return Refused(kErrPng, "PNG with an invalid header: " + bad);
  bool doubtful = false, idat = false, transparent = false, gamma = false;
  double file_gamma = 0;
  std::size_t at = 8;
  for (;;) {
    if (size - at < 12) {
      doubtful = true; // cut short, or no IEND: only decoding tells whether the rows are whole
      break;
    }
    std::uint32_t length = LoadBe32(data + at);
    const std::uint8_t *type = data + at + 4;
    if (length > size - at - 12) {
      doubtful = true;
      break;
    }
    const std::uint8_t *body = type + 4;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, type, length + 4));
    if (crc != LoadBe32(body + length)) {
      doubtful = true;
      break;
    }
    if (std::memcmp(type, "IDAT", 4) == 0) idat = true;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "tRNS", 4) == 0 && !idat) {
      if (colour == 3) {
        for (std::uint32_t i = 0; i < length; ++i)
          transparent = transparent || body[i] != 255;
      } else {
        transparent = colour == 0 || colour == 2;
      }
    }
    if (std::memcmp(type, "gAMA", 4) == 0 && length == 4 && !idat && !gamma) {
      gamma = true;
      file_gamma = LoadBe32(body) / 100000.0;
    }
    at += 12 + static_cast<std::size_t>(length);
  }
  if (doubtful || !idat) {
    PictureFinding f = ByDecoding(2, data, size);
    if (f.verdict != PictureVerdict::kFine) return f;
  }
  // The correction for a 2.2 screen changes colours unless the file's gamma undoes it (the
  // library skips corrections within 5 % of none).
  bool gamma_changes = gamma && file_gamma > 0 && std::fabs(file_gamma * 2.2 - 1.0) >= 0.05;
  std::string why;
  if (transparent) why = "transparency from a tRNS chunk: drawn opaque, transparent pixels grey";
  if (gamma_changes) {
    if (!why.empty()) why += "; ";
    why += "gamma chunk (" + std::to_string(file_gamma).substr(0, 7) +
           "): colours corrected for a 2.2 screen, unlike most viewers";
  }
  if (why.empty()) return {};
  return {PictureVerdict::kDiffers, 0, why, PictureFix::kRgbaPng};
}

PictureFinding CheckJpeg(const std::uint8_t *data, std::size_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
    return Refused(kErrJpeg, "not a JPEG file (no start-of-image marker)");
  std::size_t at = 2;
  bool frame = false;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return ByDecoding(3, data, size);
    std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at; // fill byte
      continue;
    }
    std::size_t length = static_cast<std::size_t>(data[at + 2] << 8 | data[at + 3]);
    if (length < 2 || at + 2 + length > size) return ByDecoding(3, data, size);
    const std::uint8_t *body = data + at + 4;
    bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && length >= 8) {
      frame = true;
      unsigned precision = body[0];
      unsigned height = static_cast<unsigned>(body[1] << 8 | body[2]);
      unsigned width = static_cast<unsigned>(body[3] << 8 | body[4]);
      unsigned components = body[5];
      if (precision != 8)
        return Refused(kErrJpeg, "JPEG with " + std::to_string(precision) + "-bit samples");
      if (components == 4) return Refused(kErrJpeg, "CMYK JPEG");
      if (width > kMaxImageSide || height > kMaxImageSide)
        return Refused(kErrImageSize, "JPEG of " + std::to_string(width) + " x " +
                                          std::to_string(height) + " pixels (at most 8192 a side)");
      if (height == 0 || (components != 1 && components != 3)) return ByDecoding(3, data, size);
    }
    if (marker == 0xDA) {
      if (!frame) break;
      // The entropy-coded data never holds FF D9 (an FF there is followed by 00 or a restart
      // marker), so the first FF D9 after a scan is the end of the picture.
      const std::uint8_t *p = data + at + 2 + length;
      const std::uint8_t *end = data + size;
      while (p < end) {
        p = static_cast<const std::uint8_t *>(
            std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)));
        if (!p || p + 1 >= end) break;
        if (p[1] == 0xD9) return {};
        ++p;
      }
      break;
    }
    at += 2 + length;
  }
  return ByDecoding(3, data, size);
}

} // namespace

PictureFinding CheckPicture(int type, const std::uint8_t *data, std::size_t size, bool decode) {
  PictureFinding f;
  switch (type) {
  case 1:
    f = CheckBmp(data, size);
    break;
  case 2:
    f = CheckPng(data, size);
    break;
  case 3:
    f = CheckJpeg(data, size);
    break;
  case 4:
    return ByDecoding(4, data, size); // our own decoder, as fast as any walk of its blocks
  case 7:
    return Refused(kErrPhotoshop, "Photoshop file");
  case 8: {
    ZcgHeader h;
    int rc = ParseZcgHeader(data, size, &h);
    if (rc == kErrImageSize) return Refused(rc, ".zcg larger than 8192 pixels a side");
    if (rc != 0) return Refused(kDecodeMessage, "damaged .zcg (File Check Error.)");
    if (!decode || h.method == kZcgPlugin) return {}; // the plug-in is the engine's to load
    return ByDecoding(8, data, size);
  }
  default:
    return {PictureVerdict::kNotPicture, 0, "", PictureFix::kNone};
  }
  if (decode && f.verdict != PictureVerdict::kRefused) {
    PictureFinding d = ByDecoding(type, data, size);
    if (d.verdict == PictureVerdict::kRefused) return d;
  }
  return f;
}

std::vector<std::uint8_t> WithoutPngGamma(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> out(data, data + size);
  if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0) return out;
  out.assign(data, data + 8);
  std::size_t at = 8;
  while (size - at >= 12) {
    std::size_t length = LoadBe32(data + at);
    if (length > size - at - 12) break;
    std::size_t chunk = 12 + length;
    if (std::memcmp(data + at + 4, "gAMA", 4) != 0)
      out.insert(out.end(), data + at, data + at + chunk);
    at += chunk;
  }
  out.insert(out.end(), data + at, data + size); // whatever follows, as it was
  return out;
}

} // namespace zn
