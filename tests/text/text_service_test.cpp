// Interface text: UTF-8 and Shift-JIS strings on the script text's glyph cells.
#include "platform/text.h"
#include "text/text_service.h"
#include "text_fixture.h"

namespace zn::test {
namespace {

// The expected width, 8 + 16 + 16 + 8, is two 8-pixel glyphs and two 16-pixel glyphs at size 16 on
// Unifont's 16-pixel grid. Both encodings must give that width and identical pixels.
TEST(UiText, Utf8AndShiftJisDrawTheSameGlyphsAsTheScriptsText) {
  UnifontText u;
  UiTextStyle style;
  style.face = "Unifont";
  style.size = 16;
  style.colour = 0x336699;
  TestCanvas utf8(80, 20), sjis(80, 20), glyphs(80, 20);
  const int w1 = DrawUiText(u.t, utf8.View(), "Aあ漢g", TextEncoding::kUtf8, style, 2, 1);
  const int w2 = DrawUiText(u.t, sjis.View(), Sjis("Aあ漢g"), TextEncoding::kShiftJis, style, 2, 1);
  EXPECT_EQ(w1, 8 + 16 + 16 + 8);
  EXPECT_EQ(w2, w1);
  EXPECT_EQ(utf8.px, sjis.px);
  EXPECT_EQ(MeasureUiText(u.t, "Aあ漢g", TextEncoding::kUtf8, style), w1);

  // These glyph settings must reproduce DrawUiText's output exactly. Each glyph is drawn from the
  // same origin (2, 1), and each returned width advances x.
  GlyphStyle g;
  g.size = g.height = 16;
  g.gradient = 0;
  g.colour1 = 0x336699;
  g.opaque_cell = true;
  int x = 2;
  for (const std::string ch : {"A", "\x82\xA0", "\x8A\xBF", "g"})
    x += DrawGlyph(u.t, u.face, reinterpret_cast<const unsigned char *>(ch.data()),
                   static_cast<int>(ch.size()), g, 0, x, 1, glyphs.View());
  EXPECT_EQ(utf8.px, glyphs.px);
}

TEST(UiText, AnUnknownFaceFallsBackToSlotZerosFace) {
  UnifontText u;
  UiTextStyle named, unknown;
  // The known name is whichever face slot 0 holds, so drawing with an unknown name must produce
  // the same pixels.
  named.face = u.t.faces[static_cast<std::size_t>(u.t.slots[0].face)].name;
  unknown.face = "no such face";
  TestCanvas a(40, 20), b(40, 20);
  DrawUiText(u.t, a.View(), "Ab", TextEncoding::kUtf8, named, 0, 0);
  DrawUiText(u.t, b.View(), "Ab", TextEncoding::kUtf8, unknown, 0, 0);
  EXPECT_EQ(a.px, b.px);
}

} // namespace
} // namespace zn::test
