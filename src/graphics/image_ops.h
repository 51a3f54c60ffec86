// Image operations as pure functions over BGRA pixel buffers: colour maps, blurs, distortions,
// scaled copies and rotations. The layer glue (image_ops_layers.cpp) cuts regions out of layer
// images, calls these and installs the results. See docs/image-operations.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn {

class WorkerPool;

// A BGRA image of w x h pixels, rows of 4 * w bytes.
struct ImageView {
  std::uint8_t *px = nullptr;
  int w = 0, h = 0;
  std::uint8_t *Row(int y) const { return px + static_cast<std::size_t>(y) * w * 4; }
  std::size_t Pixels() const { return static_cast<std::size_t>(w) * h; }
};

// -- per-pixel maps (in and out may be the same buffer) ----------------------------------------

enum class PixelMap : std::uint8_t {
  kSaturation,
  kTone,
  kSepia,
  kBrightness,
  kThreshold,
  kNegative
};
void MapPixels(PixelMap map, const std::uint8_t *in, std::uint8_t *out, std::size_t count,
               std::int64_t v);

// Blocks of b x b (b at least 1) aligned so that a block edge falls on the centre; each block
// takes the truncated mean of its colours, alpha kept.
void Mosaic(const ImageView &in, const ImageView &out, std::int64_t b);

// The alpha ramp between columns p and q over rows y0..y1 of `img`, in place.
void AlphaRamp(const ImageView &img, int y0, int y1, std::int64_t p, std::int64_t q);

// -- blurs (in and out are distinct images of the same size) -----------------------------------

// Which channels a blur pass computes: all four; the colours with alpha copied from the input;
// or the alpha alone with the colours written as 0.
enum class BlurChannels : std::uint8_t { kAll, kColours, kAlphaOnly };
// Truncated mean over the window [x - r, x + r] clamped to the image, along rows or columns;
// r in 1..kMaxBoxRadius (the quotients are exact up to there).
constexpr int kMaxBoxRadius = 2048;
void BoxBlurRows(const ImageView &in, const ImageView &out, std::int64_t r, BlurChannels ch,
                 bool simd);
void BoxBlurColumns(const ImageView &in, const ImageView &out, std::int64_t r, BlurChannels ch,
                    bool simd);
// The 2r + 1 blur weights: 512 over the central run of r / 4 either side, halving outwards.
std::vector<std::int32_t> BlurWeights(std::int64_t r);
// The weighted blur, horizontal then vertical through `temp` (same size as in). kAll weights
// four channels; kAlphaOnly weights the alpha and writes black.
void WeightedBlur(const ImageView &in, const ImageView &temp, const ImageView &out, std::int64_t r,
                  BlurChannels ch);

// -- distortions (in and out distinct, same size) ---------------------------------------------

// The 24 orderings of a 2 x 2 block: row k gives, for targets 0..3, the pixel moved there.
extern const std::uint8_t kScatterPermutations[24][4];
// The C library kind of generator: state = state * 214013 + 2531011, result bits 16..30.
int NextRandom(std::uint32_t *state);
void Scatter(const ImageView &in, const ImageView &out, std::int64_t v, std::uint32_t *state);
// Which way a wave moves the pixels: rows sideways, columns up and down, or both.
enum class WaveKind { kHorizontal, kVertical, kBoth };
// (ox, oy) is the image position of in's (0, 0), which the angles use.
void Waves(const ImageView &in, const ImageView &out, WaveKind kind, std::int64_t amplitude,
           std::int64_t phase, int ox, int oy);
// The swirl's distances, kept between calls of the same size.
struct SwirlCache {
  std::vector<std::uint32_t> distances;
  int w = 0, h = 0;
};
// Regions above this many pixels compute their distances row by row instead of keeping them.
constexpr std::size_t kSwirlTableLimit = std::size_t{1} << 22;
void Swirl(const ImageView &in, const ImageView &out, std::int64_t v, SwirlCache *cache);

// -- scaled copies -----------------------------------------------------------------------------

// A source rectangle in whole pixels (inclusive).
struct PixelRect {
  int x0, y0, x1, y1;
};
// The bicubic kernel with a = -1: 513 entries over distances 0..2 in 1/256 pixel.
const std::int32_t *CubicKernel();
void ScaleBicubic(const ImageView &src, PixelRect r, const ImageView &out);
// Supersampled bilinear (four samples per output pixel); rows split over the pool's workers.
void ScaleBilinear4(const ImageView &src, PixelRect r, const ImageView &out, WorkerPool *pool);
// Lanczos-2 of the whole source, horizontal pass then vertical.
bool ScaleLanczos(const ImageView &src, const ImageView &out, bool simd);
// Rows [row0, row1) of the four-sample bilinear (what each worker runs).
void Bilinear4Rows(const ImageView &src, PixelRect r, const ImageView &out, int row0, int row1);

// -- rotations ---------------------------------------------------------------------------------

// form 1: nearest, outside 0; form 2: nearest, outside not written; form 3: interpolated.
// `in` and `out` are distinct images of the same size.
void Rotate(const ImageView &in, const ImageView &out, std::int64_t degrees, int form, bool simd);

} // namespace zn
