// Scatter, waves and swirl.
#include "graphics/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zn {

// Per row, for the four block cells in PermuteBlock's order, the index of the cell whose old
// colour that cell takes; a row is picked by NextRandom() % 24.
const std::uint8_t kScatterPermutations[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
    {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
    {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
    {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3}};

// A multiply-add on the shared 32-bit state, wrapping modulo 2^32; bits 16 to 30 are returned, so
// results lie in 0..32767 and one starting state always replays the same sequence.
int NextRandom(std::uint32_t *state) {
  *state = *state * 214013u + 2531011u;
  return static_cast<int>((*state >> 16) & 0x7FFF);
}

namespace {

// Moves the colours of the 2 x 2 block at (x, y) by a random ordering; alphas stay.
void PermuteBlock(const ImageView &img, int x, int y, std::uint32_t *state) {
  const std::uint8_t *perm = kScatterPermutations[NextRandom(state) % 24];
  // Top-left, top-right, bottom-left, bottom-right: x + 1 and y + 1 must lie inside the image.
  std::uint8_t *p[4] = {img.Row(y) + 4 * x, img.Row(y) + 4 * x + 4, img.Row(y + 1) + 4 * x,
                        img.Row(y + 1) + 4 * x + 4};
  // Saved first so each cell reads its source's old colour even after an earlier cell of this
  // block was overwritten.
  std::uint8_t old[4][3];
  for (int t = 0; t < 4; ++t)
    std::memcpy(old[t], p[t], 3);
  for (int t = 0; t < 4; ++t)
    std::memcpy(p[t], old[perm[t]], 3);
}

} // namespace

// The output starts as a copy and is permuted in place, so each pass works on the last one's
// result; v = 5 gives passes k = 0 and 1, each laying its 2 x 2 grid from (k, k).
void Scatter(const ImageView &in, const ImageView &out, std::int64_t v, std::uint32_t *state) {
  std::memcpy(out.px, in.px, in.Pixels() * 4);
  const int x1 = in.w - 1, y1 = in.h - 1;
  const std::int64_t passes = std::max<std::int64_t>(v, 0) / 2;
  for (std::int64_t k64 = 0; k64 < passes; ++k64) {
    const int k = static_cast<int>(std::min<std::int64_t>(k64, 1 << 20));
    if (k >= x1 || k >= y1) break; // no block fits any more
    // Blocks per row of the forward sweep; the backward sweep takes as many.
    const int per_row = x1 - k > 0 ? (x1 - k + 1) / 2 : 0;
    for (int y = k; y < y1; y += 2)
      for (int x = k; x < x1; x += 2)
        PermuteBlock(out, x, y, state);
    for (int y = y1 - 1; y >= k; y -= 2)
      for (int b = 0, x = x1 - 1 - k; b < per_row; ++b, x -= 2)
        PermuteBlock(out, x, y, state);
  }
}

void Waves(const ImageView &in, const ImageView &out, WaveKind kind, std::int64_t amplitude,
           std::int64_t phase, int ox, int oy) {
  // Degrees become radians through the single-precision constant, widened.
  const double to_radians = static_cast<double>(0.017453292f);
  const double a = static_cast<double>(amplitude), p = static_cast<double>(phase);
  std::vector<int> row_shift(static_cast<std::size_t>(in.h), 0),
      col_shift(static_cast<std::size_t>(in.w), 0);
  // The table the wave kind does not need stays 0, so that axis reads straight through; ox and oy
  // put the wave in the caller's coordinates, e.g. ox + i + phase = 0 gives cosine 1 and a column
  // shift of exactly the amplitude.
  if (kind != WaveKind::kVertical)
    for (int j = 0; j < in.h; ++j)
      row_shift[static_cast<std::size_t>(j)] = static_cast<int>(std::clamp(
          std::trunc(a * std::sin((static_cast<double>(oy + j) + p) * to_radians)), -1e9, 1e9));
  if (kind != WaveKind::kHorizontal)
    for (int i = 0; i < in.w; ++i)
      col_shift[static_cast<std::size_t>(i)] = static_cast<int>(std::clamp(
          std::trunc(a * std::cos((static_cast<double>(ox + i) + p) * to_radians)), -1e9, 1e9));
  // Pixel (i, j) copies the whole input pixel at (i + row_shift[j], j + col_shift[i]), summed in
  // 64 bits and clamped, so shifts past an edge repeat the edge.
  for (int j = 0; j < in.h; ++j) {
    const int dx = row_shift[static_cast<std::size_t>(j)];
    auto *dst = reinterpret_cast<std::uint32_t *>(out.Row(j));
    for (int i = 0; i < in.w; ++i) {
      const int sx = static_cast<int>(std::clamp<std::int64_t>(std::int64_t{i} + dx, 0, in.w - 1));
      const int sy = static_cast<int>(std::clamp<std::int64_t>(
          std::int64_t{j} + col_shift[static_cast<std::size_t>(i)], 0, in.h - 1));
      std::memcpy(dst + i, in.Row(sy) + 4 * sx, 4);
    }
  }
}

namespace {

// Distances trunc(sqrt(di^2 + dj^2)) from the centre for row j.
void SwirlRowDistances(int w, int j, int cx, int cy, std::uint32_t *out) {
  const std::int64_t dj = j - cy;
  for (int i = 0; i < w; ++i) {
    const std::int64_t di = i - cx;
    out[i] = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(di * di + dj * dj)));
  }
}

} // namespace

void Swirl(const ImageView &in, const ImageView &out, std::int64_t v, SwirlCache *cache) {
  const int rw = in.w, rh = in.h, cx = rw / 2, cy = rh / 2;
  const double diagonal = std::sqrt(static_cast<double>(rw) * rw + static_cast<double>(rh) * rh);
  // Covers every whole distance up to the farthest corner; e.g. 640 x 480 gives n = 401 while the
  // corner distance is 400.
  const int n = static_cast<int>((diagonal + 1) * 0.5 + 1);
  std::vector<std::int64_t> cos_t(static_cast<std::size_t>(n)), sin_t(cos_t.size());
  const double to_radians = 3.1415926535 / 180;
  for (int k = 0; k < n; ++k) {
    // Strongest at the centre, falling linearly to 0 at the table's end.
    const double theta =
        static_cast<double>(v) / 10 - static_cast<double>(k) * static_cast<double>(v) / (10.0 * n);
    // v = 900 with n = 401 gives 90 degrees at k = 0 and about 45.1 at k = 200; cos and sin become
    // 8.8 fixed point, truncated.
    cos_t[static_cast<std::size_t>(k)] =
        static_cast<std::int64_t>(256 * std::cos(theta * to_radians));
    sin_t[static_cast<std::size_t>(k)] =
        static_cast<std::int64_t>(256 * std::sin(theta * to_radians));
  }
  // Distances are kept across calls only up to kSwirlTableLimit pixels and rebuilt on a size
  // change; the centre follows from the size, so w and h key the cache. Larger images fill
  // row_buffer one row at a time.
  const bool keep = static_cast<std::size_t>(rw) * rh <= kSwirlTableLimit;
  if (keep && (cache->w != rw || cache->h != rh || cache->distances.empty())) {
    cache->distances.resize(static_cast<std::size_t>(rw) * rh);
    for (int j = 0; j < rh; ++j)
      SwirlRowDistances(rw, j, cx, cy, cache->distances.data() + static_cast<std::size_t>(j) * rw);
    cache->w = rw;
    cache->h = rh;
  }
  std::vector<std::uint32_t> row_buffer(keep ? 0 : static_cast<std::size_t>(rw));
  for (int j = 0; j < rh; ++j) {
    const std::uint32_t *dist;
    if (keep) {
      dist = cache->distances.data() + static_cast<std::size_t>(j) * rw;
    } else {
      SwirlRowDistances(rw, j, cx, cy, row_buffer.data());
      dist = row_buffer.data();
    }
    auto *dst = reinterpret_cast<std::uint32_t *>(out.Row(j));
    for (int i = 0; i < rw; ++i) {
      const std::size_t k = std::min<std::size_t>(dist[i], static_cast<std::size_t>(n - 1));
      const std::int64_t c = cos_t[k], s = sin_t[k];
      // Arithmetic shifts: a negative product floors.
      std::int64_t sx =
          cx + ((static_cast<std::int64_t>(cy - j) * s + std::int64_t{i - cx} * c) >> 8);
      std::int64_t sy =
          cy + ((std::int64_t{i - cx} * s + static_cast<std::int64_t>(j - cy) * c) >> 8);
      sx = std::clamp<std::int64_t>(sx, 0, rw - 1);
      sy = std::clamp<std::int64_t>(sy, 0, rh - 1);
      std::memcpy(dst + i, in.Row(static_cast<int>(sy)) + 4 * sx, 4);
    }
  }
}

} // namespace zn
