#include "graphics/layer_tree.h"

#include "core/engine.h"

namespace zn {

void InitLayerTree(Engine& e) { InitTree(&e.layer_tree, "W0", 1, nullptr); }
int ComposeWindow(Engine&, int) { return 0; }
void EndOfFrameLayerReset(Engine&) {}

} // namespace zn
