// Cell files: the writer's layout and scrambling, the reader's checks, and picture decoding
// with and without alpha parts.
#include "graphics/cell_file.h"
#include "graphics/cell_format.h"
#include "graphics/image_bytes.h"
#include "image_fixtures.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

using fixtures::Bytes;

// Fills w*h RGB samples with one colour and encodes them as a three-component JPEG at quality 95,
// so decoded pixels stay within a few levels of r, g and b and the tests can compare with a small
// tolerance.
Bytes FlatJpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return fixtures::WriteJpeg(rgb.data(), w, h, 3, 95);
}

// A one-component JPEG of uniform value v, used as a picture's alpha part; the decoded alpha is
// expected to come back near v.
Bytes GreyJpeg(int w, int h, std::uint8_t v) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h, v);
  return fixtures::WriteJpeg(grey.data(), w, h, 1, 95);
}

// Writes two pictures with alpha parts and info values, then checks the raw header, each scrambled
// byte, and that parsing undoes the scrambling.
TEST(CellFile, WriterScramblesEachPictureWithTheCycleFromItsFirstByte) {
  std::vector<CellSource> pics = {{FlatJpeg(8, 8, 200, 0, 0), GreyJpeg(8, 8, 40)},
                                  {FlatJpeg(16, 8, 0, 0, 200), GreyJpeg(16, 8, 250)}};
  const std::uint32_t info[3] = {7, 8, 9};
  Bytes file;
  std::string error;
  ASSERT_EQ(WriteCellFile(pics, true, info, &file, &error), 0) << error;
  ASSERT_EQ(file[kCellCountOffset], 2);
  EXPECT_EQ(LoadU32(file.data() + kCellAlphaFlagOffset), 1u);
  for (int i = 0; i < 2; ++i) {
    // The table holds count offsets, then count colour lengths, then count alpha lengths; with
    // count 2, picture i's colour length is entry 2+i and its alpha length is entry 4+i.
    std::uint32_t offset = LoadU32(file.data() + kCellTableOffset + 4 * i);
    std::uint32_t colour = LoadU32(file.data() + kCellTableOffset + 4 * (2 + i));
    std::uint32_t alpha = LoadU32(file.data() + kCellTableOffset + 4 * (4 + i));
    const CellSource &src = pics[static_cast<std::size_t>(i)];
    ASSERT_EQ(colour, src.colour.size());
    ASSERT_EQ(alpha, src.alpha.size());
    ASSERT_LE(std::size_t{offset} + colour + alpha, file.size());
    // The cycle runs on from the colour part into the alpha part.
    for (std::uint32_t j = 0; j < colour + alpha; ++j) {
      std::uint8_t plain = j < colour ? src.colour[j] : src.alpha[j - colour];
      // j starts at 0 for each picture, so the cycle restarts at every picture's offset; byte 17
      // of a picture, say, is XORed with cycle entry 1.
      ASSERT_EQ(file[offset + j], plain ^ kCellScrambleCycle[j % 16]) << i << " byte " << j;
    }
  }
  CellFile parsed;
  ASSERT_EQ(ParseCellFile(file, &parsed, &error), 0) << error;
  EXPECT_EQ(parsed.count, 2);
  EXPECT_TRUE(parsed.has_alpha());
  EXPECT_EQ(parsed.info[0], 7u);
  EXPECT_EQ(parsed.info[2], 9u);
  // The parsed bytes at a picture's offset match the plain colour bytes, so the parser has already
  // unscrambled them.
  const CellPicture &p = parsed.pictures[1];
  EXPECT_TRUE(
      std::equal(pics[1].colour.begin(), pics[1].colour.end(), parsed.bytes.begin() + p.offset));
}

TEST(CellFile, PicturesDecodeWithTheirAlphaAndTheIndexIsClamped) {
  std::vector<CellSource> pics = {{FlatJpeg(8, 8, 200, 100, 0), GreyJpeg(8, 8, 60)},
                                  {FlatJpeg(16, 8, 0, 0, 200), GreyJpeg(16, 8, 250)}};
  Bytes file;
  std::string error;
  ASSERT_EQ(WriteCellFile(pics, true, nullptr, &file, &error), 0);
  CellFile cells;
  ASSERT_EQ(ParseCellFile(file, &cells), 0);
  // Pixels come back in BGRA order, so a red 200, blue 0 source is checked as byte 0 (blue) 0 and
  // byte 2 (red) 200.
  struct Case {
    int n, width;
    std::uint8_t blue, red, alpha;
  };
  // With two pictures, index -3 is expected to decode picture 0 and index 9 picture 1, alongside
  // the exact indices 0 and 1.
  for (const Case &c : {Case{-3, 8, 0, 200, 60}, Case{0, 8, 0, 200, 60}, Case{1, 16, 200, 0, 250},
                        Case{9, 16, 200, 0, 250}}) {
    DecodedImage im;
    VectorSink sink(&im);
    ASSERT_TRUE(DecodeCellPicture(cells, c.n, sink).ok()) << c.n;
    EXPECT_TRUE(sink.use_alpha);
    ASSERT_EQ(im.width, c.width) << c.n;
    for (std::size_t i = 0; i < im.pixels.size(); i += 4) {
      EXPECT_NEAR(im.pixels[i], c.blue, 3);
      EXPECT_NEAR(im.pixels[i + 2], c.red, 3);
      EXPECT_NEAR(im.pixels[i + 3], c.alpha, 2);
    }
  }
  // Without the alpha flag the alpha parts are not written and pictures are opaque.
  ASSERT_EQ(WriteCellFile(pics, false, nullptr, &file, &error), 0);
  ASSERT_EQ(ParseCellFile(file, &cells), 0);
  // Without the flag the table still has alpha lengths, but they are 0.
  EXPECT_EQ(cells.pictures[0].alpha_length, 0u);
  DecodedImage im;
  VectorSink sink(&im);
  ASSERT_TRUE(DecodeCellPicture(cells, 0, sink).ok());
  EXPECT_FALSE(sink.use_alpha);
  // Byte 3 of the first pixel is its alpha, expected fully opaque.
  EXPECT_EQ(im.pixels[3], 255);
}

TEST(CellFile, DamagedFilesAreRefused) {
  std::vector<CellSource> pics = {{FlatJpeg(8, 8, 1, 2, 3), GreyJpeg(8, 8, 4)}};
  Bytes good;
  std::string error;
  ASSERT_EQ(WriteCellFile(pics, true, nullptr, &good, &error), 0);
  // Takes the file by value, so each case patches its own copy and good stays intact.
  auto with = [](Bytes b, std::size_t at, std::uint32_t v) {
    StoreU32(b.data() + at, v);
    return b;
  };
  // A count of 0 must be refused; a count of 200 implies three tables of 200 entries, far longer
  // than this one-picture file.
  Bytes zero = good;
  zero[kCellCountOffset] = 0;
  Bytes many = good;
  many[kCellCountOffset] = 200;
  struct Case {
    const char *what;
    Bytes file;
  };
  // With one picture the table is offset, colour length, alpha length at 0, 4 and 8; offset 8
  // points into the header, and a length of 0xFFFFFFF0 wraps past 2^32 when added to any offset
  // above 15, so a sum that lands inside the file must not be accepted.
  const Case cases[] = {
      {"header cut", Bytes(good.begin(), good.begin() + 20)},
      {"no pictures", zero},
      {"tables past the end", many},
      {"picture past the end", Bytes(good.begin(), good.end() - 1)},
      {"offset inside the header", with(good, kCellTableOffset, 8)},
      {"colour length huge", with(good, kCellTableOffset + 4, 0xFFFFFFF0u)},
      {"alpha length huge", with(good, kCellTableOffset + 8, 0xFFFFFFF0u)},
  };
  for (const Case &c : cases) {
    CellFile f;
    EXPECT_EQ(ParseCellFile(c.file, &f, &error), -1) << c.what;
  }
  // A readable table whose alpha picture has another size than the colour picture.
  std::vector<CellSource> mismatched = {{FlatJpeg(8, 8, 1, 2, 3), GreyJpeg(16, 8, 4)}};
  // The table is consistent, so parsing succeeds; the size mismatch only shows when the picture is
  // decoded, as a JPEG error.
  ASSERT_EQ(WriteCellFile(mismatched, true, nullptr, &good, &error), 0);
  CellFile f;
  ASSERT_EQ(ParseCellFile(good, &f), 0);
  DecodedImage im;
  VectorSink sink(&im);
  EXPECT_EQ(DecodeCellPicture(f, 0, sink).code, kErrJpeg);
}

} // namespace
} // namespace zn
