// The seam between the frame step and what draws the windows. A frame step composes every
// window, paces, then presents every window; a renderer does the two drawing halves. The
// software renderer composes the layer sets into frame buffers (graphics/compositor) and hands
// them to the platform (display/presenter); a GPU scene plugs in here with the same two calls.
#pragma once

namespace zn {

struct Engine;

class FrameRenderer {
public:
  virtual ~FrameRenderer() = default;
  // Brings window `window`'s picture up to date. Nonzero when the engine must quit.
  virtual int Compose(Engine &e, int window) = 0;
  // Shows window `window`'s picture. Nonzero when the engine must quit.
  virtual int Present(Engine &e, int window) = 0;
};

// The renderer the frame step draws with.
FrameRenderer &ActiveRenderer(Engine &e);

} // namespace zn
