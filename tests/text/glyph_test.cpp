// Faces, cells, measuring and painting of glyphs.
#include "platform/text.h"
#include "text_fixture.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

namespace zn::test {
namespace {

// Sample characters as engine byte strings: kA, kSmallG and kSpace take one byte, the other three
// two bytes each.
const std::string kA = "A", kSmallG = "g", kHiraganaA = "\x82\xA0", kSquare = "\x81\xA1",
                  kKanji = "\x8A\xBF", kSpace = " ";

// Reinterprets the string's own storage, so the string must outlive the pointer.
const unsigned char *Bytes(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}
int Count(const std::string &s) {
  return static_cast<int>(s.size());
}

// -- faces ------------------------------------------------------------------------------------

TEST(FaceList, UnifontIsListedOnceAsFixedPitchJapaneseFace) {
  // Exactly one Unifont entry must appear, marked fixed pitch and Japanese.
  const auto faces = FacesFrom({kUnifontDir});
  int seen = 0;
  for (const FontFace &f : faces) {
    if (f.name != "Unifont") continue;
    ++seen;
    EXPECT_EQ(f.proportional, 0); // dual width: GDI calls it fixed pitch
    EXPECT_EQ(f.non_japanese, 0);
  }
  EXPECT_EQ(seen, 1);
  // A strict less-than means the list is both sorted and free of duplicate names.
  for (std::size_t i = 1; i < faces.size(); ++i)
    EXPECT_LT(faces[i - 1].name, faces[i].name);
}

TEST(FaceList, AGamesOwnFontComesFirstAndShadowsAFamilyOfTheSameName) {
  // mkdtemp fills in the X's in place. The font goes into a subfolder, so the folder is searched
  // below its top level.
  char tmpl[] = "/tmp/zn-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string own = std::string(tmpl) + "/fonts";
  std::filesystem::create_directories(own + "/sub");
  std::filesystem::copy_file(std::string(kUnifontDir) + "/unifont.otf", own + "/sub/mine.otf");
  // The game's folder comes first. Its copy of Unifont is the entry kept, so the Unifont in
  // kUnifontDir is dropped as a second face of that name.
  const auto faces = FacesFrom({own, kIpaGothicDir, kUnifontDir});
  ASSERT_FALSE(faces.empty());
  EXPECT_EQ(faces[0].name, "Unifont");
  EXPECT_EQ(faces[0].file, own + "/sub/mine.otf");
  int unifonts = 0;
  for (const FontFace &f : faces)
    unifonts += f.name == "Unifont";
  EXPECT_EQ(unifonts, 1);
  // The next folder's families follow, sorted by their Shift-JIS names.
  ASSERT_GE(faces.size(), 3u);
  // "IPA Pゴシック" sorts first because the space after "IPA" is byte 0x20, below any Shift-JIS
  // two-byte character.
  EXPECT_EQ(faces[1].name, Sjis("IPA Pゴシック"));
  EXPECT_EQ(faces[2].name, Sjis("IPAゴシック"));
  std::filesystem::remove_all(tmpl);
}

TEST(FaceList, WindowsNamesStandForTheIpaFamiliesOfTheSameWidths) {
  const auto faces = FacesFrom({kIpaGothicDir, kIpaMinchoDir});
  // Face names are stored in Shift-JIS, so the UTF-8 name is converted before comparing.
  auto find = [&](const char *utf8) -> const FontFace * {
    for (const FontFace &f : faces)
      if (f.name == Sjis(utf8)) return &f;
    return nullptr;
  };
  struct Case {
    const char *windows, *family;
    int proportional;
  };
  const Case cases[] = {
      {"ＭＳ ゴシック", "IPAゴシック", 0}, {"ＭＳ Ｐゴシック", "IPA Pゴシック", 1},
      {"ＭＳ 明朝", "IPA明朝", 0},         {"ＭＳ Ｐ明朝", "IPA P明朝", 1},
      {"標準ゴシック", "IPAゴシック", 0},  {"標準明朝", "IPA明朝", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.windows);
    const FontFace *w = find(c.windows), *f = find(c.family);
    ASSERT_TRUE(w && f);
    // Each Windows name shares its file with the IPA family of the same width; the P names are the
    // proportional ones.
    EXPECT_EQ(w->file, f->file);
    EXPECT_EQ(w->proportional, c.proportional);
    EXPECT_EQ(f->proportional, c.proportional);
    EXPECT_EQ(w->non_japanese, 0);
  }
}

// A folder holding one installed font file (linked), removed with the object.
struct OneFontFolder {
  // Linking rather than copying leaves the installed font as the only file FacesFrom sees. The
  // destructor's remove_all removes the link itself, not the font it points to.
  std::string dir;
  bool ok = false;
  explicit OneFontFolder(const std::string &file) {
    char tmpl[] = "/tmp/zn-fonts-XXXXXX";
    // An early return leaves dir empty and ok false, so the destructor does nothing and the test
    // skips this font.
    if (!std::filesystem::exists(file) || !mkdtemp(tmpl)) return;
    dir = tmpl;
    std::error_code ec;
    std::filesystem::create_symlink(
        file, dir + "/" + std::filesystem::path(file).filename().string(), ec);
    ok = !ec;
  }
  ~OneFontFolder() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// A family of which only the bold weight is present is listed (GDI draws such a face for any
// weight) and draws that bold weight without a simulated bold on top.
TEST(FaceList, AFamilyWithOnlyABoldWeightIsListedAndDrawsIt) {
  struct Case {
    const char *file, *family, *text;
  };
  const Case cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "DejaVu Sans", "A"},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "Noto Sans CJK JP", "\x8A\xBF"},
  };
  int tried = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    OneFontFolder folder(c.file);
    if (!folder.ok) continue; // the font is not installed here
    ++tried;
    TextState t;
    InitFontsWith(t, FacesFrom({folder.dir}));
    const int face = FaceNamed(t, c.family);
    ASSERT_GE(face, 0);
    const FontFace &f = t.faces[static_cast<std::size_t>(face)];
    EXPECT_NE(f.file.find(std::filesystem::path(c.file).filename().string()), std::string::npos);
    EXPECT_EQ(f.bold_file, f.file);
    const std::string ch = c.text;
    std::vector<bool> plain, bold;
    for (bool b : {false, true}) {
      // The 32-pixel cell is prepared plain, then bold, without anti-aliasing; each pass collects
      // Ink over the whole cell_side square.
      ASSERT_EQ(PrepareCell(t, face, Bytes(ch), Count(ch), 32, b, false), 0);
      std::vector<bool> &ink = b ? bold : plain;
      for (int y = 0; y < t.cell_side; ++y)
        for (int x = 0; x < t.cell_side; ++x)
          ink.push_back(Ink(t, x, y));
    }
    EXPECT_NE(std::count(plain.begin(), plain.end(), true), 0);
    // Equal ink shows no simulated smear was added, unlike a face drawn with the smear in
    // SimulatedBoldSmears below.
    EXPECT_EQ(bold, plain);
  }
  // The skip fires only when neither font could be linked, so a machine with one of them still
  // checks it.
  if (!tried) GTEST_SKIP() << "neither bold-only test font is installed";
}

// Faces without outlines (colour bitmap emoji) can't be drawn into one-bit cells: not listed.
// Every face the system lists draws a character without failing.
TEST(FaceList, OnlyFacesTheGlyphCellsCanDrawAreListed) {
  OneFontFolder emoji("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
  if (emoji.ok) {
    // A folder holding only that font must give an empty face list.
    EXPECT_TRUE(FacesFrom({emoji.dir}).empty());
  }
  FontSources system;
  const auto faces = ListFaces(system);
  ASSERT_FALSE(faces.empty());
  GlyphRenderer renderer;
  // A 64 x 64 cell at one bit per pixel takes 512 bytes.
  std::vector<std::uint8_t> cell(64 * 64 / 8);
  for (const FontFace &f : faces) {
    EXPECT_EQ(f.file.find("NotoColorEmoji"), std::string::npos) << f.name;
    // Every listed face must render "A" at size 20 from its plain file and, with the bold flag,
    // from bold_file.
    EXPECT_TRUE(renderer.RenderCell(f, 20, false, Bytes(kA), 1, cell.data(), 64))
        << f.name << " " << f.file;
    EXPECT_TRUE(renderer.RenderCell(f, 20, true, Bytes(kA), 1, cell.data(), 64))
        << f.name << " " << f.bold_file;
  }
}

// With only Unifont, which has no Windows name, every slot falls back to face 0. With the IPA
// folders every slot takes the Windows Gothic alias, which sorts after the Unifont entry from the
// first folder, so its index is above 0.
TEST(DefaultFace, SlotsTakeTheFirstWindowsFaceListedElseFaceZero) {
  TextState uni;
  InitFontsWith(uni, FacesFrom({kUnifontDir}));
  ASSERT_FALSE(uni.faces.empty());
  for (const FontSlot &s : uni.slots)
    EXPECT_EQ(s.face, 0);

  TextState ipa;
  InitFontsWith(ipa, FacesFrom({kUnifontDir, kIpaGothicDir, kIpaMinchoDir}));
  const int gothic = FaceNamed(ipa, Sjis("ＭＳ ゴシック"));
  ASSERT_GT(gothic, 0);
  for (const FontSlot &s : ipa.slots)
    EXPECT_EQ(s.face, gothic);
  EXPECT_EQ(ipa.current_slot, 0);
}

// -- cells ------------------------------------------------------------------------------------

// The ink of a character's cell at a glyph size without anti-aliasing, as rows of booleans.
std::vector<std::vector<bool>> CellInk(UnifontText &u, const std::string &ch, int size) {
  // The cell is prepared plain and without anti-aliasing; EXPECT rather than ASSERT is used
  // because the function returns a value.
  EXPECT_EQ(PrepareCell(u.t, u.face, Bytes(ch), Count(ch), size, false, false), 0);
  std::vector<std::vector<bool>> ink(static_cast<std::size_t>(u.t.cell_side),
                                     std::vector<bool>(static_cast<std::size_t>(u.t.cell_side)));
  for (int y = 0; y < u.t.cell_side; ++y)
    for (int x = 0; x < u.t.cell_side; ++x)
      ink[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = Ink(u.t, x, y);
  return ink;
}

TEST(GlyphCell, UnifontCellsScaleExactlyOnTheGrid) {
  UnifontText u;
  ASSERT_GE(u.face, 0);
  for (const std::string &ch : {kA, kSmallG, kHiraganaA, kSquare, kKanji}) {
    SCOPED_TRACE(Utf8FromSjis(ch));
    // Unifont glyphs are 16-pixel bitmaps, so at 32 each glyph pixel must become a 2 x 2 block.
    const auto one = CellInk(u, ch, 16), two = CellInk(u, ch, 32);
    int inked = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // For example, pixel (5, 7) at size 32 comes from pixel (2, 3) at size 16.
        ASSERT_EQ(two[y][x], one[y / 2][x / 2]) << x << "," << y;
        inked += one[y / 2][x / 2];
      }
    }
    // Some ink is required, so the two cells are not trivially equal by both being blank; the
    // check below reads up to index 63, so the cell is at least 64 wide.
    EXPECT_GT(inked, 0);
    // Nothing outside the 16 x 16 glyph square at cell height 16.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        if (x >= 16 || y >= 16) ASSERT_FALSE(one[y][x]) << x << "," << y;
  }
}

TEST(GlyphCell, TheCacheGivesTheCellsRenderingGives) {
  UnifontText cached, fresh;
  // One state renders every cell fresh; the other may serve cells from its cache.
  fresh.t.cache.enabled = false;
  // Taken as proportional, so that both keep the ink's extent for measuring.
  cached.t.faces[static_cast<std::size_t>(cached.face)].proportional = 1;
  fresh.t.faces[static_cast<std::size_t>(fresh.face)].proportional = 1;
  // The second round is the one where the cached state reads cells the first round stored.
  for (int round = 0; round < 2; ++round) {
    for (const std::string &ch : {kA, kKanji, kSpace}) {
      for (bool bold : {false, true}) {
        ASSERT_EQ(PrepareCell(cached.t, cached.face, Bytes(ch), Count(ch), 24, bold, true), 0);
        ASSERT_EQ(PrepareCell(fresh.t, fresh.face, Bytes(ch), Count(ch), 24, bold, true), 0);
        // One bit per pixel, so the cell is side x side / 8 bytes.
        const std::size_t n = static_cast<std::size_t>(fresh.t.cell_side) * fresh.t.cell_side / 8;
        ASSERT_EQ(std::memcmp(cached.t.cell.data(), fresh.t.cell.data(), n), 0);
        EXPECT_EQ(cached.t.cell_top, fresh.t.cell_top);
        EXPECT_EQ(cached.t.cell_right, fresh.t.cell_right);
      }
    }
  }
  // The cache must really have stored cells, or the test would only compare two fresh renders.
  EXPECT_FALSE(cached.t.cache.cells.empty());
}

TEST(GlyphCell, SimulatedBoldSmearsTheInkRightByAPixelPer24OfHeight) {
  UnifontText u;
  struct Case {
    int size;
    bool aa;
    int smear; // font height / 24
  };
  // The smear is the render height over 24, and anti-aliasing renders at four times the size: 48 /
  // 24 = 2, 96 / 24 = 4 and 256 / 24 = 10.
  for (const Case c : {Case{48, false, 2}, Case{24, true, 4}, Case{64, true, 10}}) {
    ASSERT_EQ(PrepareCell(u.t, u.face, Bytes(kKanji), 2, c.size, false, c.aa), 0);
    const int side = u.t.cell_side;
    std::vector<std::vector<bool>> plain(static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        plain[y].push_back(Ink(u.t, x, y));
    ASSERT_EQ(PrepareCell(u.t, u.face, Bytes(kKanji), 2, c.size, true, c.aa), 0);
    int added = 0;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        bool want = false;
        // A bold pixel is inked if any plain pixel from x - smear to x is, copying ink up to smear
        // pixels right; the range stops at the left edge.
        for (int d = 0; d <= c.smear && x - d >= 0; ++d)
          want |= plain[y][x - d];
        ASSERT_EQ(Ink(u.t, x, y), want) << c.size << " at " << x << "," << y;
        added += want && !plain[y][x];
      }
    }
    // At least one new pixel shows the smear actually widened the glyph.
    EXPECT_GT(added, 0);
  }
}

// -- anti-aliasing ----------------------------------------------------------------------------

TEST(AntiAlias, EachPixelIsEighteenPerInkedCellPixelOfItsBlock) {
  // Each screen pixel's alpha is 18 times the inked pixels in its 4 x 4 block, capped at 255; a
  // full block, 16 x 18 = 288, is capped.
  UnifontText u;
  // Glyph size 4 renders at cell height 16 (one unifont pixel per cell pixel), so each screen
  // pixel counts the ink of a 4 x 4 block of the glyph's own 16 x 16 bitmap.
  bool saw_full = false;
  for (const std::string &ch : {kA, kSmallG, kHiraganaA, kSquare, kKanji}) {
    SCOPED_TRACE(Utf8FromSjis(ch));
    const auto ink = CellInk(u, ch, 16);
    GlyphStyle s;
    s.size = s.height = 4;
    s.gradient = 0;
    s.colour1 = 0x102030;
    TestCanvas c(4, 4);
    DrawGlyph(u.t, u.face, Bytes(ch), Count(ch), s, 0, 0, 0, c.View());
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 4; ++i) {
        int count = 0;
        for (int y = 4 * j; y < 4 * j + 4; ++y)
          for (int x = 4 * i; x < 4 * i + 4; ++x)
            count += ink[y][x];
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min(255, 18 * count)) << 24 | 0x102030;
        EXPECT_EQ(c.At(i, j), want) << i << "," << j;
        saw_full |= count == 16;
      }
    }
  }
  // At least one full block must occur, so the cap is exercised.
  EXPECT_TRUE(saw_full);
}

TEST(AntiAlias, FullAndSevenInkBlocksOnBothNibbles) {
  TextState t;
  // Columns 0-3 (the high nibble) and 4-7 (the low nibble) of the first byte.
  const int full_rows = 4;
  // Block (1, 0) holds the first 7 pixels in row order, and block (0, 1) every other pixel, 8 of
  // 16.
  SetCell(t, 64, [&](int x, int y) {
    if (y < full_rows && x < 4) return true;                   // block (0, 0): 16 inks
    if (y < 4 && x >= 4 && x < 8) return (y * 4 + x - 4) < 7;  // block (1, 0): 7 inks
    if (y >= 4 && y < 8 && x < 4) return (y * 4 + x) % 2 == 0; // block (0, 1): 8 inks
    return false;
  });
  GlyphStyle s;
  s.size = s.height = 4;
  s.gradient = 0;
  s.colour1 = 0xABCDEF;
  TestCanvas c(4, 4);
  PaintCell(t, s, 0, 0, c.View());
  // 16 inks give 288, capped at 0xFF.
  EXPECT_EQ(c.At(0, 0), 0xFFABCDEFu);
  EXPECT_EQ(c.At(1, 0), 0x7EABCDEFu); // 7 x 18 = 126
  EXPECT_EQ(c.At(0, 1), 0x90ABCDEFu); // 8 x 18 = 144
  EXPECT_EQ(c.At(3, 3), 0x00ABCDEFu); // no ink: alpha 0
  EXPECT_EQ(CoverageAlpha(7), 126);
  // 15 x 18 = 270 is already past the cap.
  EXPECT_EQ(CoverageAlpha(15), 255);
}

// -- measuring --------------------------------------------------------------------------------

TEST(Measure, FixedPitchIsHalfTheSizeForOneByteAndTheSizeForTwo) {
  UnifontText u;
  struct Case {
    std::string ch;
    int size, height;
    bool aa;
    int width;
  };
  // A one-byte character is size / 2 wide and a two-byte one size wide, with integer division (17
  // gives 8, a space at 31 gives 15). The height is the height asked for, and anti-aliasing
  // changes neither.
  const Case cases[] = {{kA, 16, 20, true, 8},
                        {kA, 17, 3, false, 8},
                        {kHiraganaA, 24, 30, true, 24},
                        {kKanji, 25, 25, false, 25},
                        {kSpace, 31, 10, true, 15}};
  for (const Case &c : cases) {
    GlyphExtent g;
    ASSERT_EQ(
        MeasureGlyph(u.t, u.face, Bytes(c.ch), Count(c.ch), c.size, c.height, false, c.aa, &g), 0);
    EXPECT_EQ(g.width, c.width) << c.size;
    EXPECT_EQ(g.height, c.height) << c.size;
    // Measuring also records the width in slot 0.
    EXPECT_EQ(u.t.slots[0].last_width, c.width);
  }
}

TEST(Measure, ProportionalFacesMeasureTheInkOfTheCell) {
  TextState t;
  // Ink reaching column 37, from row 10 to the bottom of a 64-pixel cell.
  SetCell(t, 64, [](int x, int y) { return y == 10 && x == 37; });
  // Ink is measured from cell_top to the cell's bottom: 64 - 10 = 54 rows, and 37 columns to
  // cell_right. With anti-aliasing each is divided by 4 before the 4 is added; either result is
  // capped by size or height.
  t.cell_top = 10;
  t.cell_right = 37;
  struct Case {
    int size, height;
    bool aa;
    int width, h;
  };
  const Case cases[] = {
      {20, 20, true, 13, 17},  // 37 / 4 + 4, 54 / 4 + 4
      {10, 12, true, 10, 12},  // limited by size and height
      {60, 60, false, 41, 58}, // one cell pixel per screen pixel without anti-aliasing
      {30, 40, false, 30, 40},
  };
  for (const Case &c : cases) {
    const GlyphExtent g = MeasurePreparedCell(t, true, 1, c.size, c.height, c.aa);
    EXPECT_EQ(g.width, c.width) << c.size;
    EXPECT_EQ(g.height, c.h) << c.size;
  }
}

// -- painting ---------------------------------------------------------------------------------

// The colour of a channel at (i, j) of a w x h box, interpolated as the engine does.
int Lerp(int a, int b, int k, int n) {
  // Integer division truncates toward zero, e.g. a = 16, b = 240, k = 1, n = 2 gives 16 + 224 / 2
  // = 128. n must not be 0, so a box needs at least two pixels each way.
  return a + (b - a) * k / n;
}

// A straightforward painter: corners from the direction table, rotated into the unturned box,
// the gradient interpolated pixel by pixel, each pixel written at its turned place.
std::vector<std::uint32_t> ReferencePaint(const TextState &t, const GlyphStyle &s, int x, int y,
                                          TestCanvas canvas) {
  const int w = s.size, h = s.height;
  // The unturned w x h box must fit whole, or nothing is painted; a turned box is clipped pixel by
  // pixel further down.
  if (x < 0 || y < 0 || x + w - 1 >= canvas.width || y + h - 1 >= canvas.height) return canvas.px;
  const std::uint32_t c1 = s.colour1;
  // colour2 0xFFFFFFFF stands for colour1, giving a flat box.
  const std::uint32_t c2 = s.colour2 == 0xFFFFFFFFu ? c1 : s.colour2;
  std::uint32_t m = 0;
  for (int sh = 0; sh < 24; sh += 8) {
    const int a = c1 >> sh & 0xFF, b = c2 >> sh & 0xFF;
    // m is the per-channel midpoint: for 0xE0 and 0x20 it is 224 + (-192) / 2 = 128.
    m |= static_cast<std::uint32_t>(a + (b - a) / 2) << sh;
  }
  // Screen corners TL, TR, BL, BR per direction.
  const std::array<std::array<std::uint32_t, 4>, 9> table = {{{c1, c1, c1, c1},
                                                              {c1, c1, c2, c2},
                                                              {c2, c2, c1, c1},
                                                              {c1, c2, c1, c2},
                                                              {c2, c1, c2, c1},
                                                              {c1, m, m, c2},
                                                              {m, c1, c2, m},
                                                              {c2, m, m, c1},
                                                              {m, c2, c1, m}}};
  // Index 0 is flat, 1 and 2 run vertically, 3 and 4 horizontally, and 5 to 8 diagonally, with the
  // midpoint at the two off corners.
  const auto &scr = table[static_cast<std::size_t>(s.gradient)];
  enum { TL, TR, BL, BR };
  // Which screen corner each unturned corner (TL, TR, BL, BR) lands on after the turn.
  const int lands[4][4] = {{TL, TR, BL, BR}, {TR, BR, TL, BL}, {BR, BL, TR, TL}, {BL, TL, BR, TR}};
  std::uint32_t pre[4];
  // Each unturned corner takes the screen colour of the corner it lands on, so the gradient keeps
  // its on-screen direction. In turn 1, for example, unturned TL lands at screen TR, as the tx = h
  // - 1 - j mapping below gives for (0, 0).
  for (int k = 0; k < 4; ++k)
    pre[k] = scr[static_cast<std::size_t>(lands[s.rotation][k])];
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      std::uint32_t colour = 0;
      for (int sh = 0; sh < 24; sh += 8) {
        // Bilinear: first down the left and right edges by row j, then across between them by
        // column i.
        const int l = Lerp(pre[TL] >> sh & 0xFF, pre[BL] >> sh & 0xFF, j, h - 1);
        const int r = Lerp(pre[TR] >> sh & 0xFF, pre[BR] >> sh & 0xFF, j, h - 1);
        colour |= static_cast<std::uint32_t>(Lerp(l, r, i, w - 1)) << sh;
      }
      std::uint32_t pixel;
      if (s.anti_alias) {
        int count = 0;
        // Anti-aliasing reads the 4 x 4 cell block under the pixel, stopping at the cell's last
        // row.
        for (int yy = 4 * j; yy < 4 * j + 4 && yy < t.cell_side; ++yy)
          for (int xx = 4 * i; xx < 4 * i + 4; ++xx)
            count += Ink(t, xx, yy);
        pixel = static_cast<std::uint32_t>(std::min(255, 18 * count)) << 24 | colour;
      } else if (j < t.cell_side && Ink(t, i, j)) {
        pixel = 0xFF000000u | colour;
      } else if (s.opaque_cell) {
        // Without anti-aliasing, a pixel without ink is skipped when opaque_cell is set and
        // written opaque black when it is not.
        continue;
      } else {
        pixel = 0xFF000000u;
      }
      int tx = i, ty = j;
      if (s.rotation == 1) tx = h - 1 - j, ty = i;
      if (s.rotation == 2) tx = w - 1 - i, ty = h - 1 - j;
      if (s.rotation == 3) tx = j, ty = w - 1 - i;
      tx += x;
      ty += y;
      // Clipping after the turn: a turned box that is not square can reach past the area the first
      // check tested.
      if (tx < 0 || ty < 0 || tx >= canvas.width || ty >= canvas.height) continue;
      canvas.px[static_cast<std::size_t>(ty) * canvas.width + tx] = pixel;
    }
  }
  return canvas.px;
}

// About two thirds of the pixels are inked, and the fixed seed makes every run see the same cell.
void RandomCell(TextState &t, int side, unsigned seed) {
  std::mt19937 rng(seed);
  SetCell(t, side, [&](int, int) { return rng() % 3 != 0; });
}

TEST(Paint, NineDirectionsTimesFourTurnsMatchTheReference) {
  TextState t;
  RandomCell(t, CellSize(24), 7);
  const std::pair<int, int> boxes[] = {{24, 24}, {24, 17}, {9, 24}};
  // 3 box shapes x 3 modes x 9 directions x 4 turns give 324 paints, each compared whole at (3, 5)
  // on a 40 x 40 canvas.
  for (auto [size, height] : boxes) {
    for (int mode = 0; mode < 3; ++mode) {
      for (int dir = 0; dir <= 8; ++dir) {
        for (int rot = 0; rot <= 3; ++rot) {
          GlyphStyle s;
          s.size = size;
          s.height = height;
          s.colour1 = 0x10E040;
          s.colour2 = 0xF02085;
          s.gradient = dir;
          s.rotation = rot;
          s.anti_alias = mode == 0;
          s.opaque_cell = mode == 2;
          TestCanvas c(40, 40);
          const auto want = ReferencePaint(t, s, 3, 5, c);
          PaintCell(t, s, 3, 5, c.View());
          ASSERT_EQ(c.px, want) << "size " << size << "x" << height << " mode " << mode
                                << " direction " << dir << " turn " << rot;
        }
      }
    }
  }
}

TEST(Paint, TheGradientRunsAsOnScreenWhateverTheTurn) {
  TextState t;
  SetCell(t, 64, [](int, int) { return true; });
  for (int rot = 0; rot <= 3; ++rot) {
    GlyphStyle s;
    s.size = s.height = 8;
    s.anti_alias = false;
    s.colour1 = 0x0000FF;
    s.colour2 = 0xFF0000;
    s.gradient = 1; // top to bottom
    s.rotation = rot;
    TestCanvas c(8, 8);
    // With a fully inked cell, the top row must be colour1 and the bottom row colour2 under every
    // turn.
    PaintCell(t, s, 0, 0, c.View());
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(c.At(x, 0), 0xFF0000FFu) << "turn " << rot;
      EXPECT_EQ(c.At(x, 7), 0xFFFF0000u) << "turn " << rot;
    }
  }
}

TEST(Paint, TurnsMoveTheInkClockwise) {
  TextState t;
  // One ink pixel at the box's top-left corner.
  SetCell(t, 64, [](int x, int y) { return x == 0 && y == 0; });
  struct Case {
    int rotation, x, y;
  };
  // The ink at the box's top-left goes to top-right under turn 1, bottom-right under 2 and
  // bottom-left under 3; 4 and 200 draw as turn 0.
  const Case cases[] = {{0, 0, 0}, {1, 5, 0}, {2, 5, 5}, {3, 0, 5}, {4, 0, 0}, {200, 0, 0}};
  for (const Case &k : cases) {
    GlyphStyle s;
    s.size = s.height = 6;
    s.anti_alias = false;
    s.opaque_cell = true;
    s.gradient = 0;
    s.colour1 = 0x123456;
    s.rotation = k.rotation;
    TestCanvas c(6, 6);
    PaintCell(t, s, 0, 0, c.View());
    // With opaque_cell set, pixels without ink keep the canvas's sentinel value.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(c.At(x, y), x == k.x && y == k.y ? 0xFF123456u : kSentinel)
            << "turn " << k.rotation << " at " << x << "," << y;
  }
}

TEST(Paint, ColourTwoMinusOneAndThinBoxesUseColourOne) {
  TextState t;
  SetCell(t, 64, [](int, int) { return true; });
  struct Case {
    int size, height;
    std::uint32_t colour2;
  };
  // Flat colour is expected in every direction when colour2 is the "same" value or when a
  // one-pixel side leaves nothing to interpolate across.
  const Case cases[] = {{8, 8, 0xFFFFFFFFu}, {1, 8, 0x00FF00}, {8, 1, 0x00FF00}};
  for (const Case &k : cases) {
    for (int dir = 0; dir <= 8; ++dir) {
      GlyphStyle s;
      s.size = k.size;
      s.height = k.height;
      s.anti_alias = false;
      s.colour1 = 0xC01020;
      s.colour2 = k.colour2;
      s.gradient = dir;
      TestCanvas c(8, 8);
      PaintCell(t, s, 0, 0, c.View());
      for (int y = 0; y < k.height; ++y)
        for (int x = 0; x < k.size; ++x)
          ASSERT_EQ(c.At(x, y), 0xFFC01020u) << k.size << "x" << k.height << " dir " << dir;
    }
  }
}

// Which pixels of the canvas a draw wrote (a space writes its whole box opaque black).
std::vector<bool> Written(const TestCanvas &c) {
  // Pixels still holding kSentinel were not written.
  std::vector<bool> out;
  for (std::uint32_t p : c.px)
    out.push_back(p != kSentinel);
  return out;
}

TEST(Draw, ThickeningPaintsFiveBoxesAndShadowThreeEachOnlyWhereItFits) {
  UnifontText u;
  struct Case {
    std::int64_t offset, x, y;
    std::vector<std::pair<int, int>> boxes; // top-left corners of the boxes painted
  };
  // An offset of 0 or less paints one box. Offsets 1 to 10 thicken: the box plus four copies
  // shifted by the offset right, up, down and left. Above 10, a shadow paints three copies shifted
  // right, down and diagonally by offset - 10 (13 gives 3, 11 gives 1), without the box itself. A
  // copy that does not fit whole is skipped.
  const Case cases[] = {
      {0, 10, 10, {{10, 10}}},
      {-4, 10, 10, {{10, 10}}},
      {3, 10, 10, {{13, 10}, {10, 7}, {10, 10}, {10, 13}, {7, 10}}},
      {10, 10, 10, {{20, 10}, {10, 0}, {10, 10}, {10, 20}, {0, 10}}},
      {13, 10, 10, {{13, 10}, {10, 13}, {13, 13}}},
      {3, 1, 10, {{4, 10}, {1, 7}, {1, 10}, {1, 13}}}, // the one at x = -2 does not fit
      {11, 20, 20, {{21, 20}, {20, 21}, {21, 21}}},
      {15, 30, 30, {}}, // all past the canvas's edge
  };
  for (const Case &k : cases) {
    GlyphStyle s;
    s.size = 8;
    s.height = 6;
    s.anti_alias = false;
    TestCanvas c(40, 40);
    const int advance = DrawGlyph(u.t, u.face, Bytes(kSpace), 1, s, k.offset, k.x, k.y, c.View());
    // A one-byte character advances half the size, 8 / 2 = 4, whatever is painted.
    EXPECT_EQ(advance, 4);
    std::vector<bool> want(c.px.size());
    for (auto [bx, by] : k.boxes)
      for (int y = by; y < by + 6; ++y)
        for (int x = bx; x < bx + 8; ++x)
          want[static_cast<std::size_t>(y) * 40 + x] = true;
    EXPECT_EQ(Written(c), want) << "offset " << k.offset << " at " << k.x << "," << k.y;
  }
}

TEST(Draw, ThickeningWithInkOnlyCellsIsTheUnionOfTheShiftedInk) {
  UnifontText u;
  GlyphStyle s;
  s.size = s.height = 16;
  s.anti_alias = false;
  s.opaque_cell = true;
  s.gradient = 0;
  s.colour1 = 0x00FF00;
  TestCanvas plain(40, 40), thick(40, 40);
  DrawGlyph(u.t, u.face, Bytes(kKanji), 2, s, 0, 12, 12, plain.View());
  DrawGlyph(u.t, u.face, Bytes(kKanji), 2, s, 2, 12, 12, thick.View());
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      auto ink = [&](int dx, int dy) {
        const int sx = x - dx, sy = y - dy;
        return sx >= 0 && sy >= 0 && sx < 40 && sy < 40 && plain.At(sx, sy) != kSentinel;
      };
      // With opaque_cell only inked pixels are written, so thickening by 2 must equal the plain
      // ink shifted 2 each way, joined with the unshifted ink.
      const bool want = ink(0, 0) || ink(2, 0) || ink(-2, 0) || ink(0, 2) || ink(0, -2);
      ASSERT_EQ(thick.At(x, y) != kSentinel, want) << x << "," << y;
    }
  }
}

TEST(Draw, AGlyphAtMinusOnePaintsNothingButAdvances) {
  UnifontText u;
  GlyphStyle s;
  s.size = s.height = 16;
  for (std::int64_t x : {-1, -100}) {
    TestCanvas c(64, 64);
    // A negative x or y paints nothing, yet still returns the advance: 16 for the two-byte
    // character and 8 for the one-byte one at size 16.
    EXPECT_EQ(DrawGlyph(u.t, u.face, Bytes(kKanji), 2, s, 0, x, 0, c.View()), 16);
    EXPECT_EQ(DrawGlyph(u.t, u.face, Bytes(kA), 1, s, 0, 0, x, c.View()), 8);
    EXPECT_EQ(Written(c), std::vector<bool>(c.px.size()));
  }
}

// The canvases below are exactly as large as the box: a write past them is a heap overflow
// that AddressSanitizer reports.
TEST(Draw, ATurnedBoxThatIsNotSquareIsClippedToTheCanvas) {
  TextState t;
  RandomCell(t, CellSize(20), 3);
  // Turns 1 and 3 make the 20 x 8 box 8 x 20, taller than the 20 x 8 canvas, so both painters must
  // clip it the same way.
  for (int rot : {1, 3}) {
    for (bool aa : {true, false}) {
      GlyphStyle s;
      s.size = 20;
      s.height = 8;
      s.rotation = rot;
      s.anti_alias = aa;
      s.colour2 = 0x000000;
      TestCanvas c(20, 8);
      const auto want = ReferencePaint(t, s, 0, 0, c);
      PaintCell(t, s, 0, 0, c.View());
      EXPECT_EQ(c.px, want);
    }
  }
}

TEST(Draw, RowsBelowTheCellHaveNoInk) {
  TextState t;
  const int side = CellSize(8); // 96
  SetCell(t, side, [](int, int) { return true; });
  GlyphStyle s;
  s.size = 8;
  s.height = 200;
  s.gradient = 0;
  s.colour1 = 0x112233;
  for (bool aa : {true, false}) {
    s.anti_alias = aa;
    TestCanvas c(8, 200);
    PaintCell(t, s, 0, 0, c.View());
    // A full 96-row cell covers 96 / 4 = 24 screen rows with anti-aliasing and 96 rows without.
    // Rows below get alpha 0 with anti-aliasing and opaque black without.
    const int inked_rows = aa ? side / 4 : side;
    for (int y = 0; y < 200; ++y)
      EXPECT_EQ(c.At(3, y), y < inked_rows ? 0xFF112233u : (aa ? 0x00112233u : 0xFF000000u)) << y;
  }
}

TEST(CharLength, ALeadByteAtTheEndStandsAlone) {
  struct Case {
    std::string text;
    std::vector<int> lengths;
  };
  // "\x82" as the last byte counts alone, while "\xA0" followed by a byte counts as two.
  const Case cases[] = {{"A\x82\xA0"
                         "B",
                         {1, 2, 1}},
                        {"\x82", {1}},
                        {"A\x82", {1, 1}},
                        {"\xA0\x41", {2}},
                        {"\x7F\x80", {1, 1}}};
  for (const Case &k : cases) {
    std::vector<int> got;
    const char *end = k.text.data() + k.text.size();
    // Each length must be at least 1, or the loop would never advance; a lone last lead byte
    // counting 1 keeps p from stepping past end.
    for (const char *p = k.text.data(); p < end; p += got.back())
      got.push_back(CharLength(p, end));
    EXPECT_EQ(got, k.lengths);
  }
}

} // namespace
} // namespace zn::test
