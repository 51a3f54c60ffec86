// The layer tree and the per-window composition entry points used by the frame step.
#pragma once

namespace zn {

struct Engine;

// Creates the layer tree's root and its "W0" group.
void InitLayerTree(Engine &e);
// Composes the layer set shown in window `window` into its frame buffer. Nonzero on failure.
int ComposeWindow(Engine &e, int window);
// End-of-frame reset of the layer tree's dirty state.
void EndOfFrameLayerReset(Engine &e);

} // namespace zn
