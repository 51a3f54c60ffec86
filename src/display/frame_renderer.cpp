// The software renderer, the one renderer this build has.
#include "display/frame_renderer.h"

#include "display/presenter.h"
#include "graphics/layer_tree.h"

namespace zn {
namespace {

class SoftwareRenderer final : public FrameRenderer {
public:
  int Compose(Engine &e, int window) override { return ComposeWindow(e, window); }
  int Present(Engine &e, int window) override { return PresentStep(e, window); }
};

} // namespace

FrameRenderer &ActiveRenderer(Engine &) {
  // Stateless, so one serves every engine and thread.
  static SoftwareRenderer software;
  return software;
}

} // namespace zn
