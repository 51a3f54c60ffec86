// Interface text on the script text's glyph cells.
#include "text/text_service.h"

#include "platform/text.h"

#include <cstring>

namespace zn {
namespace {

int FaceFor(const TextState &t, const UiTextStyle &style) {
  // Takes the first face whose name equals style.face exactly. An empty name matches none, and no
  // match or an empty face list falls back to slot 0's face.
  for (std::size_t i = 0; i < t.faces.size(); ++i)
    if (!style.face.empty() && t.faces[i].name == style.face) return static_cast<int>(i);
  return t.slots[0].face;
}

// Runs `text` glyph by glyph; a null canvas only measures.
int Run(TextState &t, const Canvas *canvas, std::string_view text, TextEncoding encoding,
        const UiTextStyle &style, int x, int y) {
  // UTF-8 input is converted to Shift-JIS first, so CharLength always steps through Shift-JIS
  // bytes; Shift-JIS input is used as it is.
  const std::string sjis =
      encoding == TextEncoding::kUtf8 ? SjisFromUtf8Lossy(text) : std::string(text);
  // Interface text uses a fixed style: one colour masked to 24 bits, gradient 0, height equal to
  // size, and an opaque cell.
  GlyphStyle g;
  g.colour1 = style.colour & 0xFFFFFF;
  g.colour2 = 0xFFFFFFFF;
  g.gradient = 0;
  g.size = g.height = style.size;
  g.bold = style.bold;
  g.anti_alias = style.anti_alias;
  g.opaque_cell = true;
  const int face = FaceFor(t, style);
  const char *end = sjis.data() + sjis.size();
  int width = 0;
  for (const char *p = sjis.data(); p < end;) {
    const int n = CharLength(p, end);
    const auto *ch = reinterpret_cast<const unsigned char *>(p);
    if (canvas) {
      // Both paths add nothing for a failed glyph: DrawGlyph returns 0 after an error, and a
      // measurement counts only when it returns 0.
      width += DrawGlyph(t, face, ch, n, g, 0, x + width, y, *canvas);
    } else {
      GlyphExtent e;
      if (MeasureGlyph(t, face, ch, n, g.size, g.height, g.bold, g.anti_alias, &e) == 0)
        width += e.width;
    }
    p += n;
  }
  return width;
}

} // namespace

int DrawUiText(TextState &t, const Canvas &canvas, std::string_view text, TextEncoding encoding,
               const UiTextStyle &style, int x, int y) {
  return Run(t, &canvas, text, encoding, style, x, y);
}

int MeasureUiText(TextState &t, std::string_view text, TextEncoding encoding,
                  const UiTextStyle &style) {
  return Run(t, nullptr, text, encoding, style, 0, 0);
}

} // namespace zn
