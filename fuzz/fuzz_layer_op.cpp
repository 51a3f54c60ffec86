// Fuzz target: LAYEROP with random operations, regions and values on small layers. Each input
// builds one LAYEROP instruction (the operation, its value, second value, region, offsets and
// sizes taken from the bytes) over a source, a destination and two further layers of small
// random sizes and pixels, and runs the command's handler on it.
#include "engine/engine.h"
#include "graphics/blend_tables.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"
#include "script/command_defs.h"
#include "script/expression.h"
#include "script/script_files.h"
#include "script/variables.h"
#include "script/vm_state.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace zn;

namespace {

// Reads the input a byte or a value at a time; past its end everything is 0.
struct Input {
  const std::uint8_t *p;
  std::size_t n;
  std::uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  std::int64_t Small() { return static_cast<std::int8_t>(Byte()); }
  std::int64_t Value() {
    // Mostly small values around the limits, sometimes any 64-bit value.
    const std::uint8_t kind = Byte() % 8;
    if (kind == 7) {
      std::int64_t v = 0;
      for (int i = 0; i < 8; ++i)
        v = v << 8 | Byte();
      return v;
    }
    return (static_cast<std::int64_t>(Byte()) | static_cast<std::int64_t>(Byte()) << 8) -
           (kind < 4 ? 0 : 300);
  }
};

// Argument bytecode: one 64-bit constant or one string, as the assembler writes them.
std::vector<std::uint8_t> IntCode(std::int64_t v) {
  std::vector<std::uint8_t> b = {'L', 8, 0};
  const auto *q = reinterpret_cast<const std::uint8_t *>(&v);
  b.insert(b.end(), q, q + 8);
  return b;
}
std::vector<std::uint8_t> TextCode(const std::string &s) {
  const std::string operand = "\"" + s + "\"";
  std::vector<std::uint8_t> b = {'M', static_cast<std::uint8_t>(operand.size()), 0};
  b.insert(b.end(), operand.begin(), operand.end());
  return b;
}

void DefineLayerOp(Engine &e) {
  auto &defs = e.script.files.commands;
  defs.resize(108);
  const CommandDef &def = CommandDefinitions()[2];
  CommandDefinition &d = defs[2];
  d.name = def.name;
  d.args.clear();
  for (const ArgDef &a : def.args) {
    if (d.args.size() <= static_cast<std::size_t>(a.id))
      d.args.resize(static_cast<std::size_t>(a.id) + 1);
    d.args[static_cast<std::size_t>(a.id)] =
        ArgumentDefinition{a.name,
                           static_cast<std::uint8_t>(a.kind == 'S'   ? 1
                                                     : a.kind == 'C' ? 2
                                                                     : 0),
                           static_cast<std::uint8_t>(a.range_class)};
  }
}

// A leaf "name.1" of w x h random pixels under the root.
void MakeLayer(Engine &e, const char *name, Input &in) {
  const int w = 1 + in.Byte() % 13, h = 1 + in.Byte() % 11;
  Node *n = CreateNode(e.layer_tree.base, name, false, 1);
  if (!n) return;
  Layer *l = CreateLayerRecord(n);
  if (!l) return;
  std::uint8_t *px = AllocateLayerPixels(nullptr, w, h);
  if (!px) return;
  const std::uint8_t seed = in.Byte();
  for (std::size_t i = 0; i < 4 * static_cast<std::size_t>(w) * h; ++i)
    px[i] = static_cast<std::uint8_t>(seed * 37 + i * (seed | 1));
  ReplaceLayerPixels(l, px, w, h);
  l->use_alpha = in.Byte() & 1;
  l->opacity = static_cast<std::int16_t>(in.Byte() % 4 == 0 ? 0 : 256 - in.Byte() % 200);
  l->x = in.Small();
  l->y = in.Small();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Engine *engine = [] {
    auto *e = new Engine;
    EngineScope scope(*e);
    DefineLayerOp(*e);
    e->script.files.highest_variable = 1100;
    InitVariableStore(*e, 1100);
    InitExpressionState(*e);
    SelectPixelKernels(*e);
    BuildBlendTables(*e);
    e->settings.screen_width = 64;
    e->settings.screen_height = 48;
    e->errors.shown_once = true; // no dialogs while fuzzing
    return e;
  }();
  Engine &e = *engine;
  EngineScope scope(e);
  Input in{data, size};
  SetKernelOverride(e, (in.Byte() & 1) ? "plain" : "sse2");
  InitLayerTree(e);
  MakeLayer(e, "s.1", in);
  if (in.Byte() & 1) MakeLayer(e, "d.1", in);
  MakeLayer(e, "l2.1", in);
  MakeLayer(e, "l3.1", in);

  // The instruction: the layers, the operation and the arguments the bytes ask for.
  ScriptImage img;
  img.script_number = 0;
  img.instruction_count = 1;
  std::vector<std::pair<int, std::vector<std::uint8_t>>> args = {
      {0, TextCode("s")}, {4, IntCode(1)}, {1, TextCode("d")}, {5, IntCode(1)}};
  if (in.Byte() & 1) {
    args.push_back({2, TextCode("l2")});
    args.push_back({6, IntCode(1)});
    args.push_back({3, TextCode("l3")});
    args.push_back({7, IntCode(1)});
  }
  const int op = 24 + in.Byte() % 47; // 24..70
  args.push_back({op, IntCode(in.Byte() % 4 == 0 ? in.Small() : 1)});
  args.push_back({9, IntCode(in.Value())});
  if (in.Byte() & 1) args.push_back({10, IntCode(in.Value())});
  // Region, sizes and hundredths: each present or not.
  for (int id = 12; id <= 23; ++id)
    if (in.Byte() % 3 == 0)
      args.push_back({id, IntCode(id >= 16 && id != 18 && id != 19 && id != 20 && id != 21
                                      ? in.Byte() % 40 + (id >= 22 ? 50 : 0)
                                      : in.Small())});
  img.first_descriptor.push_back(0);
  for (const auto &[id, code] : args) {
    ArgumentDescriptor d;
    d.id = static_cast<std::uint8_t>(id);
    d.word = 1;
    d.code_offset = static_cast<std::uint32_t>(img.arg_data.size());
    d.code_length = static_cast<std::uint32_t>(code.size());
    img.arg_data.insert(img.arg_data.end(), code.begin(), code.end());
    img.descriptors.push_back(d);
  }
  img.instructions.push_back(Instruction{2, static_cast<std::uint8_t>(args.size()), 0, 0});
  img.first_descriptor.push_back(static_cast<std::uint32_t>(img.descriptors.size()));
  img.instructions.push_back(Instruction{kEndOfScriptCode, 0, 0, 0});
  img.line_table = {10, 20};

  ScriptTask task;
  task.image = &img;
  e.script.vm.current_task = &task;
  e.script.vm.current_instruction = 0;
  CmdLayerOp();
  e.script.vm.current_task = nullptr;
  e.core.quit_requested = 0;
  e.errors.last_code = 0;
  return 0;
}
