// Fuzz target: LOAD over save files and memory-slot images. Each input is taken as a ZNSD
// image; one record of each kind it holds (variable data, a layer, the snapshot of the memory
// slots) is loaded, into an integer, a floating or a string variable (whole or one element),
// an integer array or a layer. A snapshot never restores more than the slots may hold. A valid
// image must also stay valid after records are merged into it.
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"
#include "persist/compression.h"
#include "persist/save_commands.h"
#include "persist/save_image.h"
#include "platform/process.h"
#include "script/script_format.h"
#include "script/variables.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zn;

namespace {

void Declare(Engine &e, int number, VarType type, std::initializer_list<std::int32_t> dims) {
  Variable &v = *FindVariable(e, number);
  v.type = type;
  v.dim_count = static_cast<std::uint8_t>(dims.size());
  int d = 0;
  for (std::int32_t size : dims)
    v.dims[d++] = size;
  ComputeElementCount(v);
  if (type == kVarInt) CreateIntVar(v, 0);
  if (type == kVarFloat) CreateFloatVar(v, 0);
  if (type == kVarString) CreateStringVar(v, "", 0);
}

Engine *MakeEngine() {
  auto *e = new Engine;
  EngineScope scope(*e);
  e->script.files.highest_variable = kFirstUserVariable + 8;
  InitVariableStore(*e, kFirstUserVariable + 8);
  Declare(*e, kFirstUserVariable, kVarInt, {});
  Declare(*e, kFirstUserVariable + 1, kVarInt, {10, 10});
  Declare(*e, kFirstUserVariable + 2, kVarFloat, {3});
  Declare(*e, kFirstUserVariable + 3, kVarString, {8});
  SelectPixelKernels(*e);
  e->errors.shown_once = true; // no dialogs while fuzzing
  // The plug-in beside the engine's programs, when the build has one there.
  const char *bin = std::getenv("ZN_BIN_DIR");
  std::string folder = bin ? bin : ExecutablePath();
  if (!bin) folder = folder.substr(0, folder.rfind('/')) + "/../bin";
  LoadCompressorFrom(folder, &e->resource.compressor);
  return e;
}

// What the memory slots may hold while fuzzing: a snapshot is refused beyond it before anything
// is expanded, so a crafted one costs no more than this.
constexpr std::uint64_t kFuzzSlotBudget = std::uint64_t{64} << 20;

// Target 0..5: an integer (whole), the 10 x 10 array (whole, one element), a floating element,
// the string array (whole, one element); 6: the layer.
LoadTarget MakeTarget(Engine &e, int which) {
  LoadTarget t;
  if (which == 6) {
    InitLayerTree(e); // loading replaces the node it names
    Node *node = CreateNode(e.layer_tree.root.get(), "W0/fz.1", false, 1);
    if (node) CreateLayerRecord(node);
    t.layer = node;
    t.layer_path = "W0/fz.1";
    return t;
  }
  static const std::int64_t kVars[6] = {0, 1, 1, 2, 3, 3};
  static const std::int64_t kElements[6] = {0, 0, 57, 2, 0, 5};
  t.has_variable = true;
  t.variable = kFirstUserVariable + kVars[which];
  t.element = kElements[which];
  t.whole = which != 2 && which != 3 && which != 5;
  return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Engine *engine = MakeEngine();
  Engine &e = *engine;
  EngineScope scope(e);
  e.persist.slot_budget = kFuzzSlotBudget;
  SaveImage image;
  // A refused image may be half filled in: only a valid one's table is read below.
  const bool valid = ParseSaveImage(data, size, &image) == ImageFault::kNone;
  if (valid) {
    // Merging keeps an image valid, whichever numbers are new and which are replaced.
    PendingRecords pending(kMaxDno + 1);
    const std::uint8_t bytes[3] = {1, 2, 3};
    pending[1 + size % kMaxDno] = MakePendingRecord(kRecordVariable, 3, bytes, 3);
    for (int dno = 1; dno <= kMaxDno; ++dno)
      if (image.table[dno] && dno % 3 == 0) pending[dno] = MakePendingRecord(0, 0, nullptr, 0);
    const std::vector<std::uint8_t> merged = MergeSaveImage(image, pending);
    SaveImage again;
    if (ParseSaveImage(merged.data(), merged.size(), &again) != ImageFault::kNone ||
        again.count != image.count + (image.table[1 + size % kMaxDno] ? 0 : 1))
      __builtin_trap();
  }
  // One load per kind of record the image holds (a variable record, a layer record, the
  // snapshot): loading every record into every target repeats the same paths at a great cost.
  // The input's last byte picks the target and whether it comes from a file or a slot, so the
  // refusals of a record loaded into the wrong kind of target are reached too.
  const unsigned pick = size ? data[size - 1] : 0;
  int variable_dno = 0, layer_dno = 0;
  for (int dno = 1; valid && dno < kSnapshotDno; ++dno) {
    RecordView r;
    if (!FindRecord(image, dno, &r)) continue;
    int &first = r.kind == kRecordLayer ? layer_dno : variable_dno;
    if (!first) first = dno;
  }
  struct Load {
    int dno;
    int target;
    bool from_file;
  };
  std::vector<Load> loads;
  if (variable_dno) loads.push_back({variable_dno, static_cast<int>(pick % 7), (pick & 8) != 0});
  if (layer_dno) loads.push_back({layer_dno, pick % 7 == 0 ? 1 : 6, (pick & 16) != 0});
  if (valid && image.table[kSnapshotDno]) loads.push_back({kSnapshotDno, 0, true});
  if (loads.empty()) loads.push_back({1, 0, (pick & 1) != 0}); // the refusals of a bad image
  for (const Load &l : loads) {
    const LoadTarget t = MakeTarget(e, l.target);
    e.core.quit_requested = false;
    const int status = LoadFromImage(e, data, size, l.from_file, l.dno, t);
    if (l.dno == kSnapshotDno && status == 0) {
      std::uint64_t total = 0;
      for (const MemorySlot &slot : e.persist.slots)
        total += slot.used;
      if (total > kFuzzSlotBudget) __builtin_trap();
    }
  }
  for (MemorySlot &slot : e.persist.slots)
    slot = MemorySlot{};
  return 0;
}
