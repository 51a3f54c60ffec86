// Fuzz target: LOAD over save files and memory-slot images. Each input is taken as a ZNSD
// image; every record its table names is loaded, from a file and from a slot, into an integer,
// a floating and a string variable (whole and one element), an integer array and a layer. A
// valid image must also stay valid after records are merged into it.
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

void Declare(Engine &e, int number, std::uint8_t type, std::initializer_list<std::int32_t> dims) {
  Variable &v = *FindVariable(e, number);
  v.type = type;
  v.dim_count = static_cast<std::uint8_t>(dims.size());
  int d = 0;
  for (std::int32_t size : dims)
    v.dims[d++] = size;
  ComputeElementCount(v);
  if (type == 1) CreateIntVar(v, 0);
  if (type == 2) CreateFloatVar(v, 0);
  if (type == 3) CreateStringVar(v, "", 0);
}

Engine *MakeEngine() {
  auto *e = new Engine;
  EngineScope scope(*e);
  e->script.files.highest_variable = kFirstUserVariable + 8;
  InitVariableStore(*e, kFirstUserVariable + 8);
  Declare(*e, kFirstUserVariable, 1, {});
  Declare(*e, kFirstUserVariable + 1, 1, {10, 10});
  Declare(*e, kFirstUserVariable + 2, 2, {3});
  Declare(*e, kFirstUserVariable + 3, 3, {8});
  SelectPixelKernels(*e);
  e->errors.shown_once = true; // no dialogs while fuzzing
  // The plug-in beside the engine's programs, when the build has one there.
  const char *bin = std::getenv("ZN_BIN_DIR");
  std::string folder = bin ? bin : ExecutablePath();
  if (!bin) folder = folder.substr(0, folder.rfind('/')) + "/../bin";
  LoadCompressorFrom(folder, &e->resource.compressor);
  return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Engine *engine = MakeEngine();
  Engine &e = *engine;
  EngineScope scope(e);
  SaveImage image;
  if (ParseSaveImage(data, size, &image) == ImageFault::kNone) {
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
  std::vector<int> dnos;
  for (int dno = 1; dno <= kMaxDno && dnos.size() < 6; ++dno)
    if (image.table[dno]) dnos.push_back(dno);
  if (dnos.empty()) dnos.push_back(1); // the refusals of an image without records
  for (int dno : dnos) {
    for (int target = 0; target < 7; ++target) {
      for (bool from_file : {false, true}) {
        // A fresh layer each time: loading replaces the node it names.
        InitLayerTree(e);
        Node *node = CreateNode(e.layer_tree.root.get(), "W0/fz.1", false, 1);
        if (node) CreateLayerRecord(node);
        LoadTarget t;
        if (target == 6) {
          t.layer = node;
          t.layer_path = "W0/fz.1";
        } else {
          static const std::int64_t kVars[6] = {0, 1, 1, 2, 3, 3};
          static const std::int64_t kElements[6] = {0, 0, 57, 2, 0, 5};
          t.has_variable = true;
          t.variable = kFirstUserVariable + kVars[target];
          t.element = kElements[target];
          t.whole = target != 2 && target != 3 && target != 5;
        }
        e.core.quit_requested = false;
        LoadFromImage(e, data, size, from_file, dno, t);
      }
    }
  }
  return 0;
}
