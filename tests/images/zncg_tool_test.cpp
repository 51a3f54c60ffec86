// The zncg tool as users run it: conversions both ways for every method, information, cell
// files, and clean failures with the documented exit status.
#include "graphics/cell_file.h"
#include "graphics/image_decode.h"
#include "image_fixtures.h"
#include "persist/compression.h"
#include "platform/files.h"
#include "support/test_engine.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>

namespace zn {
namespace {

using fixtures::Bytes;

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs zncg with arguments (quoted for the shell; test paths hold no quotes).
ToolRun Zncg(const std::string &args) {
  std::string cmd = "'" + test::BinDir() + "/zncg' " + args + " 2>&1";
  ToolRun r;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return r;
}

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
    Bytes row(bgra.begin() + y * w * 4, bgra.begin() + (y + 1) * w * 4);
    rows.push_back(row);
  }
  Bytes bmp = fixtures::WriteBmp(w, h, 32, {}, rows);
  ASSERT_TRUE(WriteWholeFile(dir / "in.bmp", bmp.data(), bmp.size()));
  for (const char *input : {"in.png", "in.bmp"}) {
    for (const char *method : {"stored", "zlib", "plugin"}) {
      for (const char *split : {"", " --split 0", " --split 7"}) {
        std::string what = std::string(input) + " " + method + split;
        ToolRun enc =
            Zncg("encode " + dir / input + " " + dir / "out.zcg --method " + method + split);
        ASSERT_EQ(enc.status, 0) << what << ": " << enc.out;
        EXPECT_EQ(DecodePath(dir / "out.zcg", 8).pixels, bgra) << what;
        ToolRun dec = Zncg("decode " + dir / "out.zcg " + dir / "back.png");
        ASSERT_EQ(dec.status, 0) << what << ": " << dec.out;
        EXPECT_EQ(DecodePath(dir / "back.png", 2).pixels, bgra) << what;
      }
    }
  }
  ToolRun info = Zncg("info " + dir / "out.zcg");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("41 x 29"), std::string::npos) << info.out;
}

TEST(ZncgTool, CellsAreWrittenFromJpegPicturesAndMasks) {
  test::TempDir dir;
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
  EXPECT_FALSE(IsRegularFile(dir / "d.cell"));
}

TEST(ZncgTool, BadInputAndUsageFailCleanly) {
  test::TempDir dir;
  Bytes junk(300, 0x5A);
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
