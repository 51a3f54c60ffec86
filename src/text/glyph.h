// Glyph cells, measuring and drawing: a character is rendered into a one-bit cell, measured,
// and painted into a BGRA buffer with a four-corner gradient, optional 4 x 4 anti-aliasing, a
// turn in steps of 90 degrees and an optional thickening or shadow.
//
// Sections: tables | faces and slots | cells | measuring | painting | drawing.
#pragma once
#include "text/text_state.h"

#include <array>
#include <cstdint>

namespace zn {

// -- tables -----------------------------------------------------------------------------------

// Side of the square cell for glyph size `size` (clamped to 0..256): large enough for the
// glyph drawn four times as large.
constexpr int CellSize(int size) {
  size = size < 0 ? 0 : size > kMaxGlyphSize ? kMaxGlyphSize : size;
  return 32 * (size / 8 + 2);
}
// Ink counts of the two four-pixel groups of a cell byte (ink is a 0 bit): bits 7..4 in the
// high byte, bits 3..0 in the low byte.
extern const std::array<std::uint16_t, 256> kCoverageTable;
// Alpha of a 4 x 4 block with `count` ink pixels.
constexpr std::uint8_t CoverageAlpha(int count) {
  return static_cast<std::uint8_t>(18 * count < 255 ? 18 * count : 255);
}

// -- faces and slots --------------------------------------------------------------------------

// Builds the face list and gives every slot its default face: the first of the usual Japanese
// Windows faces that is listed, else face 0.
void InitFonts(TextState &t, const FontSources &sources);
// The same with a given face list (tests).
void InitFontsWith(TextState &t, std::vector<FontFace> faces);
void SelectSlot(TextState &t, int slot);
// 1 when `n` names a face (the current slot takes it), else 0.
int SelectFaceByIndex(TextState &t, int n);
// 1 when a face has exactly this name (the current slot takes the first such), else 0.
int SelectFaceByName(TextState &t, const char *name);
// Bytes of the character at `p` (before `end`): 2 for a lead byte with a byte after it, else 1.
int CharLength(const char *p, const char *end);

// -- cells ------------------------------------------------------------------------------------

// Renders (or takes from the cache) the character into t.cell for face `face` at glyph size
// `size`. 0, or -1 after error 102040 (the face can't be used; the cell is then empty).
int PrepareCell(TextState &t, int face, const unsigned char *ch, int count, int size, bool bold,
                bool anti_alias);

// -- measuring --------------------------------------------------------------------------------

struct GlyphExtent {
  int width = 0, height = 0;
};
// Width and height of the cell prepared last, as a face of this pitch measures them.
GlyphExtent MeasurePreparedCell(const TextState &t, bool proportional, int count, int size,
                                int height, bool anti_alias);
// Prepares and measures a character with face `face`. -1 after a reported error (extent 0).
int MeasureGlyph(TextState &t, int face, const unsigned char *ch, int count, int size, int height,
                 bool bold, bool anti_alias, GlyphExtent *out);

// -- painting ---------------------------------------------------------------------------------

// A BGRA buffer (rows top to bottom, stride width x 4).
struct Canvas {
  std::uint8_t *pixels = nullptr;
  int width = 0, height = 0;
};

struct GlyphStyle {
  std::uint32_t colour1 = 0xFFFFFF;
  std::uint32_t colour2 = 0xFFFFFFFF;
  int gradient = 1;
  int rotation = 0;
  int size = 20;
  int height = 20;
  bool bold = false;
  bool anti_alias = true;
  bool opaque_cell = false;
};

// The four corner colours (top left, top right, bottom left, bottom right) a gradient
// direction gives on the screen.
std::array<std::uint32_t, 4> CornerColours(std::uint32_t colour1, std::uint32_t colour2,
                                           int direction);
// One paint of the prepared cell with its box at (x, y); skipped when the box does not fit.
// Writes are clipped to the canvas (a turned box that is not square reaches past its own).
void PaintCell(const TextState &t, const GlyphStyle &style, std::int64_t x, std::int64_t y,
               const Canvas &canvas);

// -- drawing ----------------------------------------------------------------------------------

// Draws one character with face `face` at (x, y): offset 0 paints once, 1..10 thickens (five
// paints), above 10 a shadow (three paints). Returns the advance (the measured width), 0
// after a reported error.
int DrawGlyph(TextState &t, int face, const unsigned char *ch, int count, const GlyphStyle &style,
              std::int64_t offset, std::int64_t x, std::int64_t y, const Canvas &canvas);
// The current slot's settings as a style.
GlyphStyle SlotStyle(const FontSlot &slot);

} // namespace zn
