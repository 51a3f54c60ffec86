// What a LAYEROP handler has resolved before an operation runs: the layers, the values and the
// region. Shared by the dispatcher (layer_op_commands.cpp) and the image operations' layer glue
// (image_ops_layers.cpp).
#pragma once
#include <cstdint>

namespace zn {

struct Engine;
struct Node;
struct Layer;

// The source region in whole pixels, inclusive, clamped to the source image.
struct OpRegion {
  std::int64_t x0, y0, x1, y1;
  int Width() const { return static_cast<int>(x1 - x0 + 1); }
  int Height() const { return static_cast<int>(y1 - y0 + 1); }
};

struct OpContext {
  Engine &e;
  int op = 0;
  Node *src_node = nullptr;
  Layer *src = nullptr;
  Node *dst_node = nullptr; // argument 1 (with 5)
  Layer *dst = nullptr;
  Node *dst2_node = nullptr; // argument 2 (with 6)
  Layer *dst2 = nullptr;
  Node *dst3_node = nullptr; // argument 3 (with 7)
  Layer *dst3 = nullptr;
  std::int64_t v = 0, u = 0;
  OpRegion region{};
  bool whole = true; // the region is the whole image
};

// The region operations: colour maps, blurs, mosaic, scatter, waves, swirl, alpha ramp.
int RunImageOperation(OpContext &c);
// The scaling methods by their codes in the operation's table.
enum ScaleMethod : int {
  kScaleNearest = 10,
  kScalePresenterBilinear = 21, // the presenter's scaler, corners in hundredths of a pixel
  kScaleBicubic = 31,
  kScaleBilinear4 = 41, // four samples a pixel
  kScaleLanczos = 51,
};
// A scaled copy by `method` (a ScaleMethod) to the output size w x h (already checked to
// 1..8192).
int ScaleImage(OpContext &c, int method, int w, int h);
// Rotations: form 1 and 2 (argument 29's value) or 3 (argument 30).
int RotateImage(OpContext &c, int form);
// 34 to 39 at the offset (x, y) of the source in the other layer.
int CombineLayers(OpContext &c, std::int64_t x, std::int64_t y);
// 40: crop to the bounding box of the pixels whose alpha exceeds the threshold.
int CropToAlpha(OpContext &c);

} // namespace zn
