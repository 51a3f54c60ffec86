// Scaled copies: bicubic, four-sample bilinear over the worker pool, and Lanczos-2. Positions
// and weights are tabled once per call; the pixel loops only read the tables.
#include "base/worker_pool.h"
#include "graphics/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zn {
namespace {

using u8 = std::uint8_t;

inline u8 Clamp255(std::int64_t v) {
  return static_cast<u8>(std::clamp<std::int64_t>(v, 0, 255));
}

} // namespace

const std::int32_t *CubicKernel() {
  static const auto table = [] {
    std::array<std::int32_t, 513> k{};
    for (int i = 0; i <= 512; ++i) {
      const double t = i / 256.0;
      const double v = t <= 1 ? 1 - 2 * t * t + t * t * t : 4 - 8 * t + 5 * t * t - t * t * t;
      k[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(256 * v);
    }
    return k;
  }();
  return table.data();
}

void ScaleBicubic(const ImageView &src, PixelRect r, const ImageView &out) {
  const std::int32_t *kernel = CubicKernel();
  // Positions in 1/256 pixel: integer part and the four kernel entries of each axis.
  struct Axis {
    std::vector<int> base;
    std::vector<std::array<std::int32_t, 4>> k;
  };
  auto axis = [kernel](int n, int lo, int hi) {
    Axis a;
    a.base.resize(static_cast<std::size_t>(n));
    a.k.resize(a.base.size());
    for (int j = 0; j < n; ++j) {
      const std::int64_t pos =
          std::int64_t{lo} * 256 + ((std::int64_t{j} * 65536 / n) * (hi - lo + 1) >> 8);
      const int f = static_cast<int>(pos & 255);
      a.base[static_cast<std::size_t>(j)] = static_cast<int>(pos >> 8) - 1;
      a.k[static_cast<std::size_t>(j)] = {kernel[256 + f], kernel[f], kernel[256 - f],
                                          kernel[512 - f]};
    }
    return a;
  };
  const Axis ax = axis(out.w, r.x0, r.x1), ay = axis(out.h, r.y0, r.y1);
  const std::int64_t limit = static_cast<std::int64_t>(src.w) * src.h;
  for (int j = 0; j < out.h; ++j) {
    u8 *dst = out.Row(j);
    for (int i = 0; i < out.w; ++i) {
      std::int64_t acc[4] = {0, 0, 0, 0}, total = 0;
      for (int a = 0; a < 4; ++a) {
        const std::int64_t row = ay.base[static_cast<std::size_t>(j)] + a;
        const std::int64_t ka = ay.k[static_cast<std::size_t>(j)][static_cast<std::size_t>(a)];
        for (int b = 0; b < 4; ++b) {
          // Only the linear index is checked: column -1 of a lower row is the row above's last.
          const std::int64_t index = row * src.w + ax.base[static_cast<std::size_t>(i)] + b;
          if (index < 0 || index >= limit) continue;
          const std::int64_t weight =
              ka * ax.k[static_cast<std::size_t>(i)][static_cast<std::size_t>(b)] / 256;
          const u8 *p = src.px + 4 * index;
          total += weight;
          for (int c = 0; c < 4; ++c)
            acc[c] += weight * p[c];
        }
      }
      if (total == 0) total = 1;
      for (int c = 0; c < 4; ++c)
        dst[4 * i + c] = Clamp255(acc[c] / total);
    }
  }
}

namespace {

// Sample positions of the four-sample bilinear along one axis: two per output position (at 0
// and half an output pixel), in 1/256 pixel.
std::vector<std::int64_t> SamplePositions(int n, int lo, int hi) {
  std::vector<std::int64_t> pos(2 * static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    std::int64_t first = std::int64_t{lo} * 256, second = first;
    if (n > 1) {
      first += std::int64_t{k} * (hi - lo) * 256 / (n - 1);
      second += (2 * std::int64_t{k} + 1) * (hi - lo) * 256 / (2 * (n - 1));
    }
    pos[2 * static_cast<std::size_t>(k)] = first;
    pos[2 * static_cast<std::size_t>(k) + 1] = second;
  }
  return pos;
}

struct Bilinear4Job {
  const ImageView *src;
  PixelRect r;
  const ImageView *out;
  const std::vector<std::int64_t> *xs, *ys;
};

void Bilinear4Band(const Bilinear4Job &job, int row0, int row1) {
  const ImageView &src = *job.src, &out = *job.out;
  const std::vector<std::int64_t> &xs = *job.xs, &ys = *job.ys;
  for (int j = row0; j < row1; ++j) {
    std::int64_t py[2] = {ys[2 * static_cast<std::size_t>(j)],
                          ys[2 * static_cast<std::size_t>(j) + 1]};
    // A second sample row beyond the image's last row uses the first.
    if ((py[1] >> 8) >= src.h) py[1] = py[0];
    const u8 *rows[2][2];
    int fy[2];
    for (int s = 0; s < 2; ++s) {
      const int iy = static_cast<int>(py[s] >> 8);
      rows[s][0] = src.Row(iy);
      rows[s][1] = src.Row(std::min(iy + 1, src.h - 1));
      fy[s] = static_cast<int>(py[s] & 255);
    }
    u8 *dst = out.Row(j);
    for (int i = 0; i < out.w; ++i) {
      std::int64_t px[2] = {xs[2 * static_cast<std::size_t>(i)],
                            xs[2 * static_cast<std::size_t>(i) + 1]};
      if ((px[1] >> 8) >= src.w) px[1] = px[0];
      int x0[2], x1[2], fx[2];
      for (int s = 0; s < 2; ++s) {
        x0[s] = static_cast<int>(px[s] >> 8);
        x1[s] = std::min(x0[s] + 1, src.w - 1);
        fx[s] = static_cast<int>(px[s] & 255);
      }
      for (int c = 0; c < 4; ++c) {
        int sample[2][2]; // [column sample][row sample]
        for (int sx = 0; sx < 2; ++sx) {
          for (int sy = 0; sy < 2; ++sy) {
            const int top = ((256 - fx[sx]) * rows[sy][0][4 * x0[sx] + c] +
                             fx[sx] * rows[sy][0][4 * x1[sx] + c]) >>
                            8;
            const int bottom = ((256 - fx[sx]) * rows[sy][1][4 * x0[sx] + c] +
                                fx[sx] * rows[sy][1][4 * x1[sx] + c]) >>
                               8;
            sample[sx][sy] = ((256 - fy[sy]) * top + fy[sy] * bottom) >> 8;
          }
        }
        const int left = (sample[0][0] + sample[0][1] + 1) >> 1;
        const int right = (sample[1][0] + sample[1][1] + 1) >> 1;
        dst[4 * i + c] = static_cast<u8>((left + right + 1) >> 1);
      }
    }
  }
}

} // namespace

void Bilinear4Rows(const ImageView &src, PixelRect r, const ImageView &out, int row0, int row1) {
  const std::vector<std::int64_t> xs = SamplePositions(out.w, r.x0, r.x1);
  const std::vector<std::int64_t> ys = SamplePositions(out.h, r.y0, r.y1);
  Bilinear4Job job{&src, r, &out, &xs, &ys};
  Bilinear4Band(job, row0, row1);
}

void ScaleBilinear4(const ImageView &src, PixelRect r, const ImageView &out, WorkerPool *pool) {
  const std::vector<std::int64_t> xs = SamplePositions(out.w, r.x0, r.x1);
  const std::vector<std::int64_t> ys = SamplePositions(out.h, r.y0, r.y1);
  const Bilinear4Job job{&src, r, &out, &xs, &ys};
  const int bands = pool && pool->Running() ? pool->Count() : 1;
  ForEachRowBand(pool, out.h, bands, [&](std::int64_t first, std::int64_t end, int) {
    Bilinear4Band(job, static_cast<int>(first), static_cast<int>(end));
  });
}

namespace {

// The Lanczos-2 taps of one pass: for each output position, its first tap in `taps`.
struct LanczosTable {
  std::vector<std::size_t> first; // n + 1 entries
  std::vector<int> index;
  std::vector<std::int64_t> weight;
  std::vector<std::int64_t> norm; // 1 + the sum of the weights (0 counts as 1)
};

double Sinc(double t) {
  if (t == 0) return 1;
  return std::sin(M_PI * t) / (M_PI * t);
}

double Lanczos2(double t) {
  return std::fabs(t) < 2 ? Sinc(t) * Sinc(t / 2) : 0;
}

// Mirrors an index into 0..s - 1, again while a wide support reaches past both edges.
int Mirror(std::int64_t j, int s) {
  while (j < 0 || j >= s)
    j = j < 0 ? -j : 2 * std::int64_t{s} - 1 - j;
  return static_cast<int>(j);
}

LanczosTable BuildLanczos(int s, int d) {
  // A single source or output position has no span: the ratio is taken as d / s.
  const double e =
      (s == 1 || d == 1) ? static_cast<double>(d) / s : static_cast<double>(d - 1) / (s - 1);
  const double support = 2 / e;
  LanczosTable t;
  t.first.reserve(static_cast<std::size_t>(d) + 1);
  for (int p = 0; p < d; ++p) {
    t.first.push_back(t.index.size());
    const double c = p / e;
    const std::int64_t j0 = static_cast<std::int64_t>(std::floor(c - support));
    const std::int64_t j1 = static_cast<std::int64_t>(std::ceil(c + support));
    std::int64_t sum = 0;
    for (std::int64_t j = j0; j <= j1; ++j) {
      const std::int64_t w =
          static_cast<std::int64_t>(65536 * e * Lanczos2(e * (c - static_cast<double>(j))));
      if (w == 0) continue;
      t.index.push_back(Mirror(j, s));
      t.weight.push_back(w);
      sum += w;
    }
    t.norm.push_back(1 + sum == 0 ? 1 : 1 + sum);
  }
  t.first.push_back(t.index.size());
  return t;
}

// One pass along lines of `n_in` pixels `step` bytes apart into lines of the table's length.
void LanczosPass(const u8 *in, std::size_t in_step, std::size_t in_line, u8 *out,
                 std::size_t out_step, std::size_t out_line, int lines, const LanczosTable &t) {
  const std::size_t n = t.norm.size();
  for (int l = 0; l < lines; ++l) {
    const u8 *src = in + l * in_line;
    u8 *dst = out + l * out_line;
    for (std::size_t p = 0; p < n; ++p) {
      std::int64_t acc[4] = {0, 0, 0, 0};
      for (std::size_t k = t.first[p]; k < t.first[p + 1]; ++k) {
        const u8 *px = src + static_cast<std::size_t>(t.index[k]) * in_step;
        for (int c = 0; c < 4; ++c)
          acc[c] += t.weight[k] * px[c];
      }
      for (int c = 0; c < 4; ++c)
        dst[p * out_step + c] = Clamp255(acc[c] / t.norm[p]);
    }
  }
}

} // namespace

namespace {

// The vertical pass a row at a time: each output row sums its source rows, weighted, over
// whole rows of bytes, so memory is read in order and the loops vectorise. The sums stay in
// 32 bits where the weights allow (every shrink and most enlargements), else in 64.
// acc / norm truncated and clamped, through a reciprocal: the estimate is off by at most one,
// and the correction makes it exact.
inline u8 DivideClamped(std::int64_t acc, std::int64_t norm, double inverse) {
  if (acc <= 0 || norm <= 0) return Clamp255(acc / norm);
  std::int64_t q = static_cast<std::int64_t>(static_cast<double>(acc) * inverse);
  if (q * norm > acc) --q;
  if ((q + 1) * norm <= acc) ++q;
  return static_cast<u8>(std::min<std::int64_t>(q, 255));
}

void LanczosRowsByRow(const u8 *in, std::size_t stride, u8 *out, const LanczosTable &t) {
  std::vector<std::int32_t> acc32(stride);
  std::vector<std::int64_t> acc64;
  for (std::size_t p = 0; p + 1 < t.first.size(); ++p) {
    std::int64_t bound = 0;
    for (std::size_t k = t.first[p]; k < t.first[p + 1]; ++k)
      bound += std::abs(t.weight[k]) * 255;
    u8 *dst = out + p * stride;
    if (bound < (std::int64_t{1} << 31)) {
      std::fill(acc32.begin(), acc32.end(), 0);
      for (std::size_t k = t.first[p]; k < t.first[p + 1]; ++k) {
        const u8 *row = in + static_cast<std::size_t>(t.index[k]) * stride;
        const auto w = static_cast<std::int32_t>(t.weight[k]);
        for (std::size_t i = 0; i < stride; ++i)
          acc32[i] += w * row[i];
      }
      const double inverse = 1.0 / static_cast<double>(t.norm[p]);
      for (std::size_t i = 0; i < stride; ++i)
        dst[i] = DivideClamped(acc32[i], t.norm[p], inverse);
    } else {
      acc64.assign(stride, 0);
      for (std::size_t k = t.first[p]; k < t.first[p + 1]; ++k) {
        const u8 *row = in + static_cast<std::size_t>(t.index[k]) * stride;
        for (std::size_t i = 0; i < stride; ++i)
          acc64[i] += t.weight[k] * row[i];
      }
      for (std::size_t i = 0; i < stride; ++i)
        dst[i] = Clamp255(acc64[i] / t.norm[p]);
    }
  }
}

} // namespace

bool ScaleLanczos(const ImageView &src, const ImageView &out, bool simd) {
  const LanczosTable tx = BuildLanczos(src.w, out.w), ty = BuildLanczos(src.h, out.h);
  std::vector<u8> mid(static_cast<std::size_t>(out.w) * src.h * 4);
  const std::size_t src_stride = static_cast<std::size_t>(src.w) * 4;
  const std::size_t mid_stride = static_cast<std::size_t>(out.w) * 4;
  LanczosPass(src.px, 4, src_stride, mid.data(), 4, mid_stride, src.h, tx);
  if (simd)
    LanczosRowsByRow(mid.data(), mid_stride, out.px, ty);
  else
    LanczosPass(mid.data(), mid_stride, 4, out.px, mid_stride, 4, out.w, ty);
  return true;
}

} // namespace zn
