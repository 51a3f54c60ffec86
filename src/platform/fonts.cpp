// Font faces through fontconfig, glyph cells through FreeType in monochrome mode.
#include "platform/fonts.h"

#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <iconv.h>
#include <map>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

namespace zn {
namespace {

// -- listing ----------------------------------------------------------------------------------

struct FamilyFiles {
  std::string english;
  std::string japanese;
  bool fixed = false;
  bool japanese_script = false;
  // Best regular and bold style so far: how far from the wanted style (Rank), file, index.
  long regular_distance = 1L << 40, bold_distance = 1L << 40;
  std::string regular_file, bold_file;
  int regular_index = 0, bold_index = 0;
};

std::string StringOf(FcPattern *p, const char *object, int n) {
  FcChar8 *s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch || !s) return {};
  return reinterpret_cast<const char *>(s);
}

int IntOf(FcPattern *p, const char *object, int fallback) {
  int v = 0;
  return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}

// How far a style is from the wanted weight: GDI gives the nearest style of a family, upright
// before slanted, then the nearest weight, then the nearest width. Smaller is nearer.
constexpr long kSlanted = 1L << 30;
long Rank(FcPattern *p, int weight, int wanted) {
  const bool slanted = IntOf(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  const int width = std::abs(IntOf(p, FC_WIDTH, FC_WIDTH_NORMAL) - FC_WIDTH_NORMAL);
  return (slanted ? kSlanted : 0) + std::abs(weight - wanted) * 1024L + std::min(width, 1023);
}

// True for a style the glyph cells can be drawn from: FreeType outlines. Colour bitmap faces
// (emoji) count as scalable for fontconfig but have no outline to draw in one bit.
bool Drawable(FcPattern *p) {
  FcBool outline = FcFalse;
  return FcPatternGetBool(p, FC_OUTLINE, 0, &outline) == FcResultMatch && outline;
}

void Collect(FcConfig *config, FcFontSet *set, std::map<std::string, FamilyFiles> *families) {
  if (!set) return;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern *p = set->fonts[i];
    if (!Drawable(p)) continue;
    const std::string family = StringOf(p, FC_FAMILY, 0);
    const std::string file = StringOf(p, FC_FILE, 0);
    if (family.empty() || file.empty()) continue;
    FamilyFiles &f = (*families)[family];
    f.english = family;
    for (int n = 1; f.japanese.empty(); ++n) {
      const std::string name = StringOf(p, FC_FAMILY, n);
      if (name.empty()) break;
      if (StringOf(p, FC_FAMILYLANG, n) == "ja") f.japanese = name;
    }
    const int spacing = IntOf(p, FC_SPACING, FC_PROPORTIONAL);
    // GDI reports the dual-width CJK faces (full-width kanji, half-width Latin) as fixed pitch.
    if (spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL) f.fixed = true;
    FcLangSet *langs = nullptr;
    if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch && langs &&
        FcLangSetHasLang(langs, reinterpret_cast<const FcChar8 *>("ja")) == FcLangEqual)
      f.japanese_script = true;
    const int weight = IntOf(p, FC_WEIGHT, FC_WEIGHT_REGULAR);
    const int index = IntOf(p, FC_INDEX, 0);
    const long regular = Rank(p, weight, FC_WEIGHT_REGULAR);
    if (regular < f.regular_distance) {
      f.regular_distance = regular;
      f.regular_file = file;
      f.regular_index = index;
    }
    const long bold = Rank(p, weight, FC_WEIGHT_BOLD);
    if (weight >= FC_WEIGHT_BOLD && bold < f.bold_distance) {
      f.bold_distance = bold;
      f.bold_file = file;
      f.bold_index = index;
    }
  }
  (void)config;
}

std::vector<FontFace> FacesOf(const std::map<std::string, FamilyFiles> &families) {
  std::vector<FontFace> out;
  for (const auto &[key, f] : families) {
    if (f.regular_file.empty()) continue;
    FontFace face;
    std::string sjis;
    if (!f.japanese.empty() && SjisFromUtf8(f.japanese, &sjis))
      face.name = sjis;
    else if (SjisFromUtf8(f.english, &sjis))
      face.name = sjis;
    else
      continue; // a name scripts could not write
    if (face.name.empty() || face.name[0] == '@') continue;
    face.proportional = f.fixed ? 0 : 1;
    face.non_japanese = f.japanese_script ? 0 : 1;
    face.file = f.regular_file;
    face.index = f.regular_index;
    // A family whose only bold style is slanted draws its upright bold simulated; one with
    // only a bold style draws it for both weights.
    if ((f.bold_distance >= kSlanted) == (f.regular_distance >= kSlanted)) {
      face.bold_file = f.bold_file;
      face.bold_index = f.bold_index;
    }
    out.push_back(std::move(face));
  }
  std::sort(out.begin(), out.end(),
            [](const FontFace &a, const FontFace &b) { return a.name < b.name; });
  return out;
}

FcObjectSet *ListedObjects() {
  return FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_INDEX, FC_SPACING, FC_LANG,
                          FC_SLANT, FC_WEIGHT, FC_WIDTH, FC_OUTLINE, nullptr);
}

// A game's folder is scanned file by file: no configuration, so no font cache is written into
// the game's or the user's folders.
std::vector<FontFace> ListFolder(const std::string &folder) {
  std::map<std::string, FamilyFiles> families;
  std::error_code ec;
  std::vector<std::string> files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  FcFontSet *set = FcFontSetCreate();
  for (const std::string &file : files) {
    int count = 0;
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8 *>(file.c_str()), -1, nullptr, &count, set);
  }
  Collect(nullptr, set, &families);
  FcFontSetDestroy(set);
  return FacesOf(families);
}

std::vector<FontFace> ListSystem() {
  FcConfig *config = FcInitLoadConfigAndFonts();
  std::map<std::string, FamilyFiles> families;
  if (config) {
    FcPattern *pattern = FcPatternCreate();
    FcObjectSet *objects = ListedObjects();
    FcFontSet *set = FcFontList(config, pattern, objects);
    Collect(config, set, &families);
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  return FacesOf(families);
}

} // namespace

const std::vector<FaceAlias> &WindowsFaceAliases() {
  // Rows for one Windows name are tried in order; the first installed family stands in.
  static const std::vector<FaceAlias> aliases = [] {
    const char *rows[][2] = {
        {"ＭＳ ゴシック", "IPAゴシック"},
        {"ＭＳ Ｐゴシック", "IPA Pゴシック"},
        {"ＭＳ 明朝", "IPA明朝"},
        {"ＭＳ Ｐ明朝", "IPA P明朝"},
        {"標準ゴシック", "IPAゴシック"},
        {"標準明朝", "IPA明朝"},
        {"MS Gothic", "IPAゴシック"},
        {"MS PGothic", "IPA Pゴシック"},
        {"MS Mincho", "IPA明朝"},
        {"MS PMincho", "IPA P明朝"},
        {"ＭＳ ゴシック", "Noto Sans Mono CJK JP"},
        {"ＭＳ Ｐゴシック", "Noto Sans CJK JP"},
        {"ＭＳ 明朝", "Noto Serif CJK JP"},
        {"ＭＳ Ｐ明朝", "Noto Serif CJK JP"},
        {"標準ゴシック", "Noto Sans Mono CJK JP"},
        {"標準明朝", "Noto Serif CJK JP"},
    };
    static std::vector<std::string> texts;
    texts.reserve(2 * std::size(rows));
    std::vector<FaceAlias> out;
    for (const auto &row : rows) {
      texts.push_back(Sjis(row[0]));
      texts.push_back(Sjis(row[1]));
    }
    for (std::size_t i = 0; i < std::size(rows); ++i)
      out.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
    return out;
  }();
  return aliases;
}

std::vector<FontFace> ListFaces(const FontSources &sources) {
  std::vector<FontFace> faces;
  auto add = [&](std::vector<FontFace> group) {
    for (FontFace &f : group) {
      const bool seen = std::any_of(faces.begin(), faces.end(),
                                    [&](const FontFace &g) { return g.name == f.name; });
      if (!seen) faces.push_back(std::move(f));
    }
  };
  for (const std::string &folder : sources.folders)
    add(ListFolder(folder));
  if (sources.system_fonts) add(ListSystem());
  const std::size_t real = faces.size();
  for (const FaceAlias &a : WindowsFaceAliases()) {
    auto named = [&](const char *n) {
      return std::find_if(faces.begin(), faces.end(),
                          [&](const FontFace &g) { return g.name == n; });
    };
    if (named(a.windows_name) != faces.end()) continue;
    auto target = std::find_if(faces.begin(), faces.begin() + static_cast<long>(real),
                               [&](const FontFace &g) { return g.name == a.family; });
    if (target == faces.begin() + static_cast<long>(real)) continue;
    FontFace alias = *target;
    alias.name = a.windows_name;
    faces.push_back(std::move(alias));
  }
  return faces;
}

// -- rendering --------------------------------------------------------------------------------

struct OpenFace {
  FT_Face face = nullptr;
  FT_F26Dot6 char_size = -1; // the size set last, so that it is set again only on a change
  long ascent = 0, descent = 0;
};

struct GlyphRenderer::Impl {
  FT_Library library = nullptr;
  iconv_t to_utf32 = reinterpret_cast<iconv_t>(-1);
  std::map<std::pair<std::string, int>, OpenFace> faces;

  Impl() {
    if (FT_Init_FreeType(&library)) library = nullptr;
    to_utf32 = iconv_open("UTF-32LE", "CP932");
  }
  ~Impl() {
    for (auto &[key, f] : faces)
      if (f.face) FT_Done_Face(f.face);
    if (library) FT_Done_FreeType(library);
    if (to_utf32 != reinterpret_cast<iconv_t>(-1)) iconv_close(to_utf32);
  }

  // One character's Shift-JIS bytes (at most two) as code points; returns their count.
  int Convert(const unsigned char *bytes, int count, char32_t out[4]) {
    if (to_utf32 == reinterpret_cast<iconv_t>(-1) || count <= 0) return 0;
    iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
    char *src = reinterpret_cast<char *>(const_cast<unsigned char *>(bytes));
    std::size_t src_left = static_cast<std::size_t>(std::min(count, 2));
    char buf[4 * sizeof(char32_t)];
    char *dst = buf;
    std::size_t dst_left = sizeof buf;
    while (src_left > 0) {
      if (iconv(to_utf32, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
      // A byte that names no character (or a lead byte without its trail) draws nothing.
      ++src;
      --src_left;
      iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
    }
    const int n = static_cast<int>((sizeof buf - dst_left) / sizeof(char32_t));
    std::memcpy(out, buf, static_cast<std::size_t>(n) * sizeof(char32_t));
    return n;
  }

  OpenFace *Open(const std::string &file, int index) {
    auto [it, fresh] = faces.try_emplace({file, index});
    OpenFace &f = it->second;
    if (fresh && library) {
      if (FT_New_Face(library, file.c_str(), index, &f.face)) f.face = nullptr;
      if (f.face) {
        // GDI's cell height spans the Windows ascent and descent; faces without them use the
        // horizontal header's, and the em square as the last resort.
        const auto *os2 = static_cast<const TT_OS2 *>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
        if (os2 && os2->usWinAscent + os2->usWinDescent > 0) {
          f.ascent = os2->usWinAscent;
          f.descent = os2->usWinDescent;
        } else if (f.face->ascender - f.face->descender > 0) {
          f.ascent = f.face->ascender;
          f.descent = -f.face->descender;
        } else {
          f.ascent = f.face->units_per_EM;
          f.descent = 0;
        }
      }
    }
    return f.face ? &f : nullptr;
  }
};

GlyphRenderer::GlyphRenderer() : impl_(std::make_unique<Impl>()) {}
GlyphRenderer::~GlyphRenderer() = default;

std::vector<char32_t> GlyphRenderer::CodePoints(const unsigned char *bytes, int count) {
  char32_t cps[4];
  const int n = impl_->Convert(bytes, count, cps);
  return std::vector<char32_t>(cps, cps + n);
}

namespace {

// Ink of a FreeType bitmap placed with its top-left corner at (left, top), clipped to the cell.
void Blit(const FT_Bitmap &bm, int left, int top, std::uint8_t *cell, int side) {
  const int stride = side / 8;
  const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
  // A monochrome bitmap inside the cell goes a byte at a time (the common case).
  const bool bytewise = mono && left >= 0 && left + static_cast<int>(bm.width) <= side;
  const int shift = left & 7, first = left >> 3;
  const int src_bytes = (static_cast<int>(bm.width) + 7) / 8;
  for (unsigned row = 0; row < bm.rows; ++row) {
    const int y = top + static_cast<int>(row);
    if (y < 0 || y >= side) continue;
    const unsigned char *src = bm.buffer + static_cast<long>(row) * bm.pitch;
    std::uint8_t *dst = cell + static_cast<std::size_t>(y) * stride;
    if (bytewise) {
      for (int k = 0; k < src_bytes; ++k) {
        const unsigned b = src[k];
        if (!b) continue;
        dst[first + k] &= static_cast<std::uint8_t>(~(b >> shift));
        if (shift && first + k + 1 < stride)
          dst[first + k + 1] &= static_cast<std::uint8_t>(~(b << (8 - shift)));
      }
      continue;
    }
    for (unsigned col = 0; col < bm.width; ++col) {
      const bool ink = mono ? (src[col >> 3] >> (7 - (col & 7))) & 1 : src[col] >= 128;
      const int x = left + static_cast<int>(col);
      if (!ink || x < 0 || x >= side) continue;
      dst[x >> 3] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
    }
  }
}

// GDI's simulated bold: the ink is smeared to the right by `amount` pixels. Each pass ORs the
// row with itself shifted right, doubling the smear, so a wide smear takes a few passes.
void Embolden(std::uint8_t *cell, int side, int amount) {
  const int stride = side / 8;
  std::vector<std::uint8_t> ink(static_cast<std::size_t>(stride));
  for (int y = 0; y < side; ++y) {
    std::uint8_t *row = cell + static_cast<std::size_t>(y) * stride;
    bool any = false;
    for (int i = 0; i < stride; ++i) {
      ink[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(~row[i]);
      any |= ink[static_cast<std::size_t>(i)] != 0;
    }
    if (!any) continue;
    for (int covered = 1; covered <= amount;) {
      const int k = std::min(covered, amount + 1 - covered);
      const int bytes = k / 8, bits = k % 8;
      // From the right so that each byte reads the bytes to its left before they change.
      for (int i = stride - 1; i >= 0; --i) {
        const int from = i - bytes;
        unsigned v = 0;
        if (from >= 0) v = ink[static_cast<std::size_t>(from)] >> bits;
        if (bits && from - 1 >= 0) v |= ink[static_cast<std::size_t>(from - 1)] << (8 - bits);
        ink[static_cast<std::size_t>(i)] |= static_cast<std::uint8_t>(v);
      }
      covered += k;
    }
    for (int i = 0; i < stride; ++i)
      row[i] = static_cast<std::uint8_t>(~ink[static_cast<std::size_t>(i)]);
  }
}

} // namespace

bool GlyphRenderer::RenderCell(const FontFace &font, int height, bool bold,
                               const unsigned char *bytes, int count, std::uint8_t *cell,
                               int side) {
  std::memset(cell, 0xFF, static_cast<std::size_t>(side) * side / 8);
  const bool own_bold = bold && !font.bold_file.empty();
  OpenFace *f =
      own_bold ? impl_->Open(font.bold_file, font.bold_index) : impl_->Open(font.file, font.index);
  if (!f || height <= 0) return false;
  const long span = f->ascent + f->descent;
  // GDI's cell height covers the Windows ascent and descent: the em is scaled down to fit.
  const double em = static_cast<double>(height) * f->face->units_per_EM / span;
  const FT_F26Dot6 char_size = std::max<FT_F26Dot6>(64, std::lround(em * 64));
  if (char_size != f->char_size) {
    if (FT_Set_Char_Size(f->face, 0, char_size, 72, 72)) {
      f->char_size = -1;
      return false;
    }
    f->char_size = char_size;
  }
  const int baseline =
      static_cast<int>(std::lround(static_cast<double>(height) * f->ascent / span));
  int pen = 0;
  char32_t cps[4];
  const int n = impl_->Convert(bytes, count, cps);
  for (int k = 0; k < n; ++k) {
    const char32_t cp = cps[k];
    if (FT_Load_Char(f->face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) continue;
    const FT_GlyphSlot g = f->face->glyph;
    Blit(g->bitmap, pen + g->bitmap_left, baseline - g->bitmap_top, cell, side);
    pen += static_cast<int>((g->advance.x + 32) >> 6);
  }
  if (bold && !own_bold) Embolden(cell, side, std::max(1, height / 24));
  return true;
}

} // namespace zn
