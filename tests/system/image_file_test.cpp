// The image files FILE writes: a byte-exact BMP, a PNG that decodes back exactly with its header
// and gamma, a JPEG within a quality bound, the name and quality rules, and an old file that
// stays whole when a write fails.
#include "platform/files.h"
#include "platform/jpeg_write.h"
#include "platform/png_write.h"
#include "platform/safe_write.h"
#include "support/test_engine.h"
#include "system/file_commands.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace zn::test {
namespace {

// A 3 x 2 picture in BGRA, top row first, every byte distinct.
const std::uint8_t kSmall[] = {
    0x01, 0x02, 0x03, 0x80, 0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23, 0xFF, // top
    0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43, 0x41, 0x51, 0x52, 0x53, 0x42, // bottom
};

// Each row is 3 pixels of 3 bytes, 9 bytes, padded to 12 for BMP's 4-byte row alignment, so the
// file size 78 is the 54 header bytes plus 2 x 12. Alpha is dropped and blue-green-red bytes are
// copied in their input order.
TEST(EncodeBmp24, SmallLayerIsByteExact) {
  // clang-format off
  const std::vector<std::uint8_t> want = {
      'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,    // file header: 54 + 2 rows of 12
      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,  // info header
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x31, 0x32, 0x33, 0x41, 0x42, 0x43, 0x51, 0x52, 0x53, 0, 0, 0,  // bottom row first
      0x01, 0x02, 0x03, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0, 0, 0,
  };
  // clang-format on
  EXPECT_EQ(EncodeBmp24(kSmall, 3, 2, 12), want);
}

// An extension that already names the format, in any case, is kept. Any other, ".png" for JPEG and
// even ".jpeg", gets the format's own extension appended, and a backslash in the name is left
// alone.
TEST(ImageFileRules, ExtensionAndQuality) {
  const struct {
    const char *name;
    ImageFileFormat format;
    const char *want;
  } names[] = {
      {"shot", ImageFileFormat::kPng, "shot.png"},
      {"shot.PNG", ImageFileFormat::kPng, "shot.PNG"},
      {"shot.png", ImageFileFormat::kJpeg, "shot.png.jpg"},
      {"a\\b.Bmp", ImageFileFormat::kBmp, "a\\b.Bmp"},
      {"x.jpeg", ImageFileFormat::kJpeg, "x.jpeg.jpg"},
  };
  for (const auto &n : names)
    EXPECT_EQ(ImageFileName(n.name, n.format), n.want) << n.name;
  // Without a value PNG takes 5 and JPEG 90. Given values are clamped, PNG to 0..9 and JPEG to
  // 1..100. With 1 << 40 the clamp has to act on the full 64-bit value: cut to 32 bits it would be
  // 0 and give 1.
  const struct {
    ImageFileFormat format;
    bool given;
    std::int64_t value;
    int want;
  } qualities[] = {
      {ImageFileFormat::kPng, false, 0, 5},           {ImageFileFormat::kPng, true, 12, 9},
      {ImageFileFormat::kPng, true, -1, 0},           {ImageFileFormat::kJpeg, false, 0, 90},
      {ImageFileFormat::kJpeg, true, 0, 1},           {ImageFileFormat::kJpeg, true, 150, 100},
      {ImageFileFormat::kJpeg, true, 1ll << 40, 100},
  };
  for (const auto &q : qualities)
    EXPECT_EQ(ImageQuality(q.format, q.given, q.value), q.want) << q.value;
}

// Carries the header fields, the gAMA chunk's presence and value, and the raw rows of a decoded
// file.
struct DecodedPng {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  bool has_gamma = false;
  png_fixed_point gamma = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads with libpng and no transformations, so rows come back in the file's own layout (here 8-bit
// RGBA) and can be compared byte for byte. A libpng error longjmps to the setjmp branch, which
// frees both structs and closes the file before returning false.
bool DecodePng(const std::string &path, DecodedPng *out) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The jump point must be in place before png_init_io and the reads, since those report errors
  // only by longjmp.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out->width, &out->height, &out->bit_depth, &out->colour_type,
               &out->interlace, nullptr, nullptr);
  out->has_gamma = png_get_gAMA_fixed(png, info, &out->gamma) != 0;
  const std::size_t row = png_get_rowbytes(png, info);
  // png_get_rowbytes gives width x 4 for 8-bit RGBA; rows are stored back to back with no padding.
  out->rgba.resize(row * out->height);
  for (png_uint_32 y = 0; y < out->height; ++y)
    png_read_row(png, out->rgba.data() + y * row, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

// For three compression levels, with every row filter allowed, the file must decode to the same
// pixels and carry a gAMA chunk.
TEST(WritePngBgra, DecodesBackExactlyWithHeaderAndGamma) {
  TempDir dir;
  for (int level : {0, 5, 9}) {
    const std::string path = dir / "shot.png";
    PngOptions options;
    options.level = level;
    options.all_filters = true;
    options.gamma = 1.0 / 2.2;
    std::string error;
    ASSERT_TRUE(WritePngBgra(path, kSmall, 3, 2, 12, options, &error)) << error;
    DecodedPng d;
    ASSERT_TRUE(DecodePng(path, &d));
    EXPECT_EQ(d.width, 3u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(d.interlace, PNG_INTERLACE_NONE);
    EXPECT_TRUE(d.has_gamma);
    // gAMA stores gamma times 100000: 1 / 2.2 is 0.454545..., which rounds to 45455.
    EXPECT_EQ(d.gamma, 45455);
    ASSERT_EQ(d.rgba.size(), sizeof kSmall);
    // The writer swaps blue and red: decoded byte 0 (R) is input byte 2 and decoded byte 2 (B) is
    // input byte 0; green and alpha keep their places.
    for (std::size_t i = 0; i < sizeof kSmall; i += 4) {
      EXPECT_EQ(d.rgba[i + 0], kSmall[i + 2]) << i;
      EXPECT_EQ(d.rgba[i + 1], kSmall[i + 1]) << i;
      EXPECT_EQ(d.rgba[i + 2], kSmall[i + 0]) << i;
      EXPECT_EQ(d.rgba[i + 3], kSmall[i + 3]) << i;
    }
  }
  // Frame dumps keep their plain form: no gamma chunk.
  const std::string plain = dir / "frame.png";
  // The overload without options is the one whose output the next lines check for the absent gamma
  // chunk.
  ASSERT_TRUE(WritePngBgra(plain, kSmall, 3, 2, 12));
  DecodedPng d;
  ASSERT_TRUE(DecodePng(plain, &d));
  EXPECT_FALSE(d.has_gamma);
}

// jpeg_error_mgr comes first, so the pointer libjpeg passes to error_exit can be cast back to the
// whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

bool DecodeJpeg(const std::string &path, int *width, int *height, int *components,
                std::vector<std::uint8_t> *rgb) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.base);
  // libjpeg's default error_exit ends the process; this captureless lambda, usable as a function
  // pointer, jumps back to the setjmp below instead.
  err.base.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1);
  };
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  jpeg_read_header(&cinfo, TRUE);
  *components = cinfo.num_components;
  // components is read before the colour space is set, so it records what the file holds (3 means
  // alpha was dropped), while JCS_RGB makes libjpeg convert the output to RGB whatever the file
  // holds.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *width = static_cast<int>(cinfo.output_width);
  *height = static_cast<int>(cinfo.output_height);
  rgb->resize(static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is written at its own offset, output_scanline x width x 3 bytes into the
    // buffer.
    JSAMPROW row = rgb->data() + static_cast<std::size_t>(cinfo.output_scanline) * *width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

TEST(WriteJpegBgra, DecodesWithinAQualityBound) {
  // A smooth picture, as a layer's art would be, with an alpha the file must drop.
  constexpr int kW = 64, kH = 48;
  std::vector<std::uint8_t> bgra(kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t *p = &bgra[(y * kW + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.1 + y * 0.05));
      // Alpha changes from column to column, so a writer that kept a fourth component would show
      // it in components.
      p[3] = static_cast<std::uint8_t>(x);
    }
  TempDir dir;
  const struct {
    int quality;
    double min_psnr;
  } cases[] = {{90, 38.0}, {100, 45.0}, {1, 12.0}};
  for (const auto &c : cases) {
    const std::string path = dir / "shot.jpg";
    std::string error;
    ASSERT_TRUE(WriteJpegBgra(path, bgra.data(), kW, kH, kW * 4, c.quality, &error)) << error;
    int w = 0, h = 0, components = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(DecodeJpeg(path, &w, &h, &components, &rgb));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(components, 3);
    double squared = 0;
    for (int i = 0; i < kW * kH; ++i)
      for (int ch = 0; ch < 3; ++ch) {
        // Decoded channel ch (R, G, B) is compared with BGRA byte 2 - ch, so R is matched with
        // byte 2 and B with byte 0.
        const double diff = static_cast<double>(rgb[i * 3 + ch]) - bgra[i * 4 + (2 - ch)];
        squared += diff * diff;
      }
    const double mse = squared / (kW * kH * 3);
    // PSNR is 10 log10(255² / MSE). An exact match has MSE 0 and would divide by zero, so it
    // counts as 99 dB, above every floor.
    const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, c.min_psnr) << "quality " << c.quality;
  }
}

// FailAt reads the step to fail at from here, since the hook it is installed as receives only the
// step.
SafeWriteStep g_fail_at;
bool FailAt(SafeWriteStep step) {
  return step == g_fail_at;
}

// The old contents are laid down first; failing at the write or at the rename must leave both
// files at exactly their 7 old bytes.
TEST(ImageWriters, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string png = dir / "a.png", jpg = dir / "a.jpg";
  ASSERT_TRUE(ReplaceFileAtomically(png, "old png", 7));
  ASSERT_TRUE(ReplaceFileAtomically(jpg, "old jpg", 7));
  for (SafeWriteStep step : {SafeWriteStep::kWrite, SafeWriteStep::kRename}) {
    g_fail_at = step;
    SetSafeWriteFaultForTesting(FailAt);
    EXPECT_FALSE(WritePngBgra(png, kSmall, 3, 2, 12, PngOptions{}));
    EXPECT_FALSE(WriteJpegBgra(jpg, kSmall, 3, 2, 12, 90));
    // The hook is removed before reading back, so ReadWholeFile and later tests run without
    // injected faults.
    SetSafeWriteFaultForTesting(nullptr);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(png, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old png");
    ASSERT_TRUE(ReadWholeFile(jpg, &bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old jpg");
  }
}

} // namespace
} // namespace zn::test
