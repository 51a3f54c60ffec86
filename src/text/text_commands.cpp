// FONT, TEXTINFO, TEXTADD, TEXTVALUE and LAYEROP's text arguments.
#include "text/text_commands.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/expression.h"
#include "script/script_format.h"
#include "script/variables.h"
#include "text/glyph.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace zn {
namespace {

// Limit the text buffer's checks count against: TEXTADD lets the counters reach at most 8190, and
// TEXTVALUE at most 8189.
constexpr int kTextCapacity = 8192;
// A TEXTVALUE text of exactly 1024 bytes is still appended; 1025 bytes reports kValueTextTooLong.
constexpr std::uint32_t kValueTextLimit = 1024;

// Reports a range error naming the command, the argument, the value given and the allowed
// low..high range, and passes its result back so callers can test it for a negative value.
int RangeError(int code, int id, std::int64_t value, std::int64_t low, std::int64_t high) {
  return ReportError(err::kRange, 1, CommandName(code), ArgumentName(code, id), value, low, high);
}

// A slot number outside the eight slots is refused rather than reaching past them.
int CheckSlot(int code, int id, std::int64_t slot) {
  // Example: slot 8 reports the range 0..7, while slot 7 passes.
  if (slot < 0 || slot >= kFontSlotCount) return RangeError(code, id, slot, 0, kFontSlotCount - 1);
  return 0;
}

// -- FONT -------------------------------------------------------------------------------------

// Argument `id` combined with the text buffer's copy of the field, into the slot's field and,
// for slot 0, the copy.
template <typename Slot, typename Copy>
void ApplyField(TextState &t, int id, Slot &slot_field, Copy &copy_field, std::int64_t low,
                std::int64_t high) {
  ArgumentValue *a = Arg(id);
  // An argument that was not given leaves both the slot's field and the copy unchanged.
  if (!a) return;
  // The assignment operator works on the copy, which holds slot 0's value, even when another slot
  // is current. A relative change to slot 3 therefore starts from slot 0's field.
  const std::int64_t v = ApplyAssignOpClamped(a->assign_op, static_cast<std::int64_t>(copy_field),
                                              a->value, low, high);
  slot_field = static_cast<Slot>(v);
  // Only slot 0 feeds the copy, and the copy is what TEXTINFO reads back.
  if (t.current_slot == 0) copy_field = static_cast<Copy>(v);
}

int FontCommand(Engine &e) {
  TextState &t = e.text;
  // The slot is chosen first, so every later argument of this FONT applies to it.
  if (Given(arg::font::kSlot)) {
    const std::int64_t slot = ArgInt(arg::font::kSlot, 0);
    if (CheckSlot(cmd::kFont, arg::font::kSlot, slot) < 0) return -1;
    SelectSlot(t, static_cast<int>(slot));
  }
  const char *name = CommandName(cmd::kFont);
  if (Given(arg::font::kFace)) {
    const std::int64_t n = ArgInt(arg::font::kFace, 0);
    const std::int64_t count = static_cast<std::int64_t>(t.faces.size());
    // FACE is 1-based. With 5 faces, 1 selects index 0, 6 reports kFontNumber with the count 5,
    // and 0 or less reports kTooSmall with minimum 1.
    if (n < 1)
      return ReportError(err::kTooSmall, 1, name, ArgumentName(cmd::kFont, arg::font::kFace), n, 1);
    if (n > count)
      return ReportError(err::kFontNumber, 1, name, ArgumentName(cmd::kFont, arg::font::kFace), n,
                         count);
    SelectFaceByIndex(t, static_cast<int>(n - 1));
  }
  // This runs after FACE, so a matching name overrides a face number given in the same command. A
  // name that no face has is ignored without an error, because SelectFaceByName's 0 is not read.
  if (Given(arg::font::kFacename)) SelectFaceByName(t, ArgText(arg::font::kFacename));
  FontSlot &slot = t.slots[t.current_slot];
  TextSettings &copy = t.buffer_settings;
  // ANTIALIAS is stored directly, truncated to a byte, with no assignment operator and no bounds,
  // unlike the fields below.
  if (Given(arg::font::kAntialias)) {
    slot.anti_alias = static_cast<std::uint8_t>(ArgInt(arg::font::kAntialias, 0));
    if (t.current_slot == 0) copy.anti_alias = slot.anti_alias;
  }
  ApplyField(t, arg::font::kColor, slot.colour1, copy.colour, 0, 0xFFFFFF);
  ApplyField(t, arg::font::kColor2, slot.colour2, copy.colour2, 0, 0xFFFFFF);
  ApplyField(t, arg::font::kGradient, slot.gradient, copy.gradient, 0, 8);
  ApplyField(t, arg::font::kRotation, slot.rotation, copy.rotation, 0, 8);
  ApplyField(t, arg::font::kOpaque, slot.opaque_cell, copy.opaque_cell, 0, 1);
  ApplyField(t, arg::font::kSize, slot.glyph_size, copy.size, 0, kMaxGlyphSize);
  ApplyField(t, arg::font::kHeight, slot.glyph_height, copy.height, 0, kMaxGlyphSize);
  ApplyField(t, arg::font::kBold, slot.bold, copy.bold, 0, 1);
  // Every FONT ends with slot 0 current again, so a SLOT argument lasts only for the rest of this
  // command.
  SelectSlot(t, 0);
  return 0;
}

// -- TEXTINFO ---------------------------------------------------------------------------------

using Result = ResultVariable;

// Face number n (1-based) of TEXTINFO: argument 0, or the current slot's face + 1.
int FaceNumber(Engine &e, std::int64_t *n) {
  TextState &t = e.text;
  *n = Given(arg::text_info::kFace) ? ArgInt(arg::text_info::kFace, 0)
                                    : t.slots[t.current_slot].face + 1;
  const char *name = CommandName(cmd::kTextInfo);
  const char *arg = ArgumentName(cmd::kTextInfo, arg::text_info::kFace);
  // Example: with current face index 2 and no FACE argument, n is 3, and a list of 2 faces then
  // reports kFontNumber with count 2. On success, n - 1 indexes faces.
  if (*n <= 0) return ReportError(err::kTooSmall, 1, name, arg, *n, 1);
  const std::int64_t count = static_cast<std::int64_t>(t.faces.size());
  if (*n > count) return ReportError(err::kFontNumber, 1, name, arg, *n, count);
  return 0;
}

int TextInfoCommand(Engine &e) {
  TextState &t = e.text;
  const TextSettings &s = t.buffer_settings;
  const Result out{e, Arg(arg::text_info::kResult)};
  // FACECOUNT, FACENAME and NONJAPANESE answer only when given as exactly 1; any other value falls
  // through to the later queries.
  auto is_one = [](int id) { return Given(id) && ArgInt(id, 0) == 1; };
  // The first given query in this order answers, and the rest are ignored. All settings come from
  // buffer_settings, which is slot 0's copy, not from the current slot. The int8 casts read the
  // byte fields as signed, so a stored 255 is reported as -1.
  if (Given(arg::text_info::kAntialias)) return out.Int(static_cast<std::int8_t>(s.anti_alias));
  if (Given(arg::text_info::kColor)) return out.Int(s.colour);
  if (Given(arg::text_info::kColor2)) return out.Int(s.colour2);
  if (Given(arg::text_info::kGradient)) return out.Int(static_cast<std::int8_t>(s.gradient));
  if (Given(arg::text_info::kRotation)) return out.Int(static_cast<std::int8_t>(s.rotation));
  if (Given(arg::text_info::kOpaque)) return out.Int(static_cast<std::int8_t>(s.opaque_cell));
  if (Given(arg::text_info::kSize)) return out.Int(s.size);
  if (Given(arg::text_info::kHeight)) return out.Int(s.height);
  if (Given(arg::text_info::kBold)) return out.Int(static_cast<std::int8_t>(s.bold));
  if (is_one(arg::text_info::kFacecount)) return out.Int(static_cast<std::int64_t>(t.faces.size()));
  if (Given(arg::text_info::kZero)) return out.Int(0);
  if (Given(arg::text_info::kCharwidth) || Given(arg::text_info::kCharheight)) {
    const char *text = ArgText(arg::text_info::kText);
    const char *end = text + std::strlen(text);
    // Empty text still measures one character, with the pointer on the terminating zero. The face
    // is the current slot's, but size, height, bold and antialias come from slot 0's copy, and
    // only an antialias of exactly 1 turns it on.
    const int count = *text ? CharLength(text, end) : 1;
    GlyphExtent g;
    if (MeasureGlyph(t, t.slots[t.current_slot].face, reinterpret_cast<const unsigned char *>(text),
                     count, s.size, s.height, s.bold != 0, s.anti_alias == 1, &g) < 0)
      return -1;
    // When both are given, the width is returned.
    return out.Int(Given(arg::text_info::kCharwidth) ? g.width : g.height);
  }
  if (is_one(arg::text_info::kFacename)) {
    std::int64_t n;
    if (FaceNumber(e, &n) < 0) return -1;
    return out.Text(t.faces[static_cast<std::size_t>(n - 1)].name);
  }
  if (is_one(arg::text_info::kNonjapanese)) {
    std::int64_t n;
    if (FaceNumber(e, &n) < 0) return -1;
    return out.Int(t.faces[static_cast<std::size_t>(n - 1)].non_japanese);
  }
  // When no query is recognised, the result is 0.
  return out.Int(0);
}

// -- TEXTADD, TEXTVALUE -----------------------------------------------------------------------

// Appends `bytes` to the text buffer, one kind per character. `printable` replaces one-byte
// characters outside 32..126 with a space (values shown to the player).
void Append(TextBuffer &tb, const char *bytes, std::size_t n, bool printable) {
  char *text = tb.text.get();
  char *kinds = tb.kinds.get();
  // counters[0] is the byte position and counters[1] the character count. No bound is checked
  // here, so callers must pass Fits first. Example: "A" followed by a two-byte character adds 3
  // bytes and the kinds "12".
  std::size_t at = static_cast<std::size_t>(tb.counters[0]);
  std::size_t chars = static_cast<std::size_t>(tb.counters[1]);
  for (std::size_t i = 0; i < n;) {
    const int len = CharLength(bytes + i, bytes + n);
    if (len == 2) {
      text[at++] = bytes[i];
      text[at++] = bytes[i + 1];
      kinds[chars++] = '2';
    } else {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      // Two-byte characters are never replaced; a tab (9) becomes a space.
      text[at++] = printable && (c < 32 || c > 126) ? ' ' : static_cast<char>(c);
      kinds[chars++] = '1';
    }
    i += static_cast<std::size_t>(len);
  }
  // Both strings are zero-terminated after each append.
  text[at] = 0;
  kinds[chars] = 0;
  tb.counters[0] = static_cast<std::int32_t>(at);
  tb.counters[1] = static_cast<std::int32_t>(chars);
}

// True when `n` more bytes fit below `limit` (bytes and kinds both: a message end takes a kind
// without a byte).
bool Fits(const TextBuffer &tb, std::size_t n, std::size_t limit) {
  // Negative counters refuse every append. Example: with counters at 8185 and TEXTADD's limit of
  // 8190, n = 5 fits exactly and n = 6 does not.
  if (tb.counters[0] < 0 || tb.counters[1] < 0) return false;
  return static_cast<std::size_t>(tb.counters[0]) + n <= limit &&
         static_cast<std::size_t>(tb.counters[1]) + n <= limit;
}

int TextAddCommand(Engine &e) {
  ArgumentValue *a = Arg(arg::text_add::kText);
  // With no argument or no code, nothing is appended and the command succeeds. Otherwise the
  // argument's code bytes are appended as they are, without printable filtering.
  if (!a || !a->code) return 0;
  TextBuffer &tb = e.script.vm.text_buffer;
  const std::size_t n = a->code_size;
  // The buffer ends below 8191 bytes.
  if (!Fits(tb, n, kTextCapacity - 2)) return ReportError(err::kTextBufferFull, 1);
  Append(tb, reinterpret_cast<const char *>(a->code), n, false);
  return 0;
}

// The kind the game's command definitions give argument `id` of TEXTVALUE (code when they
// don't list it, as the argument evaluation does).
std::uint8_t ValueKind(const Engine &e, int id) {
  const auto &defs = e.script.files.commands;
  // A command index or argument id outside the definitions falls back to kArgCode.
  if (static_cast<std::size_t>(cmd::kTextValue) >= defs.size()) return kArgCode;
  const auto &args = defs[static_cast<std::size_t>(cmd::kTextValue)].args;
  if (id < 0 || static_cast<std::size_t>(id) >= args.size()) return kArgCode;
  return args[static_cast<std::size_t>(id)].kind;
}

// The first given argument: compilers define the value as one argument of each kind, and the
// script gives the one that fits its expression.
ArgumentValue *FirstGiven() {
  // Ids are scanned upward, so the lowest given id wins.
  for (int id = 0; id < 256; ++id)
    if (ArgumentValue *a = Arg(id)) return a;
  return nullptr;
}

// Text of a code argument: its expression run in the mode its evaluation type names; a string
// result is taken as it is, a floating one is written with %f, an integer in decimal.
int FormatCode(Engine &e, const ArgumentValue &a, char *value, std::size_t size, std::size_t *n) {
  // Without code, the value is the empty text.
  if (!a.code) {
    *n = 0;
    return 0;
  }
  ExprState &s = e.script.vm.expr;
  // Float and string-float evaluation types run in float mode. Example: a floating 2.5 with no
  // string result is written as "2.500000", so n = 8.
  const bool floating = a.eval_type == kEvalFloat || a.eval_type == kEvalStrFloat;
  if (RunExpression(s, a.code, a.code_size, floating ? kModeStringFloat : kModeStringInt) < 0)
    return -1;
  const std::uint16_t slot = s.slots[0];
  // A nonzero result slot with a buffer means a string result. It is copied up to size - 1 bytes
  // with no terminator, since only the first n bytes are used.
  if (slot != 0 && s.buffers[slot]) {
    *n = std::min<std::size_t>(s.lengths[slot], size - 1);
    std::memcpy(value, s.buffers[slot].get(), *n);
  } else if (floating) {
    *n = static_cast<std::size_t>(std::snprintf(value, size, "%f", s.floats[0]));
  } else {
    *n = static_cast<std::size_t>(std::snprintf(value, size, "%" PRId64, s.ints[0]));
  }
  return 0;
}

int TextValueCommand(Engine &e) {
  const ArgumentValue *a = FirstGiven();
  if (!a) return 0;
  // Formatted into a buffer of its own size first, then checked.
  char value[kExprTextSize];
  std::size_t n = 0;
  // Numeric arguments use their evaluated value in decimal, and string ones their text cut to the
  // buffer. Every other kind runs its code through FormatCode.
  switch (ValueKind(e, a->id)) {
  case kArgNumeric:
    n = static_cast<std::size_t>(std::snprintf(value, sizeof value, "%" PRId64, a->value));
    break;
  case kArgString:
    n = a->text ? std::min<std::size_t>(a->text_length, sizeof value - 1) : 0;
    if (n) std::memcpy(value, a->text.get(), n);
    break;
  default:
    if (FormatCode(e, *a, value, sizeof value, &n) < 0) return -1;
    break;
  }
  // snprintf returns the length it would have written, which can be longer than the buffer, so n
  // is cut again before it is checked and copied.
  n = std::min(n, sizeof value - 1);
  // The length limit is checked before the buffer space, so an over-long value reports
  // kValueTextTooLong even when the buffer is also full.
  if (n > kValueTextLimit) return ReportError(err::kValueTextTooLong, 1);
  TextBuffer &tb = e.script.vm.text_buffer;
  // This limit is one byte tighter than TEXTADD's. The append then replaces control bytes with
  // spaces in the shown value.
  if (!Fits(tb, n, kTextCapacity - 3)) return ReportError(err::kTextBufferFull, 1);
  Append(tb, value, n, true);
  return 0;
}

} // namespace

Step CmdFont() {
  // Each handler evaluates its arguments first. A failure ends the step as kError without running
  // the command; otherwise StepOf turns the command's 0 or -1 into the step.
  if (EvaluateArguments(cmd::kFont) < 0) return Step::kError;
  return StepOf(FontCommand(Eng()));
}

Step CmdTextInfo() {
  if (EvaluateArguments(cmd::kTextInfo) < 0) return Step::kError;
  return StepOf(TextInfoCommand(Eng()));
}

Step CmdTextAdd() {
  if (EvaluateArguments(cmd::kTextAdd) < 0) return Step::kError;
  return StepOf(TextAddCommand(Eng()));
}

Step CmdTextValue() {
  if (EvaluateArguments(cmd::kTextValue) < 0) return Step::kError;
  return StepOf(TextValueCommand(Eng()));
}

// -- LAYEROP ----------------------------------------------------------------------------------

int LayerOpText(Engine &e, Node *node, Layer *layer, std::int64_t offset) {
  TextState &t = e.text;
  // The slot chosen here stays current after LayerOpText returns; LayerOpEndText is what restores
  // slot 0.
  if (Given(arg::layer_op::kFont)) {
    const std::int64_t slot = ArgInt(arg::layer_op::kFont, 0);
    if (CheckSlot(cmd::kLayerOp, arg::layer_op::kFont, slot) < 0) return -1;
    SelectSlot(t, static_cast<int>(slot));
  }
  // Without DRAWTEXT, only the slot changes.
  if (!Given(arg::layer_op::kDrawtext)) return 0;
  const char *text = ArgText(arg::layer_op::kText);
  const char *end = text + std::strlen(text);
  const FontSlot &slot = t.slots[t.current_slot];
  const GlyphStyle style = SlotStyle(slot);
  // Glyphs go into the layer's source pixels, and PaintCell clips its writes to the image width
  // and height.
  const Canvas canvas{layer->source_pixels, layer->image_width, layer->image_height};
  std::int64_t x = ArgInt(arg::layer_op::kX0, 0);
  const std::int64_t y = ArgInt(arg::layer_op::kY0, 0);
  // This is set before the loop, so it holds even for empty text or a failed glyph.
  layer->use_alpha = 1;
  for (const char *p = text; p < end;) {
    const int count = CharLength(p, end);
    // DrawGlyph returns 0 after a reported error, so the next character is drawn at the same x.
    const int advance = DrawGlyph(t, slot.face, reinterpret_cast<const unsigned char *>(p), count,
                                  style, offset, x, y, canvas);
    // A quit request stops the loop before the advance; the layer is still marked dirty, and -1 is
    // returned.
    if (e.core.quit_requested) break;
    x += advance;
    p += count;
  }
  MarkLayerDirty(e, node);
  return e.core.quit_requested ? -1 : 0;
}

void LayerOpEndText(Engine &e) {
  SelectSlot(e.text, 0);
}

} // namespace zn
