// Decoders: each format's pixel layout and alpha rules, the edge cases that matter, and damaged
// files refused with the format's code.
#include "graphics/image_decode.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>
#include <random>

namespace zn {
namespace {

using fixtures::Bytes;

// Returns pixel (x, y) as one little-endian 32-bit value from the decoder's buffer of 4 bytes per
// pixel. Byte 0 (blue) lands in the low bits, so a hex literal reads alpha, red, green, blue. For
// a 3-wide image, pixel (2, 1) starts at byte (1 * 3 + 2) * 4 = 20. There is no bounds check, so
// callers keep x and y inside width and height.
std::uint32_t PixelAt(const DecodedImage &im, int x, int y) {
  // The row stride is width * 4 with no padding, and the decoder's output must keep that layout.
  const std::uint8_t *p = im.pixels.data() + (static_cast<std::size_t>(y) * im.width + x) * 4;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// ---- BMP ------------------------------------------------------------------------------------

TEST(BmpDecode, TwentyFourBitRowsArePaddedToFourBytesAndFlipped) {
  // 3 pixels wide: 9 bytes of colour and 3 of padding per row.
  Bytes top = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE};
  Bytes bottom = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  // Positive-height BMP rows are stored bottom up, so the asserts that y = 0 matches the first row
  // given show the decoder flips them. No 0xEE padding byte ever reaches a pixel.
  Bytes file = fixtures::WriteBmp(3, 2, 24, {}, {top, bottom});
  DecodedImage im;
  ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok());
  ASSERT_EQ(im.width, 3);
  ASSERT_EQ(im.height, 2);
  EXPECT_FALSE(im.use_alpha);
  // File bytes 1, 2, 3 are blue, green, red, so the pixel reads 0xFF030201, with alpha forced to
  // 255 for 24-bit data.
  EXPECT_EQ(PixelAt(im, 0, 0), 0xFF030201u);
  EXPECT_EQ(PixelAt(im, 2, 0), 0xFF090807u);
  EXPECT_EQ(PixelAt(im, 0, 1), 0xFF0D0C0Bu);
  EXPECT_EQ(PixelAt(im, 2, 1), 0xFF131211u);
}

TEST(BmpDecode, ThirtyTwoBitKeepsAlphaAndSetsUseAlpha) {
  Bytes row = {10, 20, 30, 0, 40, 50, 60, 128};
  Bytes file = fixtures::WriteBmp(2, 1, 32, {}, {row});
  DecodedImage im;
  // Alpha bytes 0 and 128 pass through unchanged. The 128 in the second pixel turns use_alpha on,
  // and the first pixel then keeps alpha 0 instead of being made opaque.
  ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok());
  EXPECT_TRUE(im.use_alpha);
  EXPECT_EQ(PixelAt(im, 0, 0), 0x001E140Au);
  EXPECT_EQ(PixelAt(im, 1, 0), 0x803C3228u);
}

TEST(BmpDecode, PaletteDepthsLookUpEntriesWithOpaqueAlpha) {
  // Palette alpha bytes are forced to 255 whatever the file holds.
  std::vector<std::uint32_t> pal = {0x00112233, 0x00445566, 0x77778899, 0x00AABBCC};
  struct Case {
    int bits;
    Bytes row; // indices 1, 0, 3, 2 (or 1, 0, 1, 0 for one bit)
    std::vector<int> expect;
  };
  // One-bit rows read bits from the most significant end: 0xA0 is 1010 0000, giving 1, 0, 1, 0.
  // Four-bit rows take the high nibble first, so 0x10 gives 1 then 0. Each row is padded to 4
  // bytes.
  const Case cases[] = {
      {1, {0xA0, 0, 0, 0}, {1, 0, 1, 0}},
      {4, {0x10, 0x32, 0, 0}, {1, 0, 3, 2}},
      {8, {1, 0, 3, 2}, {1, 0, 3, 2}},
  };
  for (const Case &c : cases) {
    // One-bit files get two palette entries and the others four, fewer than the depth allows, so
    // the decoder must size the palette from the header's colour count rather than from 1 << bits.
    std::vector<std::uint32_t> p(pal.begin(), pal.begin() + (c.bits == 1 ? 2 : 4));
    Bytes file = fixtures::WriteBmp(4, 1, c.bits, p, {c.row});
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok()) << c.bits;
    EXPECT_FALSE(im.use_alpha);
    // Entry 2 holds 0x77 in its top byte, yet the expected value is the entry ORed with
    // 0xFF000000. This checks that the file's fourth palette byte is discarded.
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(im, x, 0), pal[static_cast<std::size_t>(c.expect[x])] | 0xFF000000u)
          << c.bits << " bits, x " << x;
  }
}

TEST(BmpDecode, PaletteIsReadRightAfterEveryKindOfInformationHeader) {
  // Reading the palette at offset 54 whatever the header would take masks or header bytes
  // as colours for every header but the 40-byte one.
  const std::vector<std::uint32_t> pal = {0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0};
  struct Case {
    std::uint32_t header;
    int bits;
    Bytes row; // indices 1, 0, 3, 2
  };
  const Case cases[] = {
      {40, 8, {1, 0, 3, 2}},        {52, 8, {1, 0, 3, 2}},  {56, 8, {1, 0, 3, 2}},
      {64, 8, {1, 0, 3, 2}},        {108, 8, {1, 0, 3, 2}}, {124, 8, {1, 0, 3, 2}},
      {124, 4, {0x10, 0x32, 0, 0}}, {12, 8, {1, 0, 3, 2}},  {12, 4, {0x10, 0x32, 0, 0}},
  };
  for (const Case &c : cases) {
    fixtures::BmpLayout layout;
    layout.width = 4;
    layout.bits = c.bits;
    layout.header_size = c.header;
    layout.palette = pal;
    // With no colour count field, the palette must hold all 1 << bits entries: 256 for 8 bits or
    // 16 for 4 bits. resize pads with zero entries after the four used ones.
    if (c.header == 12) layout.palette.resize(std::size_t{1} << c.bits); // no colour count field
    // Header sizes above 40, other than 64, get R, G, B mask values written. A palette read from a
    // fixed offset would then pick up those masks as colours and fail the comparison.
    if (c.header > 40 && c.header != 64) layout.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
    layout.rows_top_down = {c.row};
    Bytes file = fixtures::WriteBmp(layout);
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok()) << c.header << "/" << c.bits;
    EXPECT_FALSE(im.use_alpha);
    const int expect[] = {1, 0, 3, 2};
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(im, x, 0), pal[static_cast<std::size_t>(expect[x])] | 0xFF000000u)
          << "header " << c.header << ", " << c.bits << " bits, x " << x;
  }
}

// The 12-byte header stores width and height in 16-bit fields. Each row here carries 6 colour
// bytes and 2 padding bytes, matching 2 pixels of 24 bits.
TEST(BmpDecode, Os2CoreHeaderReadsSixteenBitSizesAndTwentyFourBitRows) {
  fixtures::BmpLayout layout;
  layout.header_size = 12;
  layout.width = 2;
  layout.height = 2;
  layout.rows_top_down = {{1, 2, 3, 4, 5, 6, 0, 0}, {7, 8, 9, 10, 11, 12, 0, 0}};
  Bytes file = fixtures::WriteBmp(layout);
  DecodedImage im;
  ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok());
  ASSERT_EQ(im.width, 2);
  ASSERT_EQ(im.height, 2);
  // The second pixel of the top row comes from bytes 4, 5, 6, read as blue, green, red:
  // 0xFF060504. Pixel (0, 1) comes from the second row written, bytes 7, 8, 9.
  EXPECT_EQ(PixelAt(im, 1, 0), 0xFF060504u);
  EXPECT_EQ(PixelAt(im, 0, 1), 0xFF090807u);
}

TEST(BmpDecode, ThirtyTwoBitChannelMasksAreHonouredOrRefused) {
  // One pixel holding bytes 11 22 33 44 in file order, another 55 66 77 00.
  const Bytes row = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x00};
  struct Case {
    const char *what;
    std::uint32_t header, compression;
    std::vector<std::uint32_t> masks; // R, G, B[, A]
    int code;
    std::uint32_t first, second; // expected B, G, R, A as a little-endian value
    bool use_alpha;
  };
  // A fourth mask is honoured both with compression 3 in a 124-byte header and with compression 6
  // in a 40-byte one. With compression 0 the masks are ignored and bytes are read as blue, green,
  // red, alpha, so that case keeps alpha 0x44 and turns use_alpha on.
  const Case cases[] = {
      {"standard, no alpha mask",
       40,
       3,
       {0xFF0000, 0xFF00, 0xFF},
       0,
       0xFF332211u,
       0xFF776655u,
       false},
      {"standard with alpha",
       40,
       6,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
       0,
       0x44332211u,
       0x00776655u,
       true},
      {"red and blue swapped", 40, 3, {0xFF, 0xFF00, 0xFF0000}, 0, 0xFF112233u, 0xFF556677u, false},
      {"RGBA byte order in a V5 header",
       124,
       3,
       {0xFF000000u, 0xFF0000, 0xFF00, 0xFF},
       0,
       0x11443322u,
       0x55007766u,
       true},
      {"V4 header without compression ignores masks",
       108,
       0,
       {0xFF, 0xFF00, 0xFF0000},
       0,
       0x44332211u,
       0x00776655u,
       true},
      // Masks narrower than a byte are scaled up (8 * 255 / 31 and so on, rounded).
      {"five-bit masks", 40, 3, {0x7C00, 0x3E0, 0x1F}, 0, 0xFF42848Cu, 0xFFCE94ADu, false},
      {"no blue mask", 40, 3, {0xFF0000, 0xFF00, 0}, 0, 0xFF332200u, 0xFF776600u, false},
      {"a mask with a gap", 40, 3, {0xFF0000, 0xF00F, 0xF0}, kErrBmpCompressed, 0, 0, false},
      {"two channels on one byte",
       40,
       3,
       {0xFF0000, 0xFF0000, 0xFF},
       kErrBmpCompressed,
       0,
       0,
       false},
      {"alpha on a colour's byte",
       40,
       6,
       {0xFF0000, 0xFF00, 0xFF, 0xFF},
       kErrBmpCompressed,
       0,
       0,
       false},
  };
  // In the V5 case red takes the top byte of 0x44332211, so R 0x44, G 0x33, B 0x22 and A 0x11 pack
  // as 0x11443322.
  for (const Case &c : cases) {
    fixtures::BmpLayout layout;
    layout.width = 2;
    layout.bits = 32;
    layout.header_size = c.header;
    layout.compression = c.compression;
    layout.masks = c.masks;
    layout.rows_top_down = {row};
    Bytes file = fixtures::WriteBmp(layout);
    DecodedImage im;
    // Five-bit case worked through: the first pixel's value is 0x44332211. Red is (0x2211 >> 10) &
    // 31 = 8, widened to 8 * 255 / 31 = 65.8 and rounded to 66 (0x42). Green 16 becomes 132 (0x84)
    // and blue 17 becomes 140 (0x8C), giving 0xFF42848C.
    DecodeResult r = DecodeImage(1, file.data(), file.size(), &im);
    // Mask sets with a gap, with two channels on one byte, or with alpha sharing a colour byte are
    // refused with kErrBmpCompressed, the same code as unsupported compression. For those cases no
    // pixel is checked.
    ASSERT_EQ(r.code, c.code) << c.what;
    if (c.code != 0) continue;
    EXPECT_EQ(PixelAt(im, 0, 0), c.first) << c.what;
    EXPECT_EQ(PixelAt(im, 1, 0), c.second) << c.what;
    EXPECT_EQ(im.use_alpha, c.use_alpha) << c.what;
  }
}

// Masks of any width are widened to 8 bits as viewers do: value x 255 / largest value, rounded.
TEST(BmpDecode, ThirtyTwoBitMasksOfAnyWidthAreScaledToEightBits) {
  // Splits a value into four bytes, least significant first, which is the order a 32-bit BMP pixel
  // is stored in.
  auto u32 = [](std::uint32_t v) {
    return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  // Two such pixels side by side form the one row of the 2-wide image.
  auto row = [&](std::uint32_t a, std::uint32_t b) {
    Bytes r = u32(a), second = u32(b);
    r.insert(r.end(), second.begin(), second.end());
    return r;
  };
  struct Case {
    const char *what;
    std::vector<std::uint32_t> masks; // R, G, B, A
    Bytes row;
    std::uint32_t first, second; // B, G, R, A as a little-endian value
    bool use_alpha;
  };
  // First 10-10-10-2 pixel: red 1023 becomes 255, blue 512 becomes 512 * 255 / 1023 = 127.6,
  // rounded to 128 (0x80), and alpha 3 becomes 255, giving 0xFFFF0080. In the second pixel, red 1
  // gives 0.25 and rounds to 0, while alpha 1 gives 85 (0x55).
  const Case cases[] = {
      // R 1023 G 0 B 512 A 3, then R 1 G 512 B 3 A 1.
      {"10-10-10-2",
       {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u},
       row(1023u << 20 | 512 | 3u << 30, 1u << 20 | 512u << 10 | 3 | 1u << 30),
       0xFFFF0080u,
       0x55008001u,
       true},
      {"10-10-10-2 with every alpha 0",
       {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u},
       row(1023u << 20, 3),
       0xFFFF0000u,
       0xFF000001u,
       false},
      // R 31 G 32 B 16, then R 1.
      {"5-6-5", {0xF800, 0x7E0, 0x1F, 0}, row(0xFC10, 0x0800), 0xFFFF8284u, 0xFF080000u, false},
  };
  // In 5-6-5, 0xFC10 holds red 31 (255), green 32 scaled by 255 / 63 to 129.5 and rounded to 130
  // (0x82), and blue 16 scaled to 131.6 and rounded to 132 (0x84). The zero alpha mask leaves the
  // image opaque.
  for (const Case &c : cases) {
    fixtures::BmpLayout layout;
    layout.width = 2;
    layout.bits = 32;
    // The 10-10-10-2 case whose alpha fields are all 0 decodes opaque with use_alpha off, which is
    // the same all-zero rule the next test checks for plain 32-bit rows.
    layout.compression = 6;
    layout.masks = c.masks;
    layout.rows_top_down = {c.row};
    Bytes file = fixtures::WriteBmp(layout);
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok()) << c.what;
    EXPECT_EQ(PixelAt(im, 0, 0), c.first) << c.what;
    EXPECT_EQ(PixelAt(im, 1, 0), c.second) << c.what;
    EXPECT_EQ(im.use_alpha, c.use_alpha) << c.what;
  }
}

TEST(BmpDecode, ThirtyTwoBitWithEveryAlphaByteZeroIsOpaque) {
  // The fourth byte is unused in this common form; one non-zero alpha byte makes it alpha.
  struct Case {
    Bytes row;
    std::uint32_t first, second;
    bool use_alpha;
  };
  const Case cases[] = {
      {{10, 20, 30, 0, 40, 50, 60, 0}, 0xFF1E140Au, 0xFF3C3228u, false},
      {{10, 20, 30, 0, 40, 50, 60, 1}, 0x001E140Au, 0x013C3228u, true},
  };
  for (const Case &c : cases) {
    // The first row is all zeros, so use_alpha depends on the second row alone. The choice covers
    // the whole image: in the alpha case, pixel (0, 1) keeps alpha 0 instead of being forced
    // opaque.
    Bytes file = fixtures::WriteBmp(2, 2, 32, {}, {Bytes(8, 0), c.row});
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(1, file.data(), file.size(), &im).ok());
    EXPECT_EQ(im.use_alpha, c.use_alpha);
    EXPECT_EQ(PixelAt(im, 0, 1), c.first);
    EXPECT_EQ(PixelAt(im, 1, 1), c.second);
  }
}

TEST(BmpDecode, CompressedAndUnreadableFormsAreRefusedNotDrawnAsRawRows) {
  struct Case {
    const char *what;
    std::uint32_t header, compression;
    int bits;
  };
  const Case cases[] = {
      {"1 bit, OS/2 Huffman", 64, 3, 1},
      {"1 bit, compression 1", 40, 1, 1},
      {"4 bits, RLE", 40, 2, 4},
      {"8 bits, RLE", 40, 1, 8},
      {"24 bits, OS/2 RLE", 64, 4, 24},
      {"24 bits, embedded JPEG", 40, 4, 24},
      {"32 bits, OS/2 header with compression 3", 64, 3, 32},
      {"32 bits, embedded PNG", 124, 5, 32},
      {"abbreviated OS/2 2.x header", 16, 0, 24},
  };
  for (const Case &c : cases) {
    fixtures::BmpLayout layout;
    layout.width = 4;
    layout.bits = c.bits;
    layout.header_size = c.header;
    layout.compression = c.compression;
    // Palette depths get a full palette so that the refusal comes from the compression or header
    // and not from a missing palette.
    if (c.bits <= 8) layout.palette.assign(std::size_t{1} << c.bits, 0x00FFFFFF);
    // Each row is 16 zero bytes whatever the depth, and the decoder must refuse before treating
    // them as raw rows.
    layout.rows_top_down = {Bytes(16, 0)};
    Bytes file = fixtures::WriteBmp(layout);
    DecodedImage im;
    // Every case expects kErrBmpCompressed, including the 16-byte header, which has compression 0.
    EXPECT_EQ(DecodeImage(1, file.data(), file.size(), &im).code, kErrBmpCompressed) << c.what;
  }
}

TEST(BmpDecode, DamagedHeadersAreRefusedWithTheirCodes) {
  Bytes good = fixtures::WriteBmp(2, 2, 24, {}, {Bytes(8, 1), Bytes(8, 2)});
  // Copies the good 2x2 24-bit file and overwrites bytes starting at a file offset. In the
  // standard BMP header, 10 is the pixel data offset, 18 the width, 22 the height and 28 the bits
  // per pixel, all little-endian.
  auto with = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes b = good;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      b[at + i] = bytes[i];
    return b;
  };
  struct Case {
    const char *what;
    Bytes file;
    int code;
  };
  // 0x2001 little-endian is 8193, one past 8192, for width and for height. A height of 0xFFFFFFFE
  // is -2, a top-down image, refused with its own code. A cut at 30 bytes ends inside the header
  // and reports kErrBmpMagic, not an offset error. Setting bits to 8 without adding a palette puts
  // the palette an 8-bit file needs past the end of the file.
  const Case cases[] = {
      {"no BM", with(0, {'B', 'N'}), kErrBmpMagic},
      {"header cut", Bytes(good.begin(), good.begin() + 30), kErrBmpMagic},
      {"offset below 11", with(10, {10, 0, 0, 0}), kErrBmpOffset},
      {"offset past the end", with(10, {0xFF, 0xFF, 0, 0}), kErrBmpOffset},
      {"pixel data cut", Bytes(good.begin(), good.end() - 1), kErrBmpOffset},
      {"top-down", with(22, {0xFE, 0xFF, 0xFF, 0xFF}), kErrBmpTopDown},
      {"8193 wide", with(18, {0x01, 0x20, 0, 0}), kErrImageSize},
      {"8193 high", with(22, {0x01, 0x20, 0, 0}), kErrImageSize},
      {"16 bits", with(28, {16, 0}), kErrBmpCompressed},
      {"8 bits compressed", fixtures::WriteBmp(4, 1, 8, {0, 0}, {Bytes(4, 0)}, 1),
       kErrBmpCompressed},
      {"palette outside the file", with(28, {8, 0}), kErrBmpOffset},
  };
  for (const Case &c : cases) {
    DecodedImage im;
    EXPECT_EQ(DecodeImage(1, c.file.data(), c.file.size(), &im).code, c.code) << c.what;
  }
}

// ---- PNG ------------------------------------------------------------------------------------

fixtures::PngLayout Rgba(int w, int h, std::uint32_t seed) {
  // Builds a w x h layout whose 4 * w * h samples come from a seeded generator, so each seed
  // always yields the same picture. Colour type and depth keep the layout's defaults, which the
  // tests treat as 8-bit RGBA.
  fixtures::PngLayout s;
  s.width = w;
  s.height = h;
  std::mt19937 rng(seed);
  s.samples.resize(static_cast<std::size_t>(w) * h * 4);
  for (auto &v : s.samples)
    v = static_cast<std::uint8_t>(rng());
  return s;
}

TEST(PngDecode, RgbaArrivesAsBgraWithUseAlpha) {
  fixtures::PngLayout s = Rgba(5, 3, 1);
  Bytes file = fixtures::WritePng(s);
  DecodedImage im;
  ASSERT_TRUE(DecodeImage(2, file.data(), file.size(), &im).ok());
  EXPECT_TRUE(im.use_alpha);
  // PNG samples come red first, so decoded byte 0 must equal sample byte 2 and decoded byte 2 must
  // equal sample byte 0. Green and alpha keep their places.
  for (std::size_t i = 0; i < s.samples.size(); i += 4) {
    EXPECT_EQ(im.pixels[i], s.samples[i + 2]);
    EXPECT_EQ(im.pixels[i + 1], s.samples[i + 1]);
    EXPECT_EQ(im.pixels[i + 2], s.samples[i]);
    EXPECT_EQ(im.pixels[i + 3], s.samples[i + 3]);
  }
}

TEST(PngDecode, InterlacedEqualsPlain) {
  fixtures::PngLayout s = Rgba(13, 11, 2);
  Bytes plain = fixtures::WritePng(s);
  s.interlace = true;
  Bytes interlaced = fixtures::WritePng(s);
  DecodedImage a, b;
  ASSERT_TRUE(DecodeImage(2, plain.data(), plain.size(), &a).ok());
  ASSERT_TRUE(DecodeImage(2, interlaced.data(), interlaced.size(), &b).ok());
  // The two decodes are compared byte for byte. Neither 13 nor 11 is a multiple of 8, so the
  // interlace passes that cover partial 8x8 blocks are included.
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(PngDecode, PaletteWithTransparencyExpandsAlphaButKeepsUseAlphaOff) {
  fixtures::PngLayout s;
  s.width = 3;
  s.height = 1;
  s.colour_type = PNG_COLOR_TYPE_PALETTE;
  s.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  s.trns = {0, 128}; // entry 2 has no alpha entry: opaque
  s.samples = {0, 1, 2};
  Bytes file = fixtures::WritePng(s);
  DecodedImage im;
  ASSERT_TRUE(DecodeImage(2, file.data(), file.size(), &im).ok());
  // tRNS fills the alpha bytes, yet use_alpha stays false. In these tests only colour types with
  // an alpha channel turn it on.
  EXPECT_FALSE(im.use_alpha);
  // Entry 0 has alpha 0, so it reads 0x000A141E: alpha 0, red 10, green 20, blue 30.
  EXPECT_EQ(PixelAt(im, 0, 0), 0x000A141Eu);
  EXPECT_EQ(PixelAt(im, 1, 0), 0x8028323Cu);
  EXPECT_EQ(PixelAt(im, 2, 0), 0xFF46505Au);
}

TEST(PngDecode, GreyDepthsAndSixteenBitBecomeEightBitBgra) {
  struct Case {
    const char *what;
    int colour, depth;
    Bytes samples; // one row of 4 pixels
    std::vector<std::uint32_t> expect;
    bool use_alpha;
  };
  // Worked cases: for 1-bit, 0x50 is 0101 0000, giving black, white, black, white. For 4-bit, 0x0F
  // gives 0 and then 15 (255), and 0x80 gives 8, scaled by 17 to 136 (0x88), and then 0. For
  // 16-bit the high byte is kept and the low one dropped, so 0x12FF yields 0x12, not a rounded
  // 0x13, and 0x0102, 0x0304, 0x0506 yield 01, 03, 05.
  const Case cases[] = {
      {"grey 1 bit",
       PNG_COLOR_TYPE_GRAY,
       1,
       {0x50},
       {0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF},
       false},
      {"grey 4 bit",
       PNG_COLOR_TYPE_GRAY,
       4,
       {0x0F, 0x80},
       {0xFF000000, 0xFFFFFFFF, 0xFF888888, 0xFF000000},
       false},
      {"grey 8 bit",
       PNG_COLOR_TYPE_GRAY,
       8,
       {0, 1, 0x7F, 0xFF},
       {0xFF000000, 0xFF010101, 0xFF7F7F7F, 0xFFFFFFFF},
       false},
      {"grey alpha",
       PNG_COLOR_TYPE_GRAY_ALPHA,
       8,
       {9, 0, 9, 1, 9, 0x80, 9, 0xFF},
       {0x00090909, 0x01090909, 0x80090909, 0xFF090909},
       true},
      {"rgb 16 bit",
       PNG_COLOR_TYPE_RGB,
       16,
       {0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF, 0, 0, 0, 0, 0, 0,
        0xFF, 0,    0xFF, 0,    0xFF, 0,    1, 2, 3, 4, 5, 6},
       {0xFF123456, 0xFF000000, 0xFFFFFFFF, 0xFF010305},
       false},
  };
  for (const Case &c : cases) {
    fixtures::PngLayout s;
    s.width = 4;
    s.height = 1;
    s.colour_type = c.colour;
    s.bit_depth = c.depth;
    s.samples = c.samples;
    Bytes file = fixtures::WritePng(s);
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(2, file.data(), file.size(), &im).ok()) << c.what;
    // Grey with alpha sets use_alpha and keeps alpha values 0 and 1 exactly.
    EXPECT_EQ(im.use_alpha, c.use_alpha) << c.what;
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(im, x, 0), c.expect[x]) << c.what << " x " << x;
  }
}

TEST(PngDecode, GammaChunkIsAppliedForAScreenGammaOf2_2) {
  fixtures::PngLayout s;
  s.width = 1;
  s.height = 1;
  s.colour_type = PNG_COLOR_TYPE_GRAY;
  s.samples = {128};
  s.gamma = 1.0; // linear samples: mid grey gets brighter on a 2.2 screen
  Bytes linear = fixtures::WritePng(s);
  s.gamma = 1.0 / 2.2; // already encoded for the screen: (nearly) unchanged
  Bytes matched = fixtures::WritePng(s);
  DecodedImage a, b;
  ASSERT_TRUE(DecodeImage(2, linear.data(), linear.size(), &a).ok());
  ASSERT_TRUE(DecodeImage(2, matched.data(), matched.size(), &b).ok());
  // With file gamma 1.0 shown on a 2.2 screen, 128 maps to 255 * (128 / 255)^(1 / 2.2), about
  // 0.731 * 255 = 186. The tolerance of 2 allows for rounding.
  EXPECT_NEAR(a.pixels[0], 186, 2);
  EXPECT_NEAR(b.pixels[0], 128, 1);
}

TEST(PngDecode, DamagedFilesAreRefused) {
  Bytes good = fixtures::WritePng(Rgba(16, 16, 3));
  fixtures::PngLayout wide;
  wide.width = 8193;
  wide.height = 1;
  wide.colour_type = PNG_COLOR_TYPE_GRAY;
  // One column more than 8192, refused for its size with the code shared by all formats.
  wide.samples.assign(8193, 7);
  Bytes bad_crc = good;
  bad_crc[40] ^= 0x55; // inside the IDAT data: its CRC no longer matches
  Bytes bad_sig = good;
  // One byte of the eight-byte PNG signature is changed.
  bad_sig[1] = 'Q';
  struct Case {
    const char *what;
    Bytes file;
    int code;
  };
  const Case cases[] = {
      {"8193 wide", fixtures::WritePng(wide), kErrImageSize},
      {"cut in the data", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       kErrPng},
      {"cut in the header", Bytes(good.begin(), good.begin() + 20), kErrPng},
      {"empty", Bytes(), kErrPng},
      {"bad CRC", bad_crc, kErrPng},
      {"bad signature", bad_sig, kErrPng},
  };
  for (const Case &c : cases) {
    DecodedImage im;
    EXPECT_EQ(DecodeImage(2, c.file.data(), c.file.size(), &im).code, c.code) << c.what;
  }
}

// ---- JPEG -----------------------------------------------------------------------------------

TEST(JpegDecode, ColourAndGreyBecomeOpaqueBgra) {
  // A flat picture survives compression nearly unchanged, so the channel order shows.
  std::vector<std::uint8_t> rgb(16 * 16 * 3);
  // Every pixel is red 220, green 120, blue 20. The three distinct values let a swapped channel
  // order show in the decoded bytes.
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = 220;
    rgb[i + 1] = 120;
    rgb[i + 2] = 20;
  }
  // At quality 95 the decoded bytes must be blue near 20 and red near 220, each within 3, with
  // alpha exactly 255.
  Bytes colour = fixtures::WriteJpeg(rgb.data(), 16, 16, 3, 95);
  DecodedImage im;
  ASSERT_TRUE(DecodeImage(3, colour.data(), colour.size(), &im).ok());
  EXPECT_FALSE(im.use_alpha);
  ASSERT_EQ(im.width, 16);
  for (std::size_t i = 0; i < im.pixels.size(); i += 4) {
    EXPECT_NEAR(im.pixels[i], 20, 3);
    EXPECT_NEAR(im.pixels[i + 1], 120, 3);
    EXPECT_NEAR(im.pixels[i + 2], 220, 3);
    EXPECT_EQ(im.pixels[i + 3], 255);
  }
  // A one-component image must produce equal blue, green and red within 1 of the grey level, plus
  // full alpha.
  std::vector<std::uint8_t> grey(8 * 8, 77);
  Bytes g = fixtures::WriteJpeg(grey.data(), 8, 8, 1, 95);
  ASSERT_TRUE(DecodeImage(3, g.data(), g.size(), &im).ok());
  for (std::size_t i = 0; i < im.pixels.size(); i += 4) {
    EXPECT_NEAR(im.pixels[i], 77, 1);
    EXPECT_EQ(im.pixels[i], im.pixels[i + 1]);
    EXPECT_EQ(im.pixels[i], im.pixels[i + 2]);
    EXPECT_EQ(im.pixels[i + 3], 255);
  }
}

// The library's plain RGB output, converted by hand: what the decoder must reproduce exactly.
std::vector<std::uint8_t> LibjpegRgb(const Bytes &file, int *w, int *h) {
  // Decodes with libjpeg's standard error manager, which ends the process on a fatal error, so it
  // is only given files the tests themselves wrote.
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, file.data(), file.size());
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  *w = static_cast<int>(c.output_width);
  *h = static_cast<int>(c.output_height);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(*w) * *h * 3);
  // jpeg_read_scanlines advances output_scanline, so each pass writes the next row at byte offset
  // scanline * w * 3.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(c.output_scanline) * *w * 3;
    jpeg_read_scanlines(&c, &row, 1);
  }
  // The returned vector holds w * h * 3 bytes in red, green, blue order, the reference the decoder
  // is compared with.
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return rgb;
}

TEST(JpegDecode, PixelsEqualTheLibrarysRgbOutputInBgrOrder) {
  // Widths 1, 3 and 17 are not multiples of 8 and 64 spans several blocks. The height of 9 also
  // leaves a partial row of blocks, so edge handling is exercised.
  for (int width : {1, 3, 4, 17, 64}) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 9 * 3);
    std::mt19937 rng(static_cast<std::uint32_t>(width));
    for (auto &v : rgb)
      v = static_cast<std::uint8_t>(rng());
    Bytes file = fixtures::WriteJpeg(rgb.data(), width, 9, 3, 85);
    int w = 0, h = 0;
    // The reference comes from the same library with its plain RGB output, so exact equality is
    // required with no tolerance. Any difference lies in the decoder's own conversion or copying.
    std::vector<std::uint8_t> ref = LibjpegRgb(file, &w, &h);
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(3, file.data(), file.size(), &im).ok());
    ASSERT_EQ(im.width, w);
    ASSERT_EQ(im.height, h);
    // Mismatched pixels are counted rather than asserted one by one, so a failure prints one line
    // per width.
    int wrong = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
      wrong += im.pixels[i * 4] != ref[i * 3 + 2] || im.pixels[i * 4 + 1] != ref[i * 3 + 1] ||
               im.pixels[i * 4 + 2] != ref[i * 3] || im.pixels[i * 4 + 3] != 255;
    }
    EXPECT_EQ(wrong, 0) << "width " << width;
  }
}

TEST(JpegDecode, DamagedFilesAreRefused) {
  std::vector<std::uint8_t> rgb(32 * 32 * 3);
  std::mt19937 rng(4);
  for (auto &v : rgb)
    v = static_cast<std::uint8_t>(rng());
  Bytes good = fixtures::WriteJpeg(rgb.data(), 32, 32, 3);
  std::vector<std::uint8_t> wide_grey(8193 * 8, 50);
  // A start-of-image marker followed at once by end-of-image, with no frame between them.
  Bytes no_image = {0xFF, 0xD8, 0xFF, 0xD9};
  struct Case {
    const char *what;
    Bytes file;
    int code;
  };
  // All damage maps to kErrJpeg; only the oversize width gets kErrImageSize.
  const Case cases[] = {
      {"8193 wide", fixtures::WriteJpeg(wide_grey.data(), 8193, 8, 1), kErrImageSize},
      {"cut in the scan", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       kErrJpeg},
      {"cut in the header", Bytes(good.begin(), good.begin() + 40), kErrJpeg},
      {"no image", no_image, kErrJpeg},
      {"empty", Bytes(), kErrJpeg},
      {"not a JPEG", Bytes(100, 0x42), kErrJpeg},
  };
  for (const Case &c : cases) {
    DecodedImage im;
    EXPECT_EQ(DecodeImage(3, c.file.data(), c.file.size(), &im).code, c.code) << c.what;
  }
}

// ---- GIF ------------------------------------------------------------------------------------

std::vector<std::uint8_t> Table(int entries, std::uint8_t base) {
  // Builds a colour table whose entry i is red base + i, green base + 2i, blue base + 3i, wrapping
  // at 256. For example, entry 3 with base 10 is (13, 16, 19).
  std::vector<std::uint8_t> t;
  for (int i = 0; i < entries; ++i) {
    t.push_back(static_cast<std::uint8_t>(base + i));     // red
    t.push_back(static_cast<std::uint8_t>(base + 2 * i)); // green
    t.push_back(static_cast<std::uint8_t>(base + 3 * i)); // blue
  }
  return t;
}

std::uint32_t TableColour(const std::vector<std::uint8_t> &t, int i, std::uint8_t alpha) {
  // Packs entry i with blue in the low byte, then green, red and the given alpha, matching
  // PixelAt. Entry 3 of base 10 with alpha 255 is 0xFF0D1013.
  return t[static_cast<std::size_t>(i) * 3 + 2] | (t[static_cast<std::size_t>(i) * 3 + 1] << 8) |
         (t[static_cast<std::size_t>(i) * 3] << 16) | (static_cast<std::uint32_t>(alpha) << 24);
}

TEST(GifDecode, TransparentIndexGivesAlphaZeroExactlyThere) {
  std::vector<std::uint8_t> table = Table(8, 10);
  fixtures::GifImage im;
  im.width = 8;
  im.height = 4;
  // Each row repeats indices 0 to 7, so index 5 appears once per row at x = 5.
  for (int i = 0; i < 32; ++i)
    im.indices.push_back(static_cast<std::uint8_t>(i % 8));
  // -1 means no transparent index: use_alpha then stays false and every pixel is opaque. With 5,
  // only x = 5 gets alpha 0 and its table colour is still written.
  for (int transparent : {-1, 5}) {
    im.transparent_index = transparent;
    Bytes file = fixtures::WriteGif(8, 4, table, {im});
    DecodedImage out;
    ASSERT_TRUE(DecodeImage(4, file.data(), file.size(), &out).ok());
    EXPECT_EQ(out.use_alpha, transparent == 5);
    for (int i = 0; i < 32; ++i) {
      int index = i % 8;
      std::uint8_t alpha = index == transparent ? 0 : 255;
      EXPECT_EQ(PixelAt(out, i % 8, i / 8), TableColour(table, index, alpha)) << i;
    }
  }
}

TEST(GifDecode, LzwStreamsWithFullTablesAndInterlaceDecodeExactly) {
  // Random indices over 256 colours fill the 4096-entry table several times (clear codes);
  // runs give long chains; interlacing reorders rows.
  std::vector<std::uint8_t> table = Table(256, 0);
  std::mt19937 rng(5);
  struct Case {
    const char *what;
    int w, h;
    bool interlace;
    bool runs;
  };
  const Case cases[] = {{"noise", 97, 61, false, false},
                        {"noise interlaced", 64, 37, true, false},
                        {"runs", 120, 50, false, true},
                        {"one row interlaced", 5, 1, true, true}};
  // The 5 x 1 case is an interlaced image with a single row, where only the first pass holds a
  // row.
  for (const Case &c : cases) {
    fixtures::GifImage im;
    im.width = c.w;
    im.height = c.h;
    im.interlace = c.interlace;
    // For runs, (i / 37) % 3 gives runs of 37 equal indices cycling 0, 1, 2, which cross row ends.
    // Noise draws come from one generator shared across cases, so the order of the cases fixes
    // each picture.
    for (int i = 0; i < c.w * c.h; ++i)
      im.indices.push_back(static_cast<std::uint8_t>(c.runs ? (i / 37) % 3 : rng()));
    Bytes file = fixtures::WriteGif(c.w, c.h, table, {im});
    DecodedImage out;
    ASSERT_TRUE(DecodeImage(4, file.data(), file.size(), &out).ok()) << c.what;
    int wrong = 0;
    for (int i = 0; i < c.w * c.h; ++i)
      wrong += PixelAt(out, i % c.w, i / c.w) != TableColour(table, im.indices[i], 255);
    EXPECT_EQ(wrong, 0) << c.what;
  }
}

TEST(GifDecode, FirstImageIsPlacedClippedWithItsLocalTableAndLaterImagesAreNotShown) {
  std::vector<std::uint8_t> global = Table(4, 100);
  std::vector<std::uint8_t> local = Table(4, 10);
  fixtures::GifImage first;
  first.left = 2;
  first.top = 1;
  first.width = 4; // reaches one column past the 5-wide screen
  first.height = 2;
  first.local_table = local;
  first.indices = {0, 1, 2, 3, 3, 2, 1, 0};
  fixtures::GifImage second;
  second.width = 5;
  second.height = 3;
  second.indices.assign(15, 1);
  Bytes file = fixtures::WriteGif(5, 3, global, {first, second});
  DecodedImage out;
  ASSERT_TRUE(DecodeImage(4, file.data(), file.size(), &out).ok());
  // Neither image sets a transparent index, so use_alpha is off.
  EXPECT_FALSE(out.use_alpha);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      std::uint32_t expect = 0; // outside the first image: untouched
      // The first image covers x 2 to 5 and y 1 to 2. Column 5 is off the 5-wide screen and
      // dropped, so x runs 2 to 4. For example, (4, 2) takes index (2 - 1) * 4 + 4 - 2 = 6, which
      // holds 1, from the local table. Pixels outside stay 0, and the second image leaves no trace
      // even though it covers the screen.
      if (y >= 1 && y < 3 && x >= 2)
        expect =
            TableColour(local, first.indices[static_cast<std::size_t>((y - 1) * 4 + x - 2)], 255);
      EXPECT_EQ(PixelAt(out, x, y), expect) << x << "," << y;
    }
  }
}

TEST(GifDecode, DamagedFilesAreRefused) {
  std::vector<std::uint8_t> table = Table(4, 0);
  fixtures::GifImage im;
  im.width = 16;
  im.height = 16;
  for (int i = 0; i < 256; ++i)
    im.indices.push_back(static_cast<std::uint8_t>((i * 7) % 4));
  Bytes good = fixtures::WriteGif(16, 16, table, {im});
  // The final argument false leaves out the trailer byte, and the block below expects that file to
  // decode.
  Bytes no_trailer = fixtures::WriteGif(16, 16, table, {im}, false);
  {
    DecodedImage out;
    EXPECT_TRUE(DecodeImage(4, no_trailer.data(), no_trailer.size(), &out).ok())
        << "a complete image without the trailer is accepted";
  }
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // 13 bytes of header and screen descriptor, 12 table bytes, 7 comment bytes and 19 application
  // bytes give 51, where the image descriptor's ',' must sit. The assert guards the offsets the
  // cases below patch.
  std::size_t image_at = 13 + table.size() + 7 + 19; // header, table, comment, application
  ASSERT_EQ(good[image_at], ',');
  struct Case {
    const char *what;
    Bytes file;
    int code;
  };
  // Offset 7 is the high byte of the little-endian screen width. image_at + 10 is the byte after
  // the 10-byte image descriptor, the LZW minimum code size, set to 12 and to 0 to force refusals.
  // "header only" keeps the 25 bytes of header and table.
  const Case cases[] = {
      {"8193 wide screen", with(7, 0x20) /* 16 -> 0x2010 */, kErrImageSize},
      {"cut in the image data", Bytes(good.begin(), good.end() - 8), kErrGif},
      {"cut in the table", Bytes(good.begin(), good.begin() + 15), kErrGif},
      {"header only", Bytes(good.begin(), good.begin() + 13 + static_cast<long>(table.size())),
       kErrGif},
      {"unknown block", with(image_at, '?'), kErrGif},
      {"code size 12", with(image_at + 10, 12), kErrGif},
      {"code size 0", with(image_at + 10, 0), kErrGif},
      {"empty", Bytes(), kErrGif},
  };
  for (const Case &c : cases) {
    DecodedImage out;
    EXPECT_EQ(DecodeImage(4, c.file.data(), c.file.size(), &out).code, c.code) << c.what;
  }
}

// ---- other types ----------------------------------------------------------------------------

TEST(DecodeByType, PhotoshopIsRefusedEmoteIsAnEmptyPlaceholderOthersAreNotImages) {
  Bytes any = {1, 2, 3, 4};
  DecodedImage out;
  // Given four arbitrary bytes, type 7 gives kErrPhotoshop, while type 9 succeeds with a 2 x 2
  // image of 16 zero bytes.
  EXPECT_EQ(DecodeImage(7, any.data(), any.size(), &out).code, kErrPhotoshop);
  ASSERT_TRUE(DecodeImage(9, any.data(), any.size(), &out).ok());
  EXPECT_EQ(out.width, 2);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.pixels, std::vector<std::uint8_t>(16, 0));
  DecodeEnvironment d3d;
  d3d.direct3d = true;
  // With direct3d set in the environment, the same type 9 call fails.
  EXPECT_FALSE(DecodeImage(9, any.data(), any.size(), &out, d3d).ok());
  // Types 0, 5, 6 and 10 each report kErrNotImageType for the same input.
  for (int type : {0, 5, 6, 10})
    EXPECT_EQ(DecodeImage(type, any.data(), any.size(), &out).code, kErrNotImageType) << type;
}

TEST(Neutralise, OnlyFullyTransparentPixelsBecomeNeutralGrey) {
  std::vector<std::uint8_t> px = {1, 2, 3, 0, 1, 2, 3, 1, 9, 9, 9, 255, 0, 0, 0, 0};
  // Four pixels are passed. The first and last have alpha 0 and become 0x80 grey with alpha left
  // at 0. The pixels with alpha 1 and 255 keep their colour, so even a nearly transparent pixel is
  // untouched.
  NeutraliseTransparentPixels(px.data(), 4);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0, 1, 2, 3, 1, 9, 9, 9, 255, 0x80,
                                           0x80, 0x80, 0}));
}

// Every cut of a small file of each format up to its middle is refused with the format's code,
// and no cut or flipped byte anywhere makes a decoder read outside the file (checked under the
// sanitizer build).
TEST(AllFormats, TruncatedAndCorruptedFilesAreRefusedSafely) {
  std::vector<std::uint8_t> rgb(24 * 16 * 3);
  std::mt19937 rng(6);
  for (auto &v : rgb)
    v = static_cast<std::uint8_t>(rng());
  fixtures::GifImage gif;
  gif.width = 24;
  gif.height = 16;
  gif.interlace = true;
  gif.transparent_index = 3;
  // The same generator draws the GIF indices after the JPEG samples, so the order of these calls
  // fixes the data.
  for (int i = 0; i < 24 * 16; ++i)
    gif.indices.push_back(static_cast<std::uint8_t>(rng() % 16));
  // 16 rows of 24 bytes hold one byte per pixel at 8 bits. 24 is a multiple of 4, so the rows
  // carry no padding.
  std::vector<Bytes> bmp_rows(16, Bytes(24, 0x5A));
  fixtures::PngLayout png = Rgba(24, 16, 7);
  png.interlace = true;
  struct Case {
    int type;
    Bytes file;
    int code;
  };
  const Case cases[] = {
      {1, fixtures::WriteBmp(24, 16, 8, std::vector<std::uint32_t>(256, 0x123456), bmp_rows),
       kErrBmpOffset},
      {2, fixtures::WritePng(png), kErrPng},
      {3, fixtures::WriteJpeg(rgb.data(), 24, 16, 3), kErrJpeg},
      {4, fixtures::WriteGif(24, 16, Table(16, 0), {gif}), kErrGif},
  };
  for (const Case &c : cases) {
    DecodedImage im;
    // The whole file must decode first, so any failure below comes from the damage alone.
    ASSERT_TRUE(DecodeImage(c.type, c.file.data(), c.file.size(), &im).ok()) << c.type;
    for (std::size_t n = 0; n < c.file.size(); ++n) {
      // Each cut gets its own copy so the sanitizer sees any read past its end.
      Bytes cut(c.file.begin(), c.file.begin() + static_cast<long>(n));
      DecodeResult r = DecodeImage(c.type, cut.data(), cut.size(), &im);
      // For PNG, JPEG and GIF, every cut up to the middle, including the empty one, must give the
      // format's own code.
      if (n <= c.file.size() / 2 && c.type != 1) {
        EXPECT_EQ(r.code, c.code) << "type " << c.type << " cut at " << n;
      } else if (n <= c.file.size() / 2 && n >= 54) {
        EXPECT_EQ(r.code, c.code) << "type " << c.type << " cut at " << n;
      } else if (n < c.file.size() / 2) {
        EXPECT_FALSE(r.ok()) << "type " << c.type << " cut at " << n;
      }
    }
    // Each byte in turn is XORed with a value from 1 to 255, so it always changes. The result is
    // ignored because a flipped byte may still leave a valid file; only reads outside the copy
    // matter here.
    for (std::size_t i = 0; i < c.file.size(); ++i) {
      Bytes bad = c.file;
      bad[i] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      DecodeImage(c.type, bad.data(), bad.size(), &im);
    }
  }
}

} // namespace
} // namespace zn
