// Frame scaling for the presenter: the sharpened bilinear scaler (scalar reference, SSE2 rows,
// and a threaded variant over the worker pool, job 21) and nearest-neighbour scaling (job 11).
// All variants compute the same pixels.
#pragma once
#include <cstdint>
#include <vector>

namespace zn {

class WorkerPool;

// Per-column and per-row source positions: integer part and the sharpened 8-bit fraction.
struct ScaleTables {
  std::vector<std::int32_t> xs, ys;
  std::vector<std::uint8_t> fx, fy;
};

// Maps destination column k to source x = k × (srcW − 1) / (dstW − 1) in 24.8 fixed point
// (corners to corners; a destination of size 1 maps to 0), fractions sharpened.
void BuildScaleTables(int dst_w, int dst_h, int src_w, int src_h, ScaleTables *t);
// The sharpening curve: clamp((f − 128) × 1.25 + 128, 0, 255).
std::uint8_t SharpenFraction(int f);

struct ScaleJob {
  std::uint8_t *dst;
  int dst_w, dst_h, dst_stride;
  const std::uint8_t *src;
  int src_w, src_h, src_stride;
  const ScaleTables *tables;
};

// Bilinear rows [row0, row1) of the destination; the scalar reference and the SSE2 variant.
void BilinearRowsScalar(const ScaleJob &job, int row0, int row1);
void BilinearRowsSse2(const ScaleJob &job, int row0, int row1);
// Nearest-neighbour rows [row0, row1).
void NearestRows(const ScaleJob &job, int row0, int row1);

// Scales the whole source into the destination. With a running pool the rows are split
// evenly over its workers and awaited.
void BilinearScale(const ScaleJob &job, WorkerPool *pool, bool use_simd = true);
void NearestScale(const ScaleJob &job, WorkerPool *pool);

} // namespace zn
