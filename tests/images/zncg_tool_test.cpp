// The zncg tool as users run it: conversions both ways for every method, information, cell
// files, and clean failures with the documented exit status.
#include "graphics/cell_file.h"
#include "graphics/image_check.h"
#include "graphics/image_decode.h"
#include "image_fixtures.h"
#include "persist/compression.h"
#include "platform/files.h"
#include "resource/pack_format.h"
#include "support/test_engine.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <zlib.h>

namespace zn {
namespace {

using fixtures::Bytes;

// status stays -1 when popen fails; out collects standard output and standard error together.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs zncg with arguments (quoted for the shell; test paths hold no quotes).
ToolRun Zncg(const std::string &args) {
  // The tool path is put in single quotes, and 2>&1 merges errors into the captured text.
  std::string cmd = "'" + test::BinDir() + "/zncg' " + args + " 2>&1";
  ToolRun r;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  // Reading to end of file before pclose lets the child finish writing; pclose then waits for it
  // and returns its wait status.
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  // A normal exit gives its code; death by a signal gives 128 plus the signal number, and any
  // other end gives 128.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return r;
}

// The plug-in is loaded once for all calls; if that fails, plug-in files fail to decode here.
// EXPECT rather than ASSERT lets a failure return an empty image, which then fails the caller's
// comparison.
DecodedImage DecodePath(const std::string &path, int type) {
  static CompressorPlugin plugin;
  static bool loaded = LoadCompressorFrom(test::BinDir(), &plugin) == 0;
  DecodeEnvironment env;
  env.plugin = loaded ? &plugin : nullptr;
  Bytes b;
  DecodedImage im;
  EXPECT_TRUE(ReadWholeFile(path, &b)) << path;
  EXPECT_TRUE(DecodeImage(type, b.data(), b.size(), &im, env).ok()) << path;
  return im;
}

TEST(ZncgTool, PngAndBmpConvertToZcgAndBackUnchangedForEveryMethod) {
  test::TempDir dir;
  const int w = 41, h = 29;
  Bytes bgra(static_cast<std::size_t>(w) * h * 4);
  std::mt19937 rng(8);
  for (auto &v : bgra)
    v = static_cast<std::uint8_t>(rng() % 8 * 31);
  Bytes png = fixtures::PngFromBgra(bgra.data(), w, h);
  ASSERT_TRUE(WriteWholeFile(dir / "in.png", png.data(), png.size()));
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    // Each row is 41 * 4 = 164 bytes, a multiple of four, so the bitmap rows need no padding.
    Bytes row(bgra.begin() + y * w * 4, bgra.begin() + (y + 1) * w * 4);
    rows.push_back(row);
  }
  // A 32-bit bitmap stores B, G, R, A, so it holds the same pixels as the PNG built from bgra.
  Bytes bmp = fixtures::WriteBmp(w, h, 32, {}, rows);
  ASSERT_TRUE(WriteWholeFile(dir / "in.bmp", bmp.data(), bmp.size()));
  for (const char *input : {"in.png", "in.bmp"}) {
    for (const char *method : {"stored", "zlib", "plugin"}) {
      // out.zcg and back.png are overwritten on each of the 18 rounds, so each check sees only
      // that round's output.
      for (const char *split : {"", " --split 0", " --split 7"}) {
        std::string what = std::string(input) + " " + method + split;
        ToolRun enc =
            Zncg("encode " + dir / input + " " + dir / "out.zcg --method " + method + split);
        ASSERT_EQ(enc.status, 0) << what << ": " << enc.out;
        // Type 8 is passed to decode the .zcg output and type 2 for the PNG, as elsewhere in these
        // tests.
        EXPECT_EQ(DecodePath(dir / "out.zcg", 8).pixels, bgra) << what;
        ToolRun dec = Zncg("decode " + dir / "out.zcg " + dir / "back.png");
        ASSERT_EQ(dec.status, 0) << what << ": " << dec.out;
        EXPECT_EQ(DecodePath(dir / "back.png", 2).pixels, bgra) << what;
      }
    }
  }
  // This is the last out.zcg written, from in.bmp with the plug-in method and split 7.
  ToolRun info = Zncg("info " + dir / "out.zcg");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("41 x 29"), std::string::npos) << info.out;
}

TEST(ZncgTool, CellsAreWrittenFromJpegPicturesAndMasks) {
  test::TempDir dir;
  // A 16 x 8 picture of all 90, a matching 16 x 8 mask of all 200, and an 8 x 8 mask for the size
  // mismatch.
  std::vector<std::uint8_t> rgb(16 * 8 * 3, 90), grey(16 * 8, 200), small_grey(8 * 8, 1);
  Bytes jpg = fixtures::WriteJpeg(rgb.data(), 16, 8, 3);
  Bytes mask = fixtures::WriteJpeg(grey.data(), 16, 8, 1);
  Bytes small = fixtures::WriteJpeg(small_grey.data(), 8, 8, 1);
  ASSERT_TRUE(WriteWholeFile(dir / "a.jpg", jpg.data(), jpg.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "m.jpg", mask.data(), mask.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "s.jpg", small.data(), small.size()));
  ToolRun r = Zncg("cells " + dir / "c.cell " + dir / "a.jpg " + dir / "a.jpg --alpha " +
                   dir / "m.jpg " + dir / "m.jpg --values 1 2 3");
  ASSERT_EQ(r.status, 0) << r.out;
  Bytes file;
  ASSERT_TRUE(ReadWholeFile(dir / "c.cell", &file));
  CellFile cells;
  ASSERT_EQ(ParseCellFile(file, &cells), 0);
  EXPECT_EQ(cells.count, 2);
  EXPECT_TRUE(cells.has_alpha());
  EXPECT_EQ(cells.info[1], 2u);
  ToolRun info = Zncg("info " + dir / "c.cell");
  EXPECT_EQ(info.status, 0) << info.out;
  EXPECT_NE(info.out.find("16 x 8"), std::string::npos) << info.out;
  // A mask of another size and a missing mask are refused.
  EXPECT_EQ(Zncg("cells " + dir / "d.cell " + dir / "a.jpg --alpha " + dir / "s.jpg").status, 1);
  EXPECT_EQ(
      Zncg("cells " + dir / "d.cell " + dir / "a.jpg " + dir / "a.jpg --alpha " + dir / "m.jpg")
          .status,
      2);
  // Neither failed run may leave a partial output file behind.
  EXPECT_FALSE(IsRegularFile(dir / "d.cell"));
}

// A bitmap whose information header is 40 bytes, with the masks after it and the palette.
Bytes Bitmap(int w, int bits, std::uint32_t compression, std::vector<std::uint32_t> masks,
             std::vector<std::uint32_t> palette, std::vector<Bytes> rows) {
  fixtures::BmpLayout s;
  s.width = w;
  s.height = static_cast<int>(rows.size());
  s.bits = bits;
  s.compression = compression;
  s.masks = std::move(masks);
  s.palette = std::move(palette);
  s.rows_top_down = std::move(rows);
  return fixtures::WriteBmp(s);
}

TEST(ZncgTool, FixRewritesEachFixableFormIntoOneTheEngineDrawsAsViewersDo) {
  // Entries are 0x00RRGGBB words stored little-endian as B, G, R, x, so index 1 is blue and index
  // 3 red.
  const std::vector<std::uint32_t> pal = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  Bytes top_down =
      Bitmap(2, 32, 0, {}, {}, {{1, 2, 3, 200, 4, 5, 6, 0}, {7, 8, 9, 255, 0, 0, 0, 9}});
  // Bytes 22 to 25 are the height, after the 14-byte file header, the header size and the width.
  // Since the writer stores the list bottom row first, the flipped height makes the second listed
  // row show on top.
  top_down[22] = 0xFE, top_down[23] = 0xFF, top_down[24] = 0xFF, top_down[25] = 0xFF; // -2 rows
  fixtures::PngLayout grey;
  grey.width = 2;
  grey.height = 1;
  grey.colour_type = PNG_COLOR_TYPE_GRAY;
  // The tRNS grey value 50 matches the first sample, so that pixel turns transparent and becomes
  // neutral grey, while 60 stays opaque as 0x3C.
  grey.trns_grey = true;
  grey.trns_colour.gray = 50;
  grey.samples = {50, 60};
  fixtures::PngLayout gamma;
  gamma.width = 1;
  gamma.height = 1;
  gamma.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  // The expected pixel 0x806496C8 is the samples unchanged (alpha 128, R 100, G 150, B 200), so a
  // gamma of 1.0 must not alter the colour.
  gamma.gamma = 1.0;
  gamma.samples = {100, 150, 200, 128};
  struct Case {
    const char *name;
    Bytes file;
    int width;
    std::vector<std::uint32_t> pixels; // after the fix, top row first, as the engine decodes
    bool use_alpha;
  };
  const Case cases[] = {
      // RLE8, bottom row first: a run of 3 x index 1, end of line; then a move 1 right and a
      // run of 2 x index 2 (column 0 stays index 0), the end.
      {"rle8.bmp",
       Bitmap(3, 8, 1, {}, pal, {{0, 2, 1, 0, 2, 2, 0, 1}, {3, 1, 0, 0}}),
       3,
       {0xFF000000, 0xFF00FF00, 0xFF00FF00, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF},
       false},
      // RLE4, bottom row first: a run of 3 alternating 3, 1; then a literal run of the 3
      // nibbles 2, 0, 3.
      {"rle4.bmp",
       Bitmap(3, 4, 2, {}, pal, {{0, 3, 0x20, 0x30, 0, 0, 0, 1}, {3, 0x31, 0, 0}}),
       3,
       {0xFF00FF00, 0xFF000000, 0xFFFF0000, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000},
       false},
      // 16 bits, 5-6-5 masks: pure red, full green, a mid grey (16, 32, 16).
      {"565.bmp",
       Bitmap(3, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, {{0x00, 0xF8, 0xE0, 0x07, 0x10, 0x84, 0, 0}}),
       3,
       {0xFFFF0000, 0xFF00FF00, 0xFF848284},
       false},
      // 16 bits without masks: 5-5-5.
      {"555.bmp", Bitmap(1, 16, 0, {}, {}, {{0x1F, 0x7C, 0, 0}}), 1, {0xFFFF00FF}, false},
      // 16 bits with 8-8-0 masks: no blue bits, so blue is 0 (red 0x80, green 0xFF).
      {"880.bmp",
       Bitmap(1, 16, 3, {0xFF00, 0x00FF, 0}, {}, {{0xFF, 0x80, 0, 0}}),
       1,
       {0xFF80FF00},
       false},
      {"xrgb.bmp", Bitmap(1, 32, 0, {}, {}, {{10, 20, 30, 0}}), 1, {0xFF1E140A}, false},
      {"topdown.bmp", top_down, 2, {0xFF090807, 0x09000000, 0xC8030201, 0x00808080}, true},
      {"grey.png", fixtures::WritePng(grey), 2, {0x00808080, 0xFF3C3C3C}, true},
      {"gamma.png", fixtures::WritePng(gamma), 1, {0x806496C8}, true},
  };
  // 32 bits, 2-10-10-10 masks with alpha (alpha 3 of 3, blue 1023, red 0, green 512): the
  // engine draws it as it is, so the check names it not and the fix leaves it.
  const Bytes masks32 =
      Bitmap(1, 32, 6, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u}, {}, {{0xFF, 0x03, 0x08, 0xC0}});
  test::TempDir dir;
  for (const Case &c : cases)
    ASSERT_TRUE(WriteWholeFile(dir / c.name, c.file.data(), c.file.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "1010102.bmp", masks32.data(), masks32.size()));
  // Fixable files in the folder make a plain check exit with 1, and the 10-10-10-2 bitmap must not
  // be named.
  ToolRun before = Zncg("check " + dir.path());
  EXPECT_EQ(before.status, 1) << before.out;
  EXPECT_EQ(before.out.find("1010102.bmp"), std::string::npos) << before.out;
  DecodedImage drawn = DecodePath(dir / "1010102.bmp", 1);
  ASSERT_EQ(drawn.pixels.size(), 4u);
  // Read as B, G, R, A: blue 1023 gives 0xFF, green 512 of 1023 gives 0x80, red 0 gives 0, alpha 3
  // of 3 gives 0xFF.
  EXPECT_EQ(drawn.pixels, (Bytes{0xFF, 0x80, 0x00, 0xFF}));
  // After the fix the exit is 0, each case reports "fixed", and its original bytes are kept as
  // name.orig.
  ToolRun fix = Zncg("check --fix " + dir.path());
  EXPECT_EQ(fix.status, 0) << fix.out;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(fix.out.find(std::string(c.name) + ": fixed"), std::string::npos) << fix.out;
    Bytes kept;
    ASSERT_TRUE(ReadWholeFile(dir / c.name + ".orig", &kept));
    EXPECT_EQ(kept, c.file);
    Bytes fixed;
    ASSERT_TRUE(ReadWholeFile(dir / c.name, &fixed));
    PictureFinding f = CheckPicture(FileTypeFromName(c.name), fixed.data(), fixed.size(), true);
    EXPECT_EQ(f.verdict, PictureVerdict::kFine) << f.reason;
    // As the engine shows it: transparent pixels neutral grey.
    DecodedImage im;
    ASSERT_TRUE(DecodeImage(FileTypeFromName(c.name), fixed.data(), fixed.size(), &im).ok());
    // Alpha-zero pixels are turned grey here, as the engine does, so the expected values can list
    // them as 0x00808080.
    NeutraliseTransparentPixels(im.pixels.data(), im.pixels.size() / 4);
    ASSERT_EQ(im.width, c.width);
    ASSERT_EQ(im.pixels.size(), c.pixels.size() * 4);
    for (std::size_t i = 0; i < c.pixels.size(); ++i) {
      const std::uint8_t *p = im.pixels.data() + i * 4;
      std::uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      EXPECT_EQ(v, c.pixels[i]) << "pixel " << i;
    }
    EXPECT_EQ(im.use_alpha, c.use_alpha);
  }
  // A second fix finds nothing to do and leaves the first backups alone.
  ToolRun again = Zncg("check --fix " + dir.path());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("0 refused, 0 drawn differently, 0 fixed"), std::string::npos)
      << again.out;
}

TEST(ZncgTool, CheckWithoutBackupAndRefusalsThatStay) {
  test::TempDir dir;
  Bytes xrgb = Bitmap(1, 32, 0, {}, {}, {{10, 20, 30, 0}});
  Bytes huffman = Bitmap(8, 1, 0, {}, {0, 0xFFFFFF}, {Bytes(4, 0)});
  // Byte 14 is the information header's size field and byte 30 its compression field; only the
  // value 64 changes, and the header stays 40 bytes long.
  huffman[14] = 64; // an OS/2 2.x header size, so compression 3 means Huffman
  huffman[30] = 3;
  // A top-down run-length bitmap is no valid bitmap: refused, and not offered for fixing.
  Bytes rle_top_down = Bitmap(4, 8, 1, {}, {0, 0xFFFFFF}, {{4, 1, 0, 1}});
  // Height -1 makes this run-length bitmap top-down.
  rle_top_down[22] = 0xFF, rle_top_down[23] = 0xFF, rle_top_down[24] = 0xFF;
  rle_top_down[25] = 0xFF;
  // A PNG header with colour type 1 (and a gamma chunk): refused without decoding.
  fixtures::PngLayout layout;
  layout.width = layout.height = 1;
  layout.colour_type = PNG_COLOR_TYPE_RGB;
  layout.gamma = 1.0;
  layout.samples = {1, 2, 3};
  Bytes bad_png = fixtures::WritePng(layout);
  // The 8-byte signature plus the chunk's length and type fields, then width, height and bit
  // depth, put the colour type at byte 25.
  bad_png[8 + 8 + 9] = 1;
  // The CRC covers the chunk type and 13 data bytes from byte 12 and is stored big-endian at byte
  // 29, so the chunk stays well-formed and only the colour type is refused.
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bad_png.data() + 12, 17));
  for (int i = 0; i < 4; ++i)
    bad_png[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  ASSERT_TRUE(WriteWholeFile(dir / "a.bmp", xrgb.data(), xrgb.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "h.bmp", huffman.data(), huffman.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "t.bmp", rle_top_down.data(), rle_top_down.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "c.png", bad_png.data(), bad_png.size()));
  // A check without --fix lists both refusals, exits with 1 and offers no rewrite.
  ToolRun plain = Zncg("check " + dir / "t.bmp " + dir / "c.png");
  EXPECT_EQ(plain.status, 1) << plain.out;
  EXPECT_NE(plain.out.find("t.bmp: refused, error 100092"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("c.png: refused, error 100200: PNG with an invalid header"),
            std::string::npos)
      << plain.out;
  EXPECT_EQ(plain.out.find("--fix rewrites it"), std::string::npos) << plain.out;
  // With --no-backup no .orig files appear; the refused Huffman bitmap stays byte for byte as
  // written, and the refusals keep the status at 1.
  ToolRun r = Zncg("check --fix --no-backup " + dir / "a.bmp " + dir / "h.bmp " + dir / "t.bmp");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("h.bmp: refused, error 100090"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not fixed"), std::string::npos) << r.out;
  EXPECT_FALSE(IsRegularFile(dir / "a.bmp.orig"));
  EXPECT_FALSE(IsRegularFile(dir / "h.bmp.orig"));
  Bytes after;
  ASSERT_TRUE(ReadWholeFile(dir / "h.bmp", &after));
  EXPECT_EQ(after, huffman);
  // --no-backup without --fix and a bare check are usage errors (2); a path that does not exist is
  // an input failure (1).
  EXPECT_EQ(Zncg("check --no-backup " + dir.path()).status, 2);
  EXPECT_EQ(Zncg("check").status, 2);
  EXPECT_EQ(Zncg("check " + dir / "missing").status, 1);
}

TEST(ZncgTool, BadInputAndUsageFailCleanly) {
  test::TempDir dir;
  Bytes junk(300, 0x5A);
  // The file begins with ZCG and a zero byte, then 0x5A filler; junk.png takes 200 filler bytes
  // after those four, so it has no PNG signature.
  junk[0] = 'Z';
  junk[1] = 'C';
  junk[2] = 'G';
  junk[3] = 0;
  ASSERT_TRUE(WriteWholeFile(dir / "junk.zcg", junk.data(), junk.size()));
  ASSERT_TRUE(WriteWholeFile(dir / "junk.png", junk.data() + 4, 200));
  struct Case {
    std::string args;
    int status;
  };
  // Status 2 marks usage errors (a missing output, an unknown method, a negative split), 1 marks
  // input that fails to read or decode, and 0 the version and help requests.
  const Case cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"encode " + dir / "junk.png", 2},
      {"encode " + dir / "junk.png " + dir / "o.zcg --method lz", 2},
      {"encode " + dir / "junk.png " + dir / "o.zcg --split -1", 2},
      {"encode " + dir / "junk.png " + dir / "o.zcg", 1},
      {"encode " + dir / "missing.png " + dir / "o.zcg", 1},
      {"decode " + dir / "junk.zcg " + dir / "o.png", 1},
      {"info " + dir / "junk.zcg", 1},
      {"info " + dir / "junk.png", 1},
      {"cells " + dir / "o.cell " + dir / "junk.png", 1},
      {"--version", 0},
      {"--help", 0},
  };
  for (const Case &c : cases) {
    ToolRun r = Zncg(c.args);
    EXPECT_EQ(r.status, c.status) << "zncg " << c.args << "\n" << r.out;
  }
}

} // namespace
} // namespace zn
