// Glyphs of size 24 with anti-aliasing drawn into a 1280 x 720 layer buffer: 1000 different
// characters with the cell cache off (every glyph rendered by FreeType), and the same 1000
// again with the cache warm. Beside them, in the same run, FreeType alone loading and
// rendering the same characters: monochrome at the cell's pixel size (96, the work our
// uncached path asks of FreeType) and anti-aliased at 24 pixels (what a renderer of its own
// would ask).
//
// Figures that matter (docs/performance.md): Uncached over FreeTypeMono96 (goal: at most 1.3)
// and Uncached over Cached (goal: at least 5).
#include "platform/text.h"
#include "text/glyph.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <ft2build.h>
#include <string>
#include <vector>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace {

constexpr int kSize = 24, kWidth = 1280, kHeight = 720;
const char kFaceDir[] = "/usr/share/fonts/opentype/ipafont-gothic";

// 1000 different characters as a dialogue has them: kana, then the first kanji rows.
std::vector<std::string> Characters() {
  std::vector<std::string> out;
  for (int lead : {0x82, 0x83, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D}) {
    for (int trail = 0x40; trail <= 0xFC && out.size() < 1000; ++trail) {
      if (trail == 0x7F) continue;
      const std::string ch{static_cast<char>(lead), static_cast<char>(trail)};
      if (zn::Utf8FromSjis(ch).find("\xEF\xBF\xBD") != std::string::npos) continue;
      out.push_back(ch);
    }
  }
  out.resize(std::min<std::size_t>(out.size(), 1000));
  return out;
}

struct Fixture {
  zn::TextState t;
  int face = 0;
  std::vector<std::string> chars = Characters();
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kWidth * kHeight * 4);
  zn::GlyphStyle style;
  Fixture() {
    zn::FontSources s;
    s.folders = {kFaceDir};
    s.system_fonts = false;
    zn::InitFonts(t, s);
    for (std::size_t i = 0; i < t.faces.size(); ++i)
      if (t.faces[i].name == zn::Sjis("IPAゴシック")) face = static_cast<int>(i);
    style.size = style.height = kSize;
    style.anti_alias = true;
    style.gradient = 1;
    style.colour1 = 0xFFFFFF;
    style.colour2 = 0x8080FF;
  }
  // All 1000 glyphs, line by line.
  void DrawAll() {
    const zn::Canvas canvas{pixels.data(), kWidth, kHeight};
    int x = 0, y = 0;
    for (const std::string &ch : chars) {
      x += zn::DrawGlyph(t, face, reinterpret_cast<const unsigned char *>(ch.data()), 2, style, 0,
                         x, y, canvas);
      if (x + kSize > kWidth) {
        x = 0;
        y = (y + kSize) % (kHeight - kSize);
      }
    }
  }
};

Fixture &Shared() {
  static Fixture f;
  return f;
}

void BM_Uncached(benchmark::State &state) {
  Fixture &f = Shared();
  f.t.cache.enabled = false;
  for (auto _ : state) {
    f.DrawAll();
    benchmark::DoNotOptimize(f.pixels.data());
  }
  f.t.cache.enabled = true;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Uncached)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Cached(benchmark::State &state) {
  Fixture &f = Shared();
  f.t.cache.enabled = true;
  f.DrawAll(); // warm
  for (auto _ : state) {
    f.DrawAll();
    benchmark::DoNotOptimize(f.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Cached)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// FreeType alone: the same face and characters (as code points, converted before the loop).
void FreeTypeAlone(benchmark::State &state, bool mono) {
  Fixture &f = Shared();
  const zn::FontFace &font = f.t.faces[static_cast<std::size_t>(f.face)];
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  if (FT_New_Face(lib, font.file.c_str(), font.index, &face)) {
    state.SkipWithError("face");
    return;
  }
  const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const long span = os2->usWinAscent + os2->usWinDescent;
  const int height = mono ? 4 * kSize : kSize;
  FT_Set_Char_Size(face, 0, std::lround(64.0 * height * face->units_per_EM / span), 72, 72);
  zn::GlyphRenderer converter;
  std::vector<char32_t> cps;
  for (const std::string &ch : f.chars) {
    auto v = converter.CodePoints(reinterpret_cast<const unsigned char *>(ch.data()), 2);
    cps.push_back(v.empty() ? U'?' : v[0]);
  }
  const FT_Int32 flags = FT_LOAD_RENDER | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
  for (auto _ : state) {
    for (char32_t cp : cps) {
      FT_Load_Char(face, cp, flags);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
void BM_FreeTypeMono96(benchmark::State &state) {
  FreeTypeAlone(state, true);
}
void BM_FreeTypeGray24(benchmark::State &state) {
  FreeTypeAlone(state, false);
}
BENCHMARK(BM_FreeTypeMono96)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FreeTypeGray24)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
