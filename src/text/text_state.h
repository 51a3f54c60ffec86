// State of the text subsystem: the face list, the eight font slots, the text settings of the
// text buffer, and the glyph cells with their cache.
#pragma once
#include "platform/fonts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zn {

constexpr int kFontSlotCount = 8;
constexpr int kMaxGlyphSize = 256;

// One font slot's drawing settings.
struct FontSlot {
  std::int32_t face = 0;
  std::int32_t glyph_size = 20;
  std::int32_t glyph_height = 20;
  std::int32_t bold = 0;
  std::uint32_t colour1 = 0xFFFFFF;
  std::uint32_t colour2 = 0xFFFFFFFF; // -1: the same as colour1
  std::uint8_t gradient = 1;
  std::uint8_t rotation = 0;
  std::uint8_t anti_alias = 1;
  std::uint8_t opaque_cell = 0;
  // The size measured last.
  std::int32_t last_width = 0, last_height = 0;
};

// The text buffer's settings: a copy of slot 0's, kept by FONT and read by TEXTINFO (the text,
// the kinds and the counters are the script machine's, in VmState::text_buffer).
struct TextSettings {
  std::int32_t size = 20;
  std::int32_t height = 20;
  std::uint32_t colour = 0xFFFFFF;
  std::uint32_t colour2 = 0xFFFFFFFF;
  std::uint8_t gradient = 1;
  std::uint8_t rotation = 0;
  std::uint8_t bold = 0;
  std::uint8_t opaque_cell = 0;
  std::uint8_t anti_alias = 1;
};

// A rendered character kept for reuse: the ink rows of its cell (rows above `top` are empty)
// and where the ink ends, which is all measuring needs.
struct CachedCell {
  std::int32_t side = 0;
  std::int32_t top = 0;          // first row with ink (side when there is none)
  std::int32_t right = -1;       // largest column with ink (-1: none)
  std::vector<std::uint8_t> ink; // rows top..side-1, side / 8 bytes each
};

// Cells by face, font height, bold and character. Dropped whole when it grows past its budget:
// a game's text uses a few hundred characters, so a refill is rare.
struct GlyphCache {
  bool enabled = true;
  std::size_t budget_bytes = 8u << 20;
  std::size_t bytes = 0;
  std::unordered_map<std::uint64_t, CachedCell> cells;
};

struct TextState {
  std::vector<FontFace> faces; // FontList
  FontSlot slots[kFontSlotCount];
  std::int32_t current_slot = 0;
  TextSettings buffer_settings;
  std::unique_ptr<GlyphRenderer> renderer; // created by InitFonts
  GlyphCache cache;
  // The cell of the character being measured or drawn, and its size.
  std::vector<std::uint8_t> cell;
  std::int32_t cell_side = 0;
  std::int32_t cell_top = 0, cell_right = -1; // its ink extent (top: side when empty)
};

} // namespace zn
