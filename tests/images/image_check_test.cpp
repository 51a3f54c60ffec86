// The asset check: each kind of picture the engine refuses or draws other than viewers is
// named with its code, and every verdict agrees with what the engine's decoder does.
#include "graphics/image_check.h"
#include "graphics/image_decode.h"
#include "graphics/image_zcg.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace zn {
namespace {

using fixtures::Bytes;

// PNG stores chunk lengths and CRCs big-endian.
void PutBe32(std::uint8_t *p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Byte `at` of the PNG chunk `type` changed to `value`, with its CRC made right again (or left
// wrong with `fix_crc` false).
Bytes PatchPngChunk(Bytes png, const char *type, std::size_t at, std::uint8_t value,
                    bool fix_crc = true) {
  // Chunks start after the 8-byte signature; each is 4 length bytes, 4 type bytes, length data
  // bytes and a 4-byte CRC, hence the step of 12 + length.
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    std::uint32_t length = static_cast<std::uint32_t>(png[pos] << 24 | png[pos + 1] << 16 |
                                                      png[pos + 2] << 8 | png[pos + 3]);
    // at counts from the chunk's data; the CRC covers type and data (length + 4 bytes from pos +
    // 4) and sits straight after the data.
    if (std::memcmp(png.data() + pos + 4, type, 4) == 0) {
      png[pos + 8 + at] = value;
      if (fix_crc)
        PutBe32(png.data() + pos + 8 + length,
                static_cast<std::uint32_t>(crc32(0, png.data() + pos + 4, length + 4)));
      return png;
    }
    pos += 12 + length;
  }
  // The test is marked failed but goes on with the unchanged file.
  ADD_FAILURE() << "no " << type << " chunk";
  return png;
}

// Every sample is 77, so a decoded value other than 77 shows that a gamma correction was applied.
fixtures::PngLayout Rgb(int w, int h) {
  fixtures::PngLayout s;
  s.width = w;
  s.height = h;
  s.colour_type = PNG_COLOR_TYPE_RGB;
  s.samples.assign(static_cast<std::size_t>(w) * h * 3, 77);
  return s;
}

// A 4x2 picture using two palette entries; trns gives each entry's alpha, so {0, 255} makes entry
// 0 transparent while {255, 255} leaves every pixel opaque.
Bytes PalettePng(std::vector<png_byte> trns) {
  fixtures::PngLayout s;
  s.width = 4;
  s.height = 2;
  s.colour_type = PNG_COLOR_TYPE_PALETTE;
  s.palette = {{10, 20, 30}, {40, 50, 60}};
  s.trns = std::move(trns);
  s.samples = {0, 1, 0, 1, 1, 0, 1, 0};
  return fixtures::WritePng(s);
}

Bytes GammaPng(double gamma) {
  fixtures::PngLayout s = Rgb(4, 4);
  s.gamma = gamma;
  return fixtures::WritePng(s);
}

// A 16x8 picture with every sample 120, grey with one component or colour with three.
Bytes Jpeg(int components) {
  std::vector<std::uint8_t> samples(16 * 8 * static_cast<std::size_t>(components), 120);
  return fixtures::WriteJpeg(samples.data(), 16, 8, components);
}

// The JPEG with byte `at` of its frame header (precision, height, width, ...) set to `value`.
Bytes PatchSof(Bytes jpeg, std::size_t at, std::uint8_t value) {
  // Finds the first FF C0 or FF C1 marker; its data starts 4 bytes on, after the marker and the
  // 2-byte segment length, so at 0 is the precision and at 1 the high byte of the height.
  for (std::size_t i = 2; i + 4 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1)) {
      jpeg[i + 4 + at] = value;
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// Width is always 4 and height is the number of rows; bitmaps of 8 bits or fewer get a full
// palette of 2^bits entries, all one colour.
Bytes Bmp(int bits, std::uint32_t header, std::uint32_t compression,
          std::vector<std::uint32_t> masks, std::vector<Bytes> rows) {
  fixtures::BmpLayout s;
  s.width = 4;
  s.height = static_cast<int>(rows.size());
  s.bits = bits;
  s.header_size = header;
  s.compression = compression;
  s.masks = std::move(masks);
  if (bits <= 8) s.palette.assign(std::size_t{1} << bits, 0x00406080);
  s.rows_top_down = std::move(rows);
  return fixtures::WriteBmp(s);
}

// The same bitmap stored top-down (its height negated).
Bytes TopDown(Bytes bmp) {
  // The height is the little-endian 32-bit field at byte 22, after the 14-byte file header and the
  // 4-byte header size and width; negating 1 gives 0xFFFFFFFF, read as -1. Only these four bytes
  // change, the rows stay as written.
  const std::uint32_t h = static_cast<std::uint32_t>(bmp[22] | bmp[23] << 8 | bmp[24] << 16 |
                                                     static_cast<std::uint32_t>(bmp[25]) << 24);
  const std::uint32_t negated = 0u - h;
  for (int i = 0; i < 4; ++i)
    bmp[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(negated >> (8 * i));
  return bmp;
}

TEST(PictureCheck, EachKindIsNamedAndAgreesWithTheDecoder) {
  using V = PictureVerdict;
  using F = PictureFix;
  Bytes fine_png = fixtures::WritePng(Rgb(4, 4));
  Bytes wide_png = PatchPngChunk(fine_png, "IHDR", 2, 0x23); // 0x2304 = 8964 wide
  Bytes bad_idat = PatchPngChunk(fine_png, "IDAT", 0, 0x00, false);
  Bytes gamma_png = GammaPng(1.0);
  Bytes bad_gamma_crc = PatchPngChunk(gamma_png, "gAMA", 0, 0x7F, false);
  Bytes jpeg = Jpeg(3);
  Bytes top_down = Bmp(24, 40, 0, {}, {Bytes(12, 1)});
  // Sets the one-row bitmap's height to 0xFFFFFFFF, the same -1 that TopDown writes.
  top_down[22] = 0xFF, top_down[23] = 0xFF, top_down[24] = 0xFF, top_down[25] = 0xFF;
  Bytes zcg;
  std::string error;
  Bytes zcg_px(4 * 4 * 4, 9);
  ASSERT_EQ(EncodeZcg(zcg_px.data(), 4, 4, kZcgZlib, -1, nullptr, &zcg, &error), 0) << error;
  // Dropping the last three bytes of a valid .zcg gives the cut-short case.
  Bytes zcg_cut(zcg.begin(), zcg.end() - 3);
  Bytes gif =
      fixtures::WriteGif(2, 1, {0, 0, 0, 255, 255, 255}, {{0, 0, 2, 1, false, {}, -1, {0, 1}}});
  Bytes gif_bad = gif;
  gif_bad[gif_bad.size() - 1] = '?'; // an unknown block where the trailer belongs

  // reason is matched as a substring of the finding's reason; an empty string is found in any
  // reason, so those cases check nothing there.
  struct Case {
    const char *what;
    int type;
    Bytes file;
    V verdict;
    int code;
    F fix;
    const char *reason; // part of the reason
  };
  // The type number picks the format: 1 bitmaps, 2 PNG, 3 JPEG, 4 GIF, 7 Photoshop, 8 .zcg, and 5
  // is expected to be no picture at all. The IHDR patches hit the standard layout: byte 8 bit
  // depth, 9 colour type, 12 interlace method.
  const Case cases[] = {
      {"plain RGB PNG", 2, fine_png, V::kFine, 0, F::kNone, ""},
      {"palette with tRNS", 2, PalettePng({0, 255}), V::kDiffers, 0, F::kRgbaPng, "tRNS"},
      {"palette with an opaque tRNS", 2, PalettePng({255, 255}), V::kFine, 0, F::kNone, ""},
      {"gamma 1.0", 2, gamma_png, V::kDiffers, 0, F::kRgbaPng, "gamma chunk"},
      {"gamma 1/2.2", 2, GammaPng(0.45455), V::kFine, 0, F::kNone, ""},
      {"gamma chunk with a bad CRC", 2, bad_gamma_crc, V::kFine, 0, F::kNone, ""},
      {"PNG 8964 wide", 2, wide_png, V::kRefused, kErrImageSize, F::kNone, "8964"},
      {"PNG cut short", 2, Bytes(fine_png.begin(), fine_png.begin() + 40), V::kRefused, kErrPng,
       F::kNone, ""},
      {"PNG data with a bad CRC", 2, bad_idat, V::kRefused, kErrPng, F::kNone, ""},
      {"not a PNG", 2, jpeg, V::kRefused, kErrPng, F::kNone, "not a PNG"},
      // A header the library refuses: refused without decoding, whatever the gamma chunk says.
      {"PNG colour type 1", 2, PatchPngChunk(gamma_png, "IHDR", 9, 1), V::kRefused, kErrPng,
       F::kNone, "colour type 1"},
      {"PNG colour type 9", 2, PatchPngChunk(gamma_png, "IHDR", 9, 9), V::kRefused, kErrPng,
       F::kNone, "colour type 9"},
      {"PNG bit depth 0", 2, PatchPngChunk(gamma_png, "IHDR", 8, 0), V::kRefused, kErrPng, F::kNone,
       "bit depth 0"},
      {"PNG bit depth 3", 2, PatchPngChunk(gamma_png, "IHDR", 8, 3), V::kRefused, kErrPng, F::kNone,
       "bit depth 3"},
      {"PNG RGB of 4 bits", 2, PatchPngChunk(gamma_png, "IHDR", 8, 4), V::kRefused, kErrPng,
       F::kNone, "bit depth 4 with colour type 2"},
      {"PNG interlace 2", 2, PatchPngChunk(gamma_png, "IHDR", 12, 2), V::kRefused, kErrPng,
       F::kNone, "interlace"},
      {"colour JPEG", 3, jpeg, V::kFine, 0, F::kNone, ""},
      {"grey JPEG", 3, Jpeg(1), V::kFine, 0, F::kNone, ""},
      {"12-bit JPEG", 3, PatchSof(jpeg, 0, 12), V::kRefused, kErrJpeg, F::kNone, "12-bit"},
      {"JPEG 8964 high", 3, PatchSof(jpeg, 1, 0x23), V::kRefused, kErrImageSize, F::kNone, ""},
      {"JPEG cut short", 3, Bytes(jpeg.begin(), jpeg.end() - 40), V::kRefused, kErrJpeg, F::kNone,
       ""},
      {"V5 8-bit bitmap", 1, Bmp(8, 124, 0, {}, {Bytes(4, 1)}), V::kFine, 0, F::kNone, ""},
      {"OS/2 core bitmap", 1, Bmp(8, 12, 0, {}, {Bytes(4, 1)}), V::kFine, 0, F::kNone, ""},
      {"32 bits, mixed alpha", 1,
       Bmp(32, 40, 0, {}, {Bytes{1, 2, 3, 0, 1, 2, 3, 9, 0, 0, 0, 0, 0, 0, 0, 0}}), V::kFine, 0,
       F::kNone, ""},
      {"32 bits, alpha all 0", 1, Bmp(32, 40, 0, {}, {Bytes(16, 0)}), V::kDiffers, 0, F::kBitmap,
       "alpha bytes are all 0"},
      {"32 bits, byte masks without alpha", 1,
       Bmp(32, 40, 3, {0xFF0000, 0xFF00, 0xFF}, {Bytes(16, 0)}), V::kFine, 0, F::kNone, ""},
      {"32 bits, 10-bit masks", 1, Bmp(32, 40, 3, {0x3FF00000, 0xFFC00, 0x3FF}, {Bytes(16, 0)}),
       V::kFine, 0, F::kNone, ""},
      {"32 bits, overlapping masks", 1,
       Bmp(32, 40, 3, {0x3FF00000, 0xFFFC00, 0x3FF}, {Bytes(16, 0)}), V::kRefused,
       kErrBmpCompressed, F::kBitmap, "overlap"},
      {"top-down", 1, top_down, V::kRefused, kErrBmpTopDown, F::kBitmap, "top-down"},
      // The repair reads a top-down bitmap as the bottom-up one it turns into, so it is
      // fixable exactly when that one is; a top-down run-length bitmap is not valid at all.
      {"top-down 16 bits", 1, TopDown(Bmp(16, 40, 0, {}, {Bytes(8, 0)})), V::kRefused,
       kErrBmpTopDown, F::kBitmap, "16-bit"},
      {"top-down RLE8", 1, TopDown(Bmp(8, 40, 1, {}, {Bytes{4, 1, 0, 1}})), V::kRefused,
       kErrBmpTopDown, F::kNone, "run-length"},
      {"top-down OS/2 Huffman", 1, TopDown(Bmp(1, 64, 3, {}, {Bytes(4, 0)})), V::kRefused,
       kErrBmpTopDown, F::kNone, "Huffman"},
      {"OS/2 RLE8", 1, Bmp(8, 64, 1, {}, {Bytes{4, 1, 0, 1}}), V::kRefused, kErrBmpCompressed,
       F::kNone, "OS/2"},
      {"RLE8", 1, Bmp(8, 40, 1, {}, {Bytes{4, 1, 0, 1}}), V::kRefused, kErrBmpCompressed,
       F::kBitmap, "RLE8"},
      {"RLE4", 1, Bmp(4, 40, 2, {}, {Bytes{4, 0x12, 0, 1}}), V::kRefused, kErrBmpCompressed,
       F::kBitmap, "RLE4"},
      {"16 bits", 1, Bmp(16, 40, 0, {}, {Bytes(8, 0)}), V::kRefused, kErrBmpCompressed, F::kBitmap,
       "16-bit"},
      {"OS/2 Huffman", 1, Bmp(1, 64, 3, {}, {Bytes(4, 0)}), V::kRefused, kErrBmpCompressed,
       F::kNone, "Huffman"},
      {"embedded PNG", 1, Bmp(32, 124, 5, {}, {Bytes(16, 0)}), V::kRefused, kErrBmpCompressed,
       F::kNone, "PNG"},
      {"no BM", 1, fine_png, V::kRefused, kErrBmpMagic, F::kNone, ""},
      {"GIF", 4, gif, V::kFine, 0, F::kNone, ""},
      {"damaged GIF", 4, gif_bad, V::kRefused, kErrGif, F::kNone, ""},
      {"Photoshop", 7, Bytes(30, 0), V::kRefused, kErrPhotoshop, F::kNone, "Photoshop"},
      {".zcg", 8, zcg, V::kFine, 0, F::kNone, ""},
      {".zcg cut short", 8, zcg_cut, V::kRefused, kDecodeMessage, F::kNone, "File Check Error"},
      {"a sound", 5, Bytes(30, 0), V::kNotPicture, 0, F::kNone, ""},
  };
  for (const Case &c : cases) {
    // The verdict, code, fix and reason must come out the same whether or not the check decodes
    // the picture.
    for (bool decode : {false, true}) {
      PictureFinding f = CheckPicture(c.type, c.file.data(), c.file.size(), decode);
      EXPECT_EQ(f.verdict, c.verdict) << c.what << ": " << f.reason;
      EXPECT_EQ(f.code, c.code) << c.what;
      EXPECT_EQ(f.fix, c.fix) << c.what;
      EXPECT_NE(f.reason.find(c.reason), std::string::npos) << c.what << ": " << f.reason;
    }
    if (c.verdict == V::kNotPicture) continue;
    DecodedImage im;
    DecodeResult r = DecodeImage(c.type, c.file.data(), c.file.size(), &im);
    // Refused pictures must fail in the decoder with the same code, while fine and differing ones
    // decode without error, so kDiffers marks pictures that decode but are drawn differently from
    // viewers.
    EXPECT_EQ(r.code, c.verdict == V::kRefused ? c.code : 0) << c.what << " (decoder)";
  }
}

// Removing the gAMA chunk takes 16 bytes: 12 of chunk framing and 4 of gamma value.
TEST(PictureCheck, GammaIsDroppedAndNothingElse) {
  Bytes png = GammaPng(1.0);
  Bytes plain = WithoutPngGamma(png.data(), png.size());
  EXPECT_EQ(plain.size(), png.size() - 16);
  EXPECT_EQ(CheckPicture(2, plain.data(), plain.size(), true).verdict, PictureVerdict::kFine);
  DecodedImage with, without;
  ASSERT_TRUE(DecodeImage(2, png.data(), png.size(), &with).ok());
  ASSERT_TRUE(DecodeImage(2, plain.data(), plain.size(), &without).ok());
  // Without gamma the stored 77 comes through; with gamma 1.0 the decoder corrects it to another
  // value.
  EXPECT_EQ(without.pixels[0], 77); // the samples as stored
  EXPECT_NE(with.pixels[0], 77);
  Bytes jpeg = Jpeg(1);
  // Input that is not a PNG is returned byte for byte.
  EXPECT_EQ(WithoutPngGamma(jpeg.data(), jpeg.size()), jpeg);
}

} // namespace
} // namespace zn
