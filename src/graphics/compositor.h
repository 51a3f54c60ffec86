// The compositor: draws the dirty area of a layer subtree bottom to top into the layer set's
// buffer (or flattens a group into its own buffer), with each layer's rows split into bands
// that the worker pool blends in parallel.
#pragma once
#include "base/worker_pool.h"
#include "graphics/blend_ops.h"
#include "graphics/layer.h"

#include <cstdint>
#include <vector>

namespace zn {

struct Engine;
struct Node;

// The blend group of a band job, one code per group.
constexpr std::uintptr_t kJobBandOpaque = 101;    // group 0
constexpr std::uintptr_t kJobBandRule = 102;      // group 2
constexpr std::uintptr_t kJobBandAlpha = 103;     // group 1
constexpr std::uintptr_t kJobBandRuleAlpha = 104; // group 3
// The code of a blend group's band jobs.
std::uintptr_t BandJobCode(int group);

// One axis of a Clip: where the overlap starts in the target, its offset inside the layer
// and its length (below 1: nothing to draw).
struct ClipAxis {
  std::int64_t start, offset, length;
};
// Overlap of a segment (pos, len) of the layer with a segment of the target.
ClipAxis ClipSegment(std::int64_t a_pos, std::int64_t a_len, std::int64_t b_pos,
                     std::int64_t b_len);

// A layer's overlap with its target, drawn a band of rows at a time by the workers.
struct BandJob {
  std::uintptr_t code = 0;
  std::int64_t width = 0;            // overlap width in pixels
  std::int64_t src_x = 0, src_y = 0; // inside the source layer
  std::int64_t dst_x = 0, dst_y = 0; // inside the target
  const Layer *target = nullptr;
  const Layer *source = nullptr;
  const Layer *mask = nullptr;
  const std::uint8_t *mask_pixels = nullptr;
  // Resolved by the requester so that workers touch no engine state.
  BlendOp op;
  std::uint8_t *target_pixels = nullptr;
  std::int64_t target_width = 0;
  const std::uint8_t *source_pixels = nullptr;
  std::int64_t source_width = 0;
  std::int64_t mask_width = 0;
  const std::int32_t *weights = nullptr;
  int position = 0, softness = 0;
  // Set on the clearing step of a batch: the rows are zeroed instead of blended.
  FillKernel fill = nullptr;
};

// Layers queued for the same rows of the same target. Their bands are drawn together, a few
// rows at a time through every queued layer, so the target's rows stay in cache across the
// layers instead of making one pass over the whole target per layer; each pixel still sees the
// layers in their order.
struct BandBatch {
  std::vector<BandJob> jobs;
  std::int64_t rows = 0;
  bool has_rule = false;
  bool disabled = false; // every job is drawn at once (GraphicsState::batch_bands off)
};

// Runs `job` over `rows` rows on every worker (inline on this thread, with the same split over
// the engine's worker count, when the pool is not running) and waits for all bands.
void RunBands(Engine &e, const BandJob &job, std::int64_t rows);
// Queues `job` over `rows` rows, first drawing what is queued when the job cannot join it.
void QueueBands(Engine &e, BandBatch &batch, const BandJob &job, std::int64_t rows);
// Draws everything queued (the same split into bands as RunBands) and empties the batch.
void FlushBands(Engine &e, BandBatch &batch);

// The tone and saturation transforms of a layer's colours, `count` pixels from `from` to `to`
// (the same buffer allowed); alpha is copied.
void ApplyTone(const std::uint8_t *from, std::uint8_t *to, std::size_t count, std::uint32_t tone);
void ApplySaturation(const std::uint8_t *from, std::uint8_t *to, std::size_t count, int s);

// The recursive step (see docs/graphics.md). `window` -1: no window. Returns 0 or -1.
int Compose(Engine &e, Node *group, int window, bool is_child, int depth, std::int64_t origin_x,
            std::int64_t origin_y, Rect64 clip, bool force_own_buffers);
// Composes the layer set shown in window `window` into the set's own buffer.
int ComposeLayerSet(Engine &e, int window);
// Composes a group's children into the group's own buffer.
int FlattenGroup(Engine &e, Node *group);
// Points `layer.pixels` at the buffer to draw, toning a copy when Tone or Saturation is not
// neutral. -1 after an error report.
int PrepareTonedPixels(Engine &e, Layer &layer);

} // namespace zn
