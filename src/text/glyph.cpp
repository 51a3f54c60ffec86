// Glyph cells, measuring and painting.
#include "text/glyph.h"

#include "base/error_report.h"
#include "platform/text.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstring>

namespace zn {

// -- tables -----------------------------------------------------------------------------------

const std::array<std::uint16_t, 256> kCoverageTable = [] {
  // Builds the anti-aliasing coverage counts for one byte of a cell row, where a clear bit is ink
  // and the high nibble holds the left four columns. High counts the clear bits of the high nibble
  // and low those of the low nibble, so each half is the ink of one screen pixel's four columns.
  // Example: 0x0F has an all-clear high nibble, giving high 4, low 0, entry 0x0400.
  std::array<std::uint16_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int high = 0, low = 0;
    for (int bit = 0; bit < 4; ++bit) {
      if (!((b >> (4 + bit)) & 1)) ++high;
      if (!((b >> bit) & 1)) ++low;
    }
    // Packing the counts as high * 256 + low lets PaintCell add four rows' entries at once; each
    // half then stays at most 16, below 256.
    t[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(high * 256 + low);
  }
  return t;
}();

// -- faces and slots --------------------------------------------------------------------------

namespace {
// The faces a new slot looks for, first found wins (Shift-JIS).
const char *const kDefaultFaces[] = {
    "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E",         // ＭＳ ゴシック
    "\x95\x57\x8F\x80\x83\x53\x83\x56\x83\x62\x83\x4E",             // 標準ゴシック
    "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", // ＭＳ Ｐゴシック
    "\x82\x6C\x82\x72\x20\x96\xBE\x92\xA9",                         // ＭＳ 明朝
    "\x95\x57\x8F\x80\x96\xBE\x92\xA9",                             // 標準明朝
};
} // namespace

// Replaces the face list and empties the cell cache. It resets every slot and gives it the first
// default face present in the list; a slot where none is found keeps FontSlot{}'s face. The
// renderer is created only when there is none yet.
void InitFontsWith(TextState &t, std::vector<FontFace> faces) {
  t.faces = std::move(faces);
  if (!t.renderer) t.renderer = std::make_unique<GlyphRenderer>();
  t.cache.cells.clear();
  t.cache.bytes = 0;
  for (int s = 0; s < kFontSlotCount; ++s) {
    t.slots[s] = FontSlot{};
    // SelectFaceByName writes to the current slot, so the slot being set up is made current first;
    // slot 0 is restored after the loop.
    t.current_slot = s;
    for (const char *name : kDefaultFaces)
      if (SelectFaceByName(t, name)) break;
  }
  t.current_slot = 0;
  t.buffer_settings = TextSettings{};
}

void InitFonts(TextState &t, const FontSources &sources) {
  InitFontsWith(t, ListFaces(sources));
}

void SelectSlot(TextState &t, int slot) {
  t.current_slot = slot;
}

// An index outside the face list returns 0 and leaves the slot's face unchanged.
int SelectFaceByIndex(TextState &t, int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= t.faces.size()) return 0;
  t.slots[t.current_slot].face = n;
  return 1;
}

// Names compare byte for byte, so case matters; with duplicate names the lowest index wins.
int SelectFaceByName(TextState &t, const char *name) {
  for (std::size_t i = 0; i < t.faces.size(); ++i) {
    if (t.faces[i].name == name) {
      t.slots[t.current_slot].face = static_cast<std::int32_t>(i);
      return 1;
    }
  }
  return 0;
}

int CharLength(const char *p, const char *end) {
  // A lead byte at the end of the text stands alone: its trail would be the terminator.
  return IsSjisLead(static_cast<unsigned char>(*p)) && p + 1 < end ? 2 : 1;
}

// -- cells ------------------------------------------------------------------------------------

namespace {

// Face, font height and cell side (the same height is drawn into cells of two sizes, with
// and without anti-aliasing), bold, and the character's bytes.
std::uint64_t CacheKey(int face, int font_height, int side, bool bold, const unsigned char *ch,
                       int count) {
  // Bit layout: character code in bits 0..15, the two-byte flag in bit 16, bold 17, side from 18,
  // font height from 29, face from 40. The flag keeps a single byte 0x41 and a two-byte code
  // apart.
  const std::uint32_t code = count == 2 ? (ch[0] << 8 | ch[1]) : ch[0];
  return static_cast<std::uint64_t>(face) << 40 | static_cast<std::uint64_t>(font_height) << 29 |
         static_cast<std::uint64_t>(side) << 18 | static_cast<std::uint64_t>(bold) << 17 |
         static_cast<std::uint64_t>(count == 2) << 16 | code;
}

// Finds the first row with ink and the largest column with ink.
void ScanInk(TextState &t) {
  // Cells hold one bit per pixel, eight pixels to a byte with the leftmost pixel in the top bit; a
  // set bit is blank. An all-blank cell leaves top at side and right at -1.
  const int side = t.cell_side, stride = side / 8;
  t.cell_top = side;
  t.cell_right = -1;
  for (int y = 0; y < side; ++y) {
    const std::uint8_t *row = t.cell.data() + static_cast<std::size_t>(y) * stride;
    // Each row is scanned from its right end: the first byte that isn't 0xFF holds the row's
    // rightmost ink. The loop below steps left from its low bit to the first clear one. Example:
    // 0xF3 in byte 1 stops at bit 5, giving column 13.
    for (int b = stride - 1; b >= 0; --b) {
      if (row[b] == 0xFF) continue;
      if (t.cell_top == side) t.cell_top = y;
      int bit = 7;
      while ((row[b] >> (7 - bit)) & 1)
        --bit;
      t.cell_right = std::max(t.cell_right, b * 8 + bit);
      break;
    }
  }
}

} // namespace

int PrepareCell(TextState &t, int face, const unsigned char *ch, int count, int size, bool bold,
                bool anti_alias) {
  // Anti-aliased glyphs render at four times the height, since four cell pixels make one screen
  // pixel each way.
  size = std::clamp(size, 0, kMaxGlyphSize);
  const int side = CellSize(size);
  const int font_height = anti_alias ? 4 * size : size;
  const std::size_t bytes = static_cast<std::size_t>(side) * side / 8;
  // The buffer only grows; one bit per pixel gives side * side / 8 bytes.
  if (t.cell.size() < bytes) t.cell.resize(bytes);
  t.cell_side = side;
  // Without a usable face or renderer the cell is left blank with the empty-ink measures, so later
  // measuring and painting draw nothing.
  if (face < 0 || static_cast<std::size_t>(face) >= t.faces.size() || !t.renderer) {
    std::memset(t.cell.data(), 0xFF, bytes);
    t.cell_top = side;
    t.cell_right = -1;
    return ReportError(err::kFontCreate, 1);
  }
  const std::uint64_t key = CacheKey(face, font_height, side, bold, ch, count);
  if (t.cache.enabled) {
    auto it = t.cache.cells.find(key);
    if (it != t.cache.cells.end()) {
      const CachedCell &c = it->second;
      // A cached cell keeps only the rows from its first ink to the bottom; the rows above are
      // refilled as blank.
      const std::size_t above = static_cast<std::size_t>(c.top) * (side / 8);
      std::memset(t.cell.data(), 0xFF, above);
      if (!c.ink.empty()) std::memcpy(t.cell.data() + above, c.ink.data(), c.ink.size());
      t.cell_top = c.top;
      t.cell_right = c.right;
      return 0;
    }
  }
  if (!t.renderer->RenderCell(t.faces[static_cast<std::size_t>(face)], font_height, bold, ch, count,
                              t.cell.data(), side)) {
    t.cell_top = side;
    t.cell_right = -1;
    return ReportError(err::kFontCreate, 1);
  }
  // Only proportional faces measure the ink, and the cache keeps the rows from the first ink on.
  if (t.cache.enabled || t.faces[static_cast<std::size_t>(face)].proportional == 1) {
    ScanInk(t);
  } else {
    t.cell_top = 0;
    t.cell_right = side - 1;
  }
  if (t.cache.enabled) {
    CachedCell c;
    c.side = side;
    c.top = t.cell_top;
    c.right = t.cell_right;
    const std::size_t above = static_cast<std::size_t>(c.top) * (side / 8);
    c.ink.assign(t.cell.begin() + static_cast<long>(above),
                 t.cell.begin() + static_cast<long>(bytes));
    // Overflowing the budget drops the whole cache, not single entries; the new cell is still
    // stored, even when it alone exceeds the budget.
    if (t.cache.bytes + c.ink.size() > t.cache.budget_bytes) {
      t.cache.cells.clear();
      t.cache.bytes = 0;
    }
    t.cache.bytes += c.ink.size();
    t.cache.cells.emplace(key, std::move(c));
  }
  return 0;
}

// -- measuring --------------------------------------------------------------------------------

GlyphExtent MeasurePreparedCell(const TextState &t, bool proportional, int count, int size,
                                int height, bool anti_alias) {
  // Fixed-pitch glyphs are size wide for two-byte characters and half that for one byte.
  // Proportional ones take the ink's right edge and its depth from the first inked row to the
  // bottom. Example, anti-aliased: cell_right 47 gives 47 / 4 + 4 = 15, capped at size.
  if (!proportional) return {count == 2 ? size : size / 2, height};
  const int w = std::max(0, t.cell_right);
  const int r = t.cell_side - t.cell_top;
  // Four cell pixels make a screen pixel with anti-aliasing; both leave a few pixels of space.
  if (anti_alias) return {std::min(size, w / 4 + 4), std::min(height, r / 4 + 4)};
  return {std::min(size, w + 4), std::min(height, r + 4)};
}

int MeasureGlyph(TextState &t, int face, const unsigned char *ch, int count, int size, int height,
                 bool bold, bool anti_alias, GlyphExtent *out) {
  *out = {};
  // On failure *out stays zeroed and the slot's last measures are untouched.
  if (PrepareCell(t, face, ch, count, size, bold, anti_alias) < 0) return -1;
  const bool proportional = t.faces[static_cast<std::size_t>(face)].proportional == 1;
  *out = MeasurePreparedCell(t, proportional, count, std::clamp(size, 0, kMaxGlyphSize), height,
                             anti_alias);
  // The measures are kept on the current slot, not on the slot the face came from.
  FontSlot &slot = t.slots[t.current_slot];
  slot.last_width = out->width;
  slot.last_height = out->height;
  return 0;
}

// -- painting ---------------------------------------------------------------------------------

std::array<std::uint32_t, 4> CornerColours(std::uint32_t colour1, std::uint32_t colour2,
                                           int direction) {
  // A colour2 of 0xFFFFFFFF means colour1 alone. m is the per-channel midpoint rounded toward a:
  // 10 and 255 give 132, while 255 and 10 give 133.
  const std::uint32_t c1 = colour1 & 0xFFFFFF;
  const std::uint32_t c2 = colour2 == 0xFFFFFFFFu ? c1 : colour2 & 0xFFFFFF;
  std::uint32_t m = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = static_cast<int>(c1 >> shift & 0xFF), b = static_cast<int>(c2 >> shift & 0xFF);
    m |= static_cast<std::uint32_t>(a + (b - a) / 2) << shift;
  }
  // Corners come in the order top-left, top-right, bottom-left, bottom-right. 1 and 2 are vertical
  // gradients, 3 and 4 horizontal, and 5 to 8 diagonal, with m on the other two corners. Any other
  // direction gives colour1 throughout.
  switch (direction) {
  case 1:
    return {c1, c1, c2, c2};
  case 2:
    return {c2, c2, c1, c1};
  case 3:
    return {c1, c2, c1, c2};
  case 4:
    return {c2, c1, c2, c1};
  case 5:
    return {c1, m, m, c2};
  case 6:
    return {m, c1, c2, m};
  case 7:
    return {c2, m, m, c1};
  case 8:
    return {m, c2, c1, m};
  default:
    return {c1, c1, c1, c1};
  }
}

namespace {

// Where box pixel (i, j) lands after a turn by r x 90 degrees clockwise, for a box of w x h.
void Turn(int r, int i, int j, int w, int h, int *tx, int *ty) {
  // A quarter turn swaps the box's width and height on screen. Example: w = 4, h = 2, r = 1 moves
  // pixel (0, 0) to (1, 0).
  switch (r) {
  case 1:
    *tx = h - 1 - j;
    *ty = i;
    break;
  case 2:
    *tx = w - 1 - i;
    *ty = h - 1 - j;
    break;
  case 3:
    *tx = j;
    *ty = w - 1 - i;
    break;
  default:
    *tx = i;
    *ty = j;
  }
}

int Channel(std::uint32_t c, int shift) {
  return static_cast<int>(c >> shift & 0xFF);
}

// v0 + (v1 - v0) * k / n for k = 0, 1, ... without a division per step (C truncation).
struct Ramp {
  // Splits |v1 - v0| / n into a whole step and a remainder that carries a unit whenever it reaches
  // n. Example: 0 to 10 over n = 3 gives 0, 3, 6, 10. Value is read before Step, so the first
  // pixel takes v0.
  int base, sign, whole, part, den, q = 0, rem = 0;
  Ramp(int v0, int v1, int n) : base(v0), den(n) {
    const int d = v1 - v0;
    sign = d < 0 ? -1 : 1;
    whole = (d < 0 ? -d : d) / n;
    part = (d < 0 ? -d : d) % n;
  }
  int Value() const { return base + sign * q; }
  void Step() {
    q += whole;
    rem += part;
    if (rem >= den) {
      rem -= den;
      ++q;
    }
  }
};

} // namespace

void PaintCell(const TextState &t, const GlyphStyle &style, std::int64_t x, std::int64_t y,
               const Canvas &canvas) {
  // The unturned box must lie wholly on the canvas or nothing is painted.
  const int w = std::clamp(style.size, 0, kMaxGlyphSize), h = style.height;
  if (w <= 0 || h <= 0 || !canvas.pixels) return;
  if (y < 0 || y + h - 1 >= canvas.height || x < 0 || x + w - 1 >= canvas.width) return;
  const int r = style.rotation >= 0 && style.rotation <= 3 ? style.rotation : 0;
  const auto screen = CornerColours(style.colour1, style.colour2, style.gradient);
  // The corners are fixed on the screen: each corner of the unturned box takes the colour of
  // the screen corner it lands on.
  std::array<std::uint32_t, 4> corner{};
  // Corner index bit 0 selects the right column and bit 1 the bottom row.
  for (int k = 0; k < 4; ++k) {
    int tx, ty;
    Turn(r, (k & 1) ? w - 1 : 0, (k & 2) ? h - 1 : 0, w, h, &tx, &ty);
    corner[static_cast<std::size_t>(k)] = screen[(tx == 0 ? 0 : 1) + (ty == 0 ? 0 : 2)];
  }
  // A box one pixel wide or high has nothing to interpolate across: colour 1 alone.
  const bool degenerate = w == 1 || h == 1;
  const bool flat =
      degenerate || (corner[0] == corner[1] && corner[0] == corner[2] && corner[0] == corner[3]);
  const std::uint32_t single = degenerate ? (style.colour1 & 0xFFFFFF) : corner[0];

  // Target position of box pixel (0, 0) and the steps for i and j, in pixels.
  int bx, by;
  // The steps come from the turned positions of (1, 0) and (0, 1) relative to (0, 0). Example, r =
  // 1: i moves one pixel down and j one pixel left.
  Turn(r, 0, 0, w, h, &bx, &by);
  int ix, iy, jx, jy;
  Turn(r, 1, 0, w, h, &ix, &iy);
  Turn(r, 0, 1, w, h, &jx, &jy);
  ix -= bx;
  iy -= by;
  jx -= bx;
  jy -= by;
  // A square turned box stays inside the checked area, but a non-square one can reach past it, so
  // only those pixels are clipped one by one.
  const bool clip = (r == 1 || r == 3) && w != h;
  const std::int64_t ox = x + bx, oy = y + by;

  const int side = t.cell_side, stride = side / 8;
  const std::uint8_t *cell = t.cell.data();
  const bool aa = style.anti_alias;
  for (int j = 0; j < h; ++j) {
    int left[3] = {}, right[3] = {};
    if (!flat) {
      for (int c = 0; c < 3; ++c) {
        const int tl = Channel(corner[0], 8 * c), tr = Channel(corner[1], 8 * c);
        const int bl = Channel(corner[2], 8 * c), br = Channel(corner[3], 8 * c);
        // h is at least 2 here, since a one-pixel-high box is flat.
        left[c] = tl + (bl - tl) * j / (h - 1);
        right[c] = tr + (br - tr) * j / (h - 1);
      }
    }
    // A row whose ends have the same colour (the vertical gradients) needs no ramp.
    const bool row_flat =
        flat || (left[0] == right[0] && left[1] == right[1] && left[2] == right[2]);
    const std::uint32_t row_colour =
        flat ? single : static_cast<std::uint32_t>(left[0] | left[1] << 8 | left[2] << 16);
    Ramp ramp[3] = {Ramp(left[0], right[0], row_flat ? 1 : w - 1),
                    Ramp(left[1], right[1], row_flat ? 1 : w - 1),
                    Ramp(left[2], right[2], row_flat ? 1 : w - 1)};
    // The cell rows of this box row (anti-aliasing: four, fewer at the cell's bottom).
    const std::uint8_t *rows[4];
    int row_count = 0;
    // With anti-aliasing, screen row j covers cell rows 4j to 4j + 3; rows past the cell are left
    // out, so bottom pixels count less ink.
    for (int k = 0; k < (aa ? 4 : 1); ++k) {
      const int row = aa ? 4 * j + k : j;
      if (row < side) rows[row_count++] = cell + static_cast<std::size_t>(row) * stride;
    }
    std::int64_t px = ox + static_cast<std::int64_t>(j) * jx;
    std::int64_t py = oy + static_cast<std::int64_t>(j) * jy;
    // The fast path writes every pixel, even those with no coverage. Even pixels use the high half
    // of the sum, which holds the left columns.
    if (aa && r == 0 && row_flat) {
      // The common case, unturned in one colour: one sum of four table entries counts the ink
      // of two neighbouring pixels (each half at most 16, so the halves never carry).
      std::uint8_t *dst = canvas.pixels + 4 * (py * canvas.width + px);
      for (int i = 0; i < w; i += 2) {
        unsigned sum = 0;
        for (int k = 0; k < row_count; ++k)
          sum += kCoverageTable[rows[k][i >> 1]];
        const std::uint32_t even =
            static_cast<std::uint32_t>(CoverageAlpha(sum >> 8)) << 24 | row_colour;
        std::memcpy(dst + 4 * i, &even, 4);
        if (i + 1 < w) {
          const std::uint32_t odd =
              static_cast<std::uint32_t>(CoverageAlpha(sum & 0xFF)) << 24 | row_colour;
          std::memcpy(dst + 4 * (i + 1), &odd, 4);
        }
      }
      continue;
    }
    for (int i = 0; i < w; ++i, px += ix, py += iy) {
      std::uint32_t colour = row_colour;
      if (!row_flat) {
        colour = static_cast<std::uint32_t>(ramp[0].Value() | ramp[1].Value() << 8 |
                                            ramp[2].Value() << 16);
        for (Ramp &rp : ramp)
          rp.Step();
      }
      std::uint32_t pixel;
      if (aa) {
        int count = 0;
        const int shift = (i & 1) ? 0 : 8;
        for (int k = 0; k < row_count; ++k)
          count += kCoverageTable[rows[k][i >> 1]] >> shift & 0xFF;
        pixel = static_cast<std::uint32_t>(CoverageAlpha(count)) << 24 | colour;
      } else {
        // Rows past the cell have no ink.
        const bool ink = row_count && !((rows[0][i >> 3] >> (7 - (i & 7))) & 1);
        if (ink)
          pixel = 0xFF000000u | colour;
        else if (style.opaque_cell)
          continue;
        else
          pixel = 0xFF000000u;
      }
      if (clip && (px < 0 || py < 0 || px >= canvas.width || py >= canvas.height)) continue;
      std::memcpy(canvas.pixels + 4 * (py * canvas.width + px), &pixel, 4);
    }
  }
}

// -- drawing ----------------------------------------------------------------------------------

int DrawGlyph(TextState &t, int face, const unsigned char *ch, int count, const GlyphStyle &style,
              std::int64_t offset, std::int64_t x, std::int64_t y, const Canvas &canvas) {
  // Measuring also renders the cell that PaintCell copies from; a failure draws nothing and
  // returns 0.
  GlyphExtent extent;
  if (MeasureGlyph(t, face, ch, count, style.size, style.height, style.bold, style.anti_alias,
                   &extent) < 0)
    return 0;
  const std::int64_t o = offset;
  // Offsets 1..10 paint five copies in a plus shape, later copies overwriting earlier ones. Above
  // 10 there are three copies shifted by o - 10, with none at (x, y): o = 12 paints at (x+2, y),
  // (x, y+2) and (x+2, y+2).
  if (o >= 1 && o <= 10) {
    PaintCell(t, style, x + o, y, canvas);
    PaintCell(t, style, x, y - o, canvas);
    PaintCell(t, style, x, y, canvas);
    PaintCell(t, style, x, y + o, canvas);
    PaintCell(t, style, x - o, y, canvas);
  } else if (o > 10) {
    PaintCell(t, style, x + o - 10, y, canvas);
    PaintCell(t, style, x, y + o - 10, canvas);
    PaintCell(t, style, x + o - 10, y + o - 10, canvas);
  } else {
    PaintCell(t, style, x, y, canvas);
  }
  return extent.width;
}

// anti_alias is taken only when the slot holds exactly 1; the other flags take any non-zero value.
GlyphStyle SlotStyle(const FontSlot &slot) {
  GlyphStyle s;
  s.colour1 = slot.colour1;
  s.colour2 = slot.colour2;
  s.gradient = slot.gradient;
  s.rotation = slot.rotation;
  s.size = slot.glyph_size;
  s.height = slot.glyph_height;
  s.bold = slot.bold != 0;
  s.anti_alias = slot.anti_alias == 1;
  s.opaque_cell = slot.opaque_cell != 0;
  return s;
}

} // namespace zn
