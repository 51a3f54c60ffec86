// The frame step (input, scheduler passes, composition, pacing, presentation) and its pacing.
#pragma once
#include "engine/frame_state.h"

#include <cstdint>

namespace zn {

struct Engine;

// Runs one frame step; nonzero when the engine must quit.
int FrameStep(Engine &e);
// Waits out the frame's budget; returns 1 when the next frame should skip drawing.
int PaceFrame(Engine &e);
// The frame-rate setting behind FRAMERATE: a rate below 1 is refused (returns false, nothing
// changes) because the pacing divides by it.
bool SetFrameRate(Engine &e, bool has_rate, std::int64_t rate, bool has_skip, std::int64_t skip);

} // namespace zn
