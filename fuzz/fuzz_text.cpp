// Fuzzes glyph drawing and the text commands. The first byte selects: even, one DrawGlyph per
// character of the rest with a style, offset, position and canvas read from the input; odd, a
// script of FONT, TEXTINFO, TEXTADD, TEXTVALUE, TEXTCLEAR and LAYEROP text instructions with
// random arguments, run by the scheduler.
#include "base/hash.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "script/command_defs.h"
#include "script/command_table.h"
#include "script/script_files.h"
#include "script/variables.h"
#include "script/vm_state.h"
#include "text/glyph.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Hands out the input's bytes front to back. Once they run out, Byte returns 0, so every later
// field of a short input reads as zero instead of failing, and Bytes returns only what is left.
struct Reader {
  const std::uint8_t *p, *end;
  std::uint8_t Byte() { return p < end ? *p++ : 0; }
  // Reads `bytes` bytes as a little-endian value. Callers here pass 1, 2 or 4. For example, Int(2)
  // over 0xFE, 0xFF builds v = 0xFFFE, shifts it left by 48 and back arithmetically, giving -2.
  std::int64_t Int(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= static_cast<std::uint64_t>(Byte()) << (8 * i);
    // The left shift puts the last byte read into the top byte, so the arithmetic right shift
    // copies its high bit downwards.
    const int shift = 64 - 8 * bytes;
    return static_cast<std::int64_t>(v << shift) >> shift; // sign-extended
  }
  std::string Bytes(std::size_t n) {
    n = std::min<std::size_t>(n, static_cast<std::size_t>(end - p));
    std::string s(reinterpret_cast<const char *>(p), n);
    p += n;
    return s;
  }
};

// Encodes one operand as the op byte, then n as a 16-bit little-endian length, then n bytes copied
// from operand. For example, Op(b, 'M', "\"t\"", 3) appends 'M', 3, 0, '"', 't', '"'.
void Op(std::vector<std::uint8_t> &b, char op, const void *operand, std::uint16_t n) {
  b.push_back(static_cast<std::uint8_t>(op));
  b.push_back(static_cast<std::uint8_t>(n & 0xFF));
  b.push_back(static_cast<std::uint8_t>(n >> 8));
  const auto *o = static_cast<const std::uint8_t *>(operand);
  b.insert(b.end(), o, o + n);
}

// Built once by the static in LLVMFuzzerTestOneInput, so fonts, the command table and the variable
// store persist across inputs. Only the layer, the script image and the labels are rebuilt per
// run.
struct Setup {
  zn::Engine e;
  Setup() {
    zn::EngineScope scope(e);
    zn::FontSources sources;
    sources.folders = {"/usr/share/fonts/opentype/unifont",
                       "/usr/share/fonts/opentype/ipafont-gothic"};
    sources.system_fonts = false;
    zn::InitFonts(e.text, sources);
    e.text.cache.budget_bytes = 1u << 20;
    auto &f = e.script.files;
    f.highest_variable = 1010;
    f.script_count = 1;
    f.script_table.resize(1);
    f.load_failed.assign(1, false);
    e.script.script_names = {"main.zns"};
    // Definitions are stored at the index of their numeric code, so every code from
    // CommandDefinitions must be below 108. An argument list grows to its highest id, and unlisted
    // ids stay default-constructed.
    f.commands.resize(108);
    for (const zn::CommandDef &c : zn::CommandDefinitions()) {
      zn::CommandDefinition &d = f.commands[static_cast<std::size_t>(c.code)];
      d.name = c.name;
      for (const zn::ArgDef &a : c.args) {
        if (d.args.size() <= static_cast<std::size_t>(a.id))
          d.args.resize(static_cast<std::size_t>(a.id) + 1);
        d.args[static_cast<std::size_t>(a.id)] =
            zn::ArgumentDefinition{a.name,
                                   static_cast<std::uint8_t>(a.kind == 'S'   ? 1
                                                             : a.kind == 'C' ? 2
                                                                             : 0),
                                   static_cast<std::uint8_t>(a.range_class)};
      }
    }
    e.settings.screen_width = 64;
    e.settings.screen_height = 48;
    zn::InitLayerTree(e);
    zn::InitTaskTree(e);
    // Besides the store, variable 1000 is created as an integer and 1001 as a string.
    zn::InitVariableStore(e, f.highest_variable);
    zn::CreateIntVar(e.script.vm.variables.vars[1000], 0);
    zn::CreateStringVar(e.script.vm.variables.vars[1001], "", 0);
  }
};

// A style read from the input: size lands in -4 to 507, the canvas is 1 to 96 pixels on each side,
// and face may be one past the last loaded face.
void Glyphs(zn::Engine &e, Reader &r) {
  zn::GlyphStyle s;
  s.size = r.Byte() + (r.Byte() & 1 ? 256 : 0) - 4;
  s.height = static_cast<int>(r.Int(2));
  s.colour1 = static_cast<std::uint32_t>(r.Int(4));
  s.colour2 = static_cast<std::uint32_t>(r.Int(4));
  s.gradient = static_cast<std::int8_t>(r.Byte());
  s.rotation = static_cast<std::int8_t>(r.Byte());
  const std::uint8_t flags = r.Byte();
  s.bold = flags & 1;
  s.anti_alias = flags & 2;
  s.opaque_cell = flags & 4;
  const std::int64_t offset = r.Int(1);
  std::int64_t x = r.Int(2);
  const std::int64_t y = r.Int(2);
  const int w = r.Byte() % 96 + 1, h = r.Byte() % 96 + 1;
  const int face = r.Byte() % (static_cast<int>(e.text.faces.size()) + 1);
  // Exactly the canvas's size, so that a stray write is caught.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  const zn::Canvas canvas{pixels.data(), w, h};
  const std::string text = r.Bytes(16);
  const char *end = text.data() + text.size();
  // Steps through at most 16 bytes one character at a time, by CharLength, and moves x on by
  // whatever width DrawGlyph returns.
  for (const char *p = text.data(); p < end;) {
    const int n = zn::CharLength(p, end);
    x += zn::DrawGlyph(e.text, face, reinterpret_cast<const unsigned char *>(p), n, s, offset, x, y,
                       canvas);
    p += n;
  }
}

// Hand-builds a script image of up to eight text instructions, each with 0 to 7 input-driven
// arguments, followed by an end-of-script instruction. It then runs the image once through the
// scheduler from a SYSTEM_START label.
void Commands(zn::Engine &e, Reader &r) {
  const int codes[] = {26, 27, 95, 99, 86, 2};
  auto img = std::make_unique<zn::ScriptImage>();
  img->script_number = 0;
  for (int k = 0; k < 8 && r.p < r.end; ++k) {
    const int code = codes[r.Byte() % 6];
    const int argc = r.Byte() % 8;
    // first_descriptor gets one start index per instruction, the end marker included, so each
    // instruction's descriptors are those up to the next entry.
    img->first_descriptor.push_back(static_cast<std::uint32_t>(img->descriptors.size()));
    img->instructions.push_back(zn::Instruction{
        static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(argc + (code == 2)), 0, 0});
    img->line_table.push_back(k + 1);
    auto add = [&](std::uint8_t id, std::vector<std::uint8_t> bytes, std::uint8_t op) {
      zn::ArgumentDescriptor d;
      d.id = id;
      d.word = static_cast<std::uint16_t>(1 | op << 8);
      d.code_offset = static_cast<std::uint32_t>(img->arg_data.size());
      d.code_length = static_cast<std::uint32_t>(bytes.size());
      img->arg_data.insert(img->arg_data.end(), bytes.begin(), bytes.end());
      img->descriptors.push_back(d);
    };
    // The extra argument counted by the (code == 2) term in the instruction's argument count
    // above.
    if (code == 2) { // the layer drawn into
      std::vector<std::uint8_t> b;
      Op(b, 'M', "\"t\"", 3);
      add(0, b, 0);
    }
    for (int a = 0; a < argc; ++a) {
      const std::uint8_t id = static_cast<std::uint8_t>(r.Byte() % 72);
      const std::uint8_t kind = r.Byte();
      std::vector<std::uint8_t> b;
      // For this pair the argument is raw input bytes without an operand header: up to 255 × 33 =
      // 8415 bytes.
      if (code == 95 && id == 0) {
        const std::string raw = r.Bytes(r.Byte() * 33u);
        b.assign(raw.begin(), raw.end());
      } else if (id == 18 && code == 27) {
        std::uint8_t v[3] = {'g', static_cast<std::uint8_t>(kind & 1 ? 0xE8 : 0xE9), 3};
        Op(b, 'v', v, 3);
      } else if (kind & 1) {
        const std::string s = "\"" + r.Bytes(r.Byte() * 5u) + "\"";
        Op(b, 'M', s.data(), static_cast<std::uint16_t>(s.size()));
      } else {
        const std::int64_t v = r.Int(kind & 2 ? 4 : 2);
        Op(b, 'L', &v, 8);
      }
      add(id, std::move(b), static_cast<std::uint8_t>(kind >> 2) % 5);
    }
  }
  // Counts only the real instructions; the end marker pushed next lies past instruction_count.
  img->instruction_count = static_cast<std::uint32_t>(img->instructions.size());
  img->first_descriptor.push_back(static_cast<std::uint32_t>(img->descriptors.size()));
  img->instructions.push_back(zn::Instruction{zn::kEndOfScriptCode, 0, 0, 0});
  img->line_table.push_back(0);
  // A fresh 48 x 32 layer each run, so that drawing starts from the same picture.
  zn::Node *old = zn::FindNode(e.layer_tree.root.get(), "W0/t", 0);
  if (old) zn::ReleaseLayerNode(e, old);
  zn::Node *n = zn::CreateNode(e.layer_tree.root.get(), "W0/t", false, 1);
  zn::Layer *l = n ? zn::CreateLayerRecord(n) : nullptr;
  if (l) {
    std::uint8_t *buf = zn::AllocateLayerPixels(nullptr, 48, 32);
    if (buf) zn::ReplaceLayerPixels(l, buf, 48, 32);
  }
  e.script.files.script_table[0] = std::move(img);
  e.script.vm.handler_pairs.clear();
  e.script.files.labels.clear();
  zn::Label start;
  start.name = "SYSTEM_START";
  start.hash = zn::LabelHash(start.name.data(), start.name.size());
  e.script.files.labels.push_back(start);
  // One label: the buckets below its hash's top byte start at it, the others after it.
  auto &buckets = e.script.files.label_buckets;
  for (std::size_t top = 0; top < buckets.size(); ++top)
    buckets[top] = (start.hash >> 24) >= top ? 0 : 1;
  // Without a system task there is nothing to run. Otherwise the pass counter is bumped before the
  // single scheduler pass.
  if (zn::StartSystemTask(e) < 0) return;
  ++e.frame.pass_counter;
  zn::RunSchedulerPass(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Setup setup;
  zn::Engine &e = setup.e;
  zn::EngineScope scope(e);
  e.errors.shown_once = true; // no dialogs (or stderr) for every report
  // The engine is shared by every input, so a quit requested by one input is cleared before the
  // next runs.
  e.core.quit_requested = 0;
  if (size < 1) return 0;
  Reader r{data + 1, data + size};
  if (data[0] % 2 == 0)
    Glyphs(e, r);
  else
    Commands(e, r);
  return 0;
}
