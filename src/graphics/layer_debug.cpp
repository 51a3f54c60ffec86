// Debug aid: layer pixels and composed layer sets as PNG files.
#include "graphics/layer_debug.h"

#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "platform/png_write.h"

namespace zn {

// Takes the drawn pixels, or the source pixels when none are drawn. It refuses an image whose size
// differs from the layer's, because the rows are written with a stride of width * 4 bytes.
bool WriteLayerPng(const Layer &layer, const std::string &path, std::string *error) {
  const std::uint8_t *px = layer.pixels ? layer.pixels : layer.source_pixels;
  if (!px || layer.width <= 0 || layer.height <= 0 || layer.image_width != layer.width ||
      layer.image_height != layer.height) {
    if (error) *error = "layer has no image";
    return false;
  }
  return WritePngBgra(path, px, layer.width, layer.height, layer.width * 4, error);
}

// Recomposes and writes the group's own buffer, so only layers that have source pixels qualify.
bool WriteComposedPng(Engine &e, Node *group, const std::string &path, std::string *error) {
  Layer *l = LayerOf(group);
  if (!l || !l->source_pixels) {
    if (error) *error = "not a layer with a buffer";
    return false;
  }
  // Marks the full area so FlattenGroup redraws every pixel rather than only stale parts: a 640 x
  // 480 group gives {0, 0, 639, 479}.
  Rect64 whole{0, 0, static_cast<std::int64_t>(l->width) - 1,
               static_cast<std::int64_t>(l->height) - 1};
  MarkDirty(group, whole);
  if (FlattenGroup(e, group) < 0) {
    if (error) *error = "composition failed";
    return false;
  }
  return WritePngBgra(path, l->source_pixels, l->width, l->height, l->width * 4, error);
}

} // namespace zn
