// A small layer tree for the layer and compositor tests: the "W0" set of a given size shown in
// window 0, with helpers to add filled leaves and groups and to read pixels back.
#pragma once
#include "engine/engine.h"
#include "graphics/layer.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace zn::test {

struct Scene {
  Engine e;
  EngineScope scope{e};

  Scene(int width, int height) {
    e.settings.screen_width = static_cast<std::uint32_t>(width);
    e.settings.screen_height = static_cast<std::uint32_t>(height);
    SelectPixelKernels(e);
    InitLayerTree(e);
  }

  Node *Root() { return e.layer_tree.base; }
  Layer *Set() { return LayerOf(Root()); }

  // A leaf of width x height filled with `colour` (0xAARRGGBB) at (x, y) in `parent`.
  Node *Leaf(Node *parent, const std::string &name, std::int64_t key, std::int64_t x,
             std::int64_t y, int width, int height, std::uint32_t colour) {
    Node *n = CreateNode(parent, name.c_str(), false, key);
    Layer *l = CreateLayerRecord(n);
    std::uint8_t *buf = AllocateLayerPixels(nullptr, width, height);
    for (int i = 0; i < width * height; ++i)
      std::memcpy(buf + 4 * i, &colour, 4);
    ReplaceLayerPixels(l, buf, width, height);
    l->x = x;
    l->y = y;
    return n;
  }

  // A group with its own buffer below `parent_path` ("W0" or deeper).
  Node *Group(const std::string &path, std::int64_t key, std::int64_t x, std::int64_t y, int width,
              int height) {
    CreateGroupLayer(e, path, width, height, key);
    Node *n = FindNode(e.layer_tree.root.get(), path, 1);
    LayerOf(n)->x = x;
    LayerOf(n)->y = y;
    return n;
  }

  static std::uint32_t Px(const Layer *l, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, l->source_pixels + 4 * (static_cast<std::size_t>(y) * l->width + x), 4);
    return v;
  }
  static void SetPx(Layer *l, int x, int y, std::uint32_t v) {
    std::memcpy(l->source_pixels + 4 * (static_cast<std::size_t>(y) * l->width + x), &v, 4);
  }
  static void Fill(Layer *l, std::uint32_t v) {
    for (int y = 0; y < l->height; ++y) {
      for (int x = 0; x < l->width; ++x)
        SetPx(l, x, y, v);
    }
  }

  void EndFrame() {
    EndOfFrameLayerReset(e);
    ++e.frame.frame_counter;
  }
};

} // namespace zn::test
