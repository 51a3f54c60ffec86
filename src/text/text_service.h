// Text for the engine's own interface (menus, dialogs, input boxes): a string drawn into a BGRA
// buffer with a face, a size and a colour, on the same glyph cells as the script's text.
#pragma once
#include "text/glyph.h"

#include <string>
#include <string_view>

namespace zn {

enum class TextEncoding { kUtf8, kShiftJis };

struct UiTextStyle {
  std::string face; // Shift-JIS face name; empty or not listed: font slot 0's face
  int size = 16;
  std::uint32_t colour = 0xFFFFFF; // 0xRRGGBB
  bool bold = false;
  bool anti_alias = true;
};

// Draws `text` from (x, y), glyph after glyph; characters that do not fit are skipped but
// still advance. Returns the width of the whole text (the sum of the advances).
int DrawUiText(TextState &t, const Canvas &canvas, std::string_view text, TextEncoding encoding,
               const UiTextStyle &style, int x, int y);
// The width DrawUiText would advance by.
int MeasureUiText(TextState &t, std::string_view text, TextEncoding encoding,
                  const UiTextStyle &style);

} // namespace zn
