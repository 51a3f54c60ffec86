// Fuzz target for the compiled-script loaders. The first byte picks the file kind (0-6: one
// file; 7: the whole set, the rest split into seven length-prefixed files parsed in start-up
// order, then every body against the labels that loaded).
#include "engine/engine.h"
#include "script/script_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace zn;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Parse = int (*)(Engine &, const Bytes &, const char *);

int ParseBody(Engine &e, const Bytes &b, const char *name) {
  ScriptImage img;
  int r = ParseScriptBody(e, b, name, 0, &img);
  if (r == 0) {
    // Walk what the VM would touch: every instruction's descriptors and their code.
    for (std::uint32_t i = 0; i <= img.instruction_count; ++i) {
      const ArgumentDescriptor *d = img.FirstDescriptor(i);
      for (int k = 0; k < img.instructions[i].arg_count; ++k) {
        CodeSpan c = ArgumentCode(img, d[k]);
        volatile std::uint8_t sink = c.length ? c.data[c.length - 1] : 0;
        (void)sink;
      }
    }
  }
  return r;
}

const Parse kParsers[] = {ParseCatalogue,  ParseCommandDefinitions,   ParseVariableTable,
                          ParseScriptList, ParseVariableDeclarations, ParseLabels,
                          ParseBody};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  static Engine *engine = new Engine;
  Engine &e = *engine;
  EngineScope scope(e);
  e.script.files = ScriptFiles{};
  e.errors.catalogue.clear();
  e.errors.shown_once = true; // no dialogs while fuzzing
  const std::uint8_t kind = data[0] % 8;
  Bytes rest(data + 1, data + size);
  if (kind < 7) {
    kParsers[kind](e, rest, "fuzz");
    return 0;
  }
  std::size_t pos = 0;
  for (int k = 0; k < 7; ++k) {
    if (pos + 2 > rest.size()) break;
    std::size_t n = rest[pos] | (rest[pos + 1] << 8);
    pos += 2;
    n = std::min(n, rest.size() - pos);
    Bytes file(rest.begin() + pos, rest.begin() + pos + n);
    pos += n;
    if (kParsers[k](e, file, "fuzz") != 0) break;
    if (k == 5)
      for (const Label &l : e.script.files.labels)
        FindLabel(e, l.name);
  }
  return 0;
}
