// FONT, TEXTINFO, TEXTADD, TEXTVALUE and LAYEROP's font slot and text, run as scripts.
#include "layer_commands/layer_fixture.h"
#include "platform/text.h"
#include "text_fixture.h"

namespace zn::test {
namespace {

// Command numbers for the four definitions below; each is passed both to Define and to Cmd, so a
// test runs a command by the same number it was defined under.
constexpr std::uint8_t kFont = 26, kTextInfo = 27, kTextAdd = 95, kTextValue = 99;

class TextCommandTest : public LayerCommandTest {
protected:
  // Each definition string lists "id:name:kind" for every argument the command accepts. Fonts are
  // loaded before any test runs, so every slot can be pointed at a real face.
  void SetUp() override {
    LayerCommandTest::SetUp();
    Define(e, kFont, "FONT",
           "0:slot:N 1:face:N 2:facename:S 3:antialias:N 4:color:N 5:color2:N 6:gradient:N "
           "7:rotation:N 8:opaque:N 9:size:N 10:height:N 11:bold:N");
    Define(e, kTextInfo, "TEXTINFO",
           "0:face:N 1:facename:N 2:antialias:N 3:color:N 4:color2:N 5:gradient:N 6:rotation:N "
           "7:opaque:N 8:size:N 9:height:N 10:bold:N 11:facecount:N 12:zero:N 13:nonjapanese:N "
           "14:charwidth:N 15:charheight:N 17:text:S 18:result:N");
    Define(e, kTextAdd, "TEXTADD", "0:text:C");
    Define(e, kTextValue, "TEXTVALUE", "0:value:C");
    InitFontsWith(e.text, FacesFrom({kUnifontDir}));
    // Unifont's index among the loaded faces. The assertion stops the test if it is missing, so
    // later cases can rely on unifont_ being at least 0.
    unifont_ = FaceNamed(e.text, "Unifont");
    ASSERT_GE(unifont_, 0);
  }
  int unifont_ = -1;
  TextBuffer &Buffer() { return e.script.vm.text_buffer; }
  std::string Kinds() { return Buffer().kinds.get(); }
  std::string Text() { return Buffer().text.get(); }
  // Runs one command and reports the error it raised (0: none).
  int Error(In in) {
    // Both are cleared first so an error or quit left by an earlier command cannot be reported as
    // this command's result.
    e.errors.last_code = 0;
    e.core.quit_requested = 0;
    Run({std::move(in)});
    return LastError();
  }
};

// Wraps bytes exactly as given, so multi-byte and lone lead bytes reach the command without
// passing through Txt.
A Raw(std::uint8_t id, const std::string &bytes) {
  return A{id, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1, 0, -1, 0};
}

TEST_F(TextCommandTest, FontCombinesWithTheBufferCopyAndOnlySlotZeroUpdatesIt) {
  TextState &t = e.text;
  // No slot argument means slot 0, and the change reaches both the slot and buffer_settings.
  // Anti-alias keeps only the low byte: 0x102 gives 2.
  Run({Cmd(kFont, {N(9, 30), N(4, 0x123456), N(3, 0x102)})});
  EXPECT_EQ(t.slots[0].glyph_size, 30);
  EXPECT_EQ(t.buffer_settings.size, 30);
  EXPECT_EQ(t.slots[0].colour1, 0x123456u);
  EXPECT_EQ(t.buffer_settings.colour, 0x123456u);
  EXPECT_EQ(t.slots[0].anti_alias, 2); // the value's low byte
  // Slot 2 starts from the buffer's copy, not from its own field; the copy stays.
  Run({Cmd(kFont, {N(0, 2), N(9, 5, kAssignAdd), N(6, 100, kAssignAdd), N(11, 1)})});
  // Slot 2's size is the buffer copy's 30 plus 5, giving 35. Gradient is 0 plus 100, which is
  // clamped to 8. After the command, current_slot is back to 0.
  EXPECT_EQ(t.slots[2].glyph_size, 35);
  EXPECT_EQ(t.slots[2].gradient, 8); // added, clamped to 8
  EXPECT_EQ(t.slots[2].bold, 1);
  EXPECT_EQ(t.buffer_settings.size, 30);
  EXPECT_EQ(t.buffer_settings.bold, 0);
  EXPECT_EQ(t.current_slot, 0);
  // A plain assignment is not clamped.
  Run({Cmd(kFont, {N(7, 9), N(10, 300), N(5, 0xFFFFFFFF)})});
  EXPECT_EQ(t.slots[0].rotation, 9);
  EXPECT_EQ(t.buffer_settings.height, 300);
  EXPECT_EQ(t.buffer_settings.colour2, 0xFFFFFFFFu);
  // Height 300 doubled is 600, and a multiply is clamped, giving 256.
  Run({Cmd(kFont, {N(10, 2, kAssignMul)})});
  EXPECT_EQ(t.buffer_settings.height, 256);
}

// Face numbers are one-based. Face count selects index count-1 and face 1 selects index 0. Faces 0
// and count+1 raise 101010 and 101240 and leave the face unchanged. A face name that is not found
// is no error and also leaves the face unchanged. Slots 8 and -1 raise 101000.
TEST_F(TextCommandTest, FontFaceNumbersAndNames) {
  TextState &t = e.text;
  const int count = static_cast<int>(t.faces.size());
  struct Case {
    std::vector<A> args;
    int error, slot, face;
  };
  const Case cases[] = {
      {{N(0, 1), N(1, count)}, 0, 1, count - 1},
      {{N(0, 1), N(1, 1)}, 0, 1, 0},
      {{N(0, 3), N(1, 0)}, 101010, 3, unifont_},         // the slot stays selected
      {{N(0, 4), N(1, count + 1)}, 101240, 4, unifont_}, //
      {{N(0, 5), Txt(2, "Unifont")}, 0, 5, unifont_},
      {{N(0, 6), Txt(2, "no such face")}, 0, 6, unifont_},
      {{N(0, 8)}, 101000, 0, -1},
      {{N(0, -1)}, 101000, 0, -1},
  };
  for (const Case &c : cases) {
    // Fonts and every slot are reset for each case, so a face set by one case cannot carry into
    // the next.
    InitFontsWith(t, FacesFrom({kUnifontDir}));
    for (FontSlot &s : t.slots)
      s.face = unifont_;
    EXPECT_EQ(Error(Cmd(kFont, c.args)), c.error);
    // On success the current slot returns to 0. After an error it stays at the slot the case gave.
    const int checked = c.error ? c.slot : 0;
    EXPECT_EQ(t.current_slot, checked);
    if (c.face >= 0) EXPECT_EQ(t.slots[c.slot].face, c.face) << "slot " << c.slot;
  }
}

// Only the lowest-numbered query among the given arguments is answered. With ids 3 and 2 the
// result is the anti-alias byte. With ids 12 and 8 it is size 16.
TEST_F(TextCommandTest, TextInfoAnswersTheFirstQueryGiven) {
  MakeInt(1000);
  MakeString(1001);
  TextState &t = e.text;
  const std::int64_t faces = static_cast<std::int64_t>(t.faces.size());
  t.slots[0].face = unifont_;
  // Anti-alias 0xFF reads back as -1 because the byte is signed. Color2 is never set here and
  // reads 0xFFFFFFFF.
  Run({Cmd(kFont, {N(3, 0xFF), N(4, 0x010203), N(6, 8), N(9, 16), N(10, 18), N(11, 1)})});
  struct Case {
    std::vector<A> args;
    std::int64_t want;
  };
  const Case cases[] = {
      {{N(2, 0)}, -1}, // the anti-alias byte, signed
      {{N(3, 0), N(2, 0)}, -1},
      {{N(3, 0)}, 0x010203},
      {{N(4, 0)}, 0xFFFFFFFF},
      {{N(5, 0)}, 8},
      {{N(8, 0), N(9, 0)}, 16},
      {{N(9, 0)}, 18},
      {{N(10, 0)}, 1},
      {{N(11, 1)}, faces},
      {{N(11, 2)}, 0},
      {{N(12, 1), N(8, 0)}, 16},
      {{N(14, 1), Txt(17, "\x8A\xBF"
                          "A")},
       16},
      {{N(14, 1), Txt(17, "A")}, 8},
      {{N(15, 1), Txt(17, "A")}, 18},
      {{N(13, 1), N(0, 1 + unifont_)}, 0},
      {{}, 0},
  };
  for (const Case &c : cases) {
    std::vector<A> args = c.args;
    args.push_back(R(18, 1000));
    // The result is seeded with 12345 before each case. Even the empty-argument case must
    // overwrite it with 0.
    V(1000).ints[0] = 12345;
    EXPECT_EQ(Error(Cmd(kTextInfo, args)), 0);
    EXPECT_EQ(I(1000), c.want) << "first argument " << (c.args.empty() ? -1 : c.args[0].id);
  }
  t.slots[0].face = unifont_;
  Run({Cmd(kTextInfo, {N(1, 1), R(18, 1001)})});
  EXPECT_EQ(S(1001), "Unifont");
  struct Bad {
    std::int64_t face;
    int error;
  };
  // Face numbers 0 and -3 raise 101010 and faces+1 raises 101240, for both the face-name and the
  // nonjapanese query.
  for (const Bad b : {Bad{0, 101010}, Bad{-3, 101010}, Bad{faces + 1, 101240}}) {
    EXPECT_EQ(Error(Cmd(kTextInfo, {N(0, b.face), N(1, 1), R(18, 1001)})), b.error);
    EXPECT_EQ(Error(Cmd(kTextInfo, {N(0, b.face), N(13, 1), R(18, 1000)})), b.error);
  }
}

// The first add is 4 bytes with kinds 1, 2, 1. The second is 2 bytes with kinds 1, 1, because a
// lead byte at the end counts as one character. That gives counters[0] = 6 bytes and counters[1] =
// 5 characters.
TEST_F(TextCommandTest, TextAddAppendsKindsAndStopsAtItsLimit) {
  Run({Cmd(kTextAdd, {Raw(0, "A\x82\xA0"
                             "B")}),
       Cmd(kTextAdd, {Raw(0, "C\x82")})});
  EXPECT_EQ(Text(), "A\x82\xA0"
                    "BC\x82");
  EXPECT_EQ(Kinds(), "12111"); // the lone lead byte at the end is one character
  EXPECT_EQ(Buffer().counters[0], 6);
  EXPECT_EQ(Buffer().counters[1], 5);

  struct Case {
    int length, added, error;
  };
  // Limit arithmetic: 8185 + 5 = 8190 is accepted, while 8186 + 5 = 8191 raises 102000. A rejected
  // add leaves counters[0] unchanged.
  const Case cases[] = {{8185, 5, 0}, {8186, 5, 102000}, {0, 8190, 0}, {0, 8191, 102000}};
  for (const Case &c : cases) {
    // Both counters are set directly to stand for an already filled buffer, without appending
    // thousands of bytes.
    Buffer().counters[0] = Buffer().counters[1] = c.length;
    EXPECT_EQ(Error(Cmd(kTextAdd, {Raw(0, std::string(static_cast<std::size_t>(c.added), 'x'))})),
              c.error)
        << c.length << " + " << c.added;
    EXPECT_EQ(Buffer().counters[0], c.error ? c.length : c.length + c.added);
  }
}

TEST_F(TextCommandTest, TextValueFormatsThenChecksItsLimits) {
  MakeString(1001, std::string(1024, 'v'));
  MakeString(1002, std::string(1025, 'v'));
  MakeString(1003, "A\x82");
  struct Case {
    A value;
    std::string text, kinds;
  };
  // An integer is formatted in decimal and a float with six decimals. A tab becomes a space. A
  // lone lead byte at the end of a variable's string becomes a space.
  const Case cases[] = {
      {N(0, -42), "-42", "111"},
      {Ex(0, Code().Flt(1.5), kEvalFloat), "1.500000", "11111111"},
      {Txt(0, "a\tb\x82\xA0"), "a b\x82\xA0", "1112"},
      {Ex(0, Code().Var(1003)), "A ", "11"}, // a lone lead byte at the end
  };
  for (const Case &c : cases) {
    // Each case clears the buffer first, so its text and kinds are compared on their own.
    Buffer().changed = 1;
    ClearTextBuffer(Buffer());
    EXPECT_EQ(Error(Cmd(kTextValue, {c.value})), 0);
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(Kinds(), c.kinds);
  }
  struct Limit {
    int length;
    A value;
    int error;
  };
  // A 1024-byte string is accepted and 1025 bytes raise 102030. The total limit is one byte lower
  // than TEXTADD's: 8187 + "10" = 8189 passes, while 8188 + 2 = 8190 raises 102000. Likewise 7165
  // + 1024 = 8189 passes and 7166 + 1024 fails.
  const Limit limits[] = {
      {0, Ex(0, Code().Var(1001)), 0},
      {0, Ex(0, Code().Var(1002)), 102030},
      {8187, N(0, 10), 0},
      {8188, N(0, 10), 102000},
      {7165, Ex(0, Code().Var(1001)), 0},
      {7166, Ex(0, Code().Var(1001)), 102000},
  };
  for (const Limit &l : limits) {
    Buffer().counters[0] = Buffer().counters[1] = l.length;
    EXPECT_EQ(Error(Cmd(kTextValue, {l.value})), l.error) << l.length;
  }
}

// A compiler that defines the value as one argument per kind: the first given one is formatted
// by the kind its definition names, with the same limits.
TEST_F(TextCommandTest, TextValueFormatsTheFirstGivenArgumentByItsDefinedKind) {
  // Redefining TEXTVALUE replaces the single C argument with separate N, C and S arguments. The
  // lowest id present decides how the value is formatted.
  Define(e, kTextValue, "TEXTVALUE", "0:value:N 1:float:C 2:text:S");
  MakeString(1001, std::string(1024, 'v'));
  MakeString(1002, std::string(1025, 'v'));
  struct Case {
    std::vector<A> args;
    std::string text, kinds;
    int error;
  };
  const Case cases[] = {
      {{N(0, -42)}, "-42", "111", 0},
      {{Ex(0, Code().Int(7).Int(5).Op('+'))}, "12", "11", 0}, // evaluated as a number
      {{Ex(1, Code().Flt(1.5), kEvalFloat)}, "1.500000", "11111111", 0},
      {{Txt(2, "a\tb\x82\xA0")}, "a b\x82\xA0", "1112", 0},
      {{Txt(2, "x"), N(0, 3)}, "3", "1", 0}, // the first by id, wherever it stands
      {{Ex(2, Code().Var(1001))}, std::string(1024, 'v'), std::string(1024, '1'), 0},
      {{Ex(2, Code().Var(1002))}, "", "", 102030},
      {{}, "", "", 0},
  };
  for (const Case &c : cases) {
    Buffer().changed = 1;
    ClearTextBuffer(Buffer());
    EXPECT_EQ(Error(Cmd(kTextValue, c.args)), c.error) << c.text;
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(Kinds(), c.kinds);
  }
  // 8188 + 2 bytes exceeds the limit in this definition too.
  Buffer().counters[0] = Buffer().counters[1] = 8188;
  EXPECT_EQ(Error(Cmd(kTextValue, {N(0, 10)})), 102000);
}

// -- LAYEROP ----------------------------------------------------------------------------------

class LayerTextTest : public TextCommandTest {
protected:
  void SetUp() override {
    TextCommandTest::SetUp();
    // Creates layer W0/t.1 with a 64 by 32 picture. The assertion on its width confirms the layer
    // exists before any drawing test.
    Run({Layer_({Txt(0, "t"), N(1, 1), Txt(46, ""), N(9, 64), N(10, 32)})});
    ASSERT_FALSE(Quit());
    ASSERT_EQ(At("W0/t.1")->width, 64);
  }
  In Draw(std::vector<A> args) {
    // Prepends the layer name and N(4, 1) to a command-2 call, so each test lists only the
    // arguments it is checking.
    args.insert(args.begin(), {Txt(0, "t"), N(4, 1)});
    return Cmd(2, std::move(args));
  }
  // What drawing `text` glyph by glyph with slot `slot` gives on the layer's picture.
  std::vector<std::uint32_t> Expected(const std::string &text, int slot, std::int64_t x,
                                      std::int64_t y, std::int64_t offset) {
    // Starts from the layer's current pixels and draws one character at a time. CharLength gives
    // each character's byte count, and each DrawGlyph return advances x.
    TestCanvas c(64, 32);
    c.px = Pixels();
    const FontSlot &s = e.text.slots[slot];
    const char *end = text.data() + text.size();
    for (const char *p = text.data(); p < end;) {
      const int n = CharLength(p, end);
      x += DrawGlyph(e.text, s.face, reinterpret_cast<const unsigned char *>(p), n, SlotStyle(s),
                     offset, x, y, c.View());
      p += n;
    }
    return c.px;
  }
  std::vector<std::uint32_t> Pixels() {
    const Layer *l = At("W0/t.1");
    // 64 * 32 pixels at 4 bytes each, copied from the layer's source pixels.
    std::vector<std::uint32_t> out(64 * 32);
    std::memcpy(out.data(), l->source_pixels, out.size() * 4);
    return out;
  }
};

TEST_F(LayerTextTest, DrawsTheTextGlyphByGlyphWithTheSlotsSettings) {
  const std::string text = "A\x8A\xBF"
                           "g";
  // Slot 0 gets size 16, height 16, two colours and gradient 3. Slot 1 gets size 12, red, and
  // anti-alias 0, so the two slots produce different pictures.
  Run({Cmd(kFont, {N(9, 16), N(10, 16), N(4, 0x00FF00), N(5, 0x0000FF), N(6, 3)}),
       Cmd(kFont, {N(0, 1), N(9, 12), N(4, 0xFF0000), N(3, 0)})});
  struct Case {
    std::vector<A> args;
    int slot;
    std::int64_t x, y, offset;
  };
  // Id 63 picks slot 1, id 9 supplies the glyph offset 12, and x may be -1 at the left edge.
  const Case cases[] = {
      {{N(64, 1), Txt(11, text), N(12, 2), N(13, 3)}, 0, 2, 3, 0},
      {{N(63, 1), N(64, 1), Txt(11, text), N(12, 5), N(13, 4)}, 1, 5, 4, 0},
      {{N(64, 1), Txt(11, text), N(12, 2), N(13, 3), Ex(9, Code().Int(12))}, 0, 2, 3, 12},
      {{N(64, 1), Txt(11, text), N(12, -1), N(13, 3)}, 0, -1, 3, 0},
  };
  for (const Case &c : cases) {
    // The layer is recreated for each case. The expected picture is computed before drawing
    // because Expected starts from the layer's current pixels.
    Run({Layer_({Txt(0, "t"), N(1, 1), Txt(46, ""), N(9, 64), N(10, 32)})});
    const auto want = Expected(text, c.slot, c.x, c.y, c.offset);
    e.text.current_slot = 0;
    Run({Draw(c.args)});
    ASSERT_FALSE(Quit()) << LastError();
    EXPECT_EQ(Pixels(), want) << "slot " << c.slot << " x " << c.x;
    EXPECT_EQ(At("W0/t.1")->use_alpha, 1);
    // Drawing text also turns on use_alpha. Without a later operation in the same command, the
    // slot falls back to 0.
    EXPECT_EQ(e.text.current_slot, 0); // no later operation: slot 0 again
  }
}

TEST_F(LayerTextTest, TheFontSlotStaysForALaterOperationAndFallsBackToZeroWithoutOne) {
  // Slot 3 is chosen together with another operation, so it stays selected afterwards. An empty
  // Draw returns it to 0, and slot 9 raises FONT's out-of-range slot error, 101000.
  Run({Draw({N(63, 3), N(37, 1), Txt(1, "d"), N(5, 1)})});
  ASSERT_FALSE(Quit()) << LastError();
  EXPECT_EQ(e.text.current_slot, 3);
  Run({Draw({})});
  EXPECT_EQ(e.text.current_slot, 0);
  EXPECT_EQ(Error(Draw({N(63, 9), N(64, 1), Txt(11, "A")})), 101000);
}

} // namespace
} // namespace zn::test
