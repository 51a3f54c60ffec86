/*
 * Scales a BGRA frame by first building, for each destination column and row, a source index and a
 * sharpened 8-bit fraction, then filling destination rows from those tables with a bilinear or
 * nearest kernel. The row functions read only the shared tables and source and write only rows in
 * their own range. RunBands hands those ranges to the worker pool or runs them on the calling
 * thread.
 */
#include "display/scaler.h"

#include "base/worker_pool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <emmintrin.h>
#include <vector>

namespace zn {
namespace {

// Built once on first call; the returned pointer stays valid for the program's life.
const std::uint8_t *SharpenTable() {
  static const auto table = [] {
    static std::uint8_t t[256];
    for (int f = 0; f < 256; ++f) {
      // Steepens the blend around the midpoint: f = 64 gives 48, f = 128 stays 128, and f = 240
      // gives 268, clamped to 255.
      int v = static_cast<int>((f - 128) * 1.25 + 128);
      t[f] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
    return t;
  }();
  return table;
}

// Fills one axis; a size of zero or less leaves both vectors empty.
void BuildAxis(int dst, int src, std::vector<std::int32_t> *pos, std::vector<std::uint8_t> *frac) {
  pos->resize(static_cast<std::size_t>(std::max(dst, 0)));
  frac->resize(pos->size());
  const std::uint8_t *sharpen = SharpenTable();
  for (int k = 0; k < dst; ++k) {
    // Corner-to-corner mapping in 24.8 fixed point. Example: dst 4, src 2, k 1 gives 256/3 = 85,
    // so index 0 and fraction sharpen[85] = 74. The last k lands exactly on src − 1 with fraction
    // 0.
    std::int64_t fixed = dst > 1 ? (static_cast<std::int64_t>(k) * (src - 1) * 256) / (dst - 1) : 0;
    (*pos)[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(fixed >> 8);
    (*frac)[static_cast<std::size_t>(k)] = sharpen[fixed & 0xFF];
  }
}

// memcpy reads four bytes from any alignment without breaking aliasing rules.
inline std::uint32_t Load32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// One destination pixel from the 2 × 2 samples around source column sx of rows r0/r1.
inline void BilinearPixel(std::uint8_t *out, const std::uint8_t *r0, const std::uint8_t *r1, int sx,
                          int src_w, unsigned fx, unsigned fy) {
  // A column outside the source becomes transparent black (all four bytes zero).
  if (sx < 0 || sx >= src_w) {
    std::memset(out, 0, 4);
    return;
  }
  // The last column's right neighbour is itself, so the edge never reads past the row.
  int sx1 = std::min(sx + 1, src_w - 1);
  for (int c = 0; c < 4; ++c) {
    // The weights sum to 256, and the shift divides by it. Example: fx 64 gives (192·a + 64·b) >>
    // 8.
    unsigned top = ((256 - fx) * r0[sx * 4 + c] + fx * r0[sx1 * 4 + c]) >> 8;
    unsigned bottom = ((256 - fx) * r1[sx * 4 + c] + fx * r1[sx1 * 4 + c]) >> 8;
    out[c] = static_cast<std::uint8_t>(((256 - fy) * top + fy * bottom) >> 8);
  }
}

} // namespace

// Only the low 8 bits of f count, so any int indexes the table safely.
std::uint8_t SharpenFraction(int f) {
  return SharpenTable()[f & 0xFF];
}

void BuildScaleTables(int dst_w, int dst_h, int src_w, int src_h, ScaleTables *t) {
  BuildAxis(dst_w, src_w, &t->xs, &t->fx);
  BuildAxis(dst_h, src_h, &t->ys, &t->fy);
}

// Each row depends only on the tables and the source, which lets bands of rows run on separate
// threads.
void BilinearRowsScalar(const ScaleJob &j, int row0, int row1) {
  const ScaleTables &t = *j.tables;
  for (int y = row0; y < row1; ++y) {
    std::uint8_t *out = j.dst + static_cast<std::size_t>(y) * j.dst_stride;
    int sy = t.ys[y];
    // A destination row outside the source is zero-filled whole.
    if (sy < 0 || sy >= j.src_h) {
      std::memset(out, 0, static_cast<std::size_t>(j.dst_w) * 4);
      continue;
    }
    // The bottom row pairs with itself, as the last column does.
    int sy1 = std::min(sy + 1, j.src_h - 1);
    unsigned fy = t.fy[y];
    const std::uint8_t *r0 = j.src + static_cast<std::size_t>(sy) * j.src_stride;
    const std::uint8_t *r1 = j.src + static_cast<std::size_t>(sy1) * j.src_stride;
    for (int x = 0; x < j.dst_w; ++x)
      BilinearPixel(out + x * 4, r0, r1, t.xs[x], j.src_w, t.fx[x], fy);
  }
}

// Horizontal first, as the formula does: each source row is interpolated across the
// destination columns once (8-bit results, since top and bottom are shifted back to bytes),
// and every destination row is then a vertical blend of two such rows. With an upscale each
// source row serves about two destination rows, so caching the last two halves the gathers.
// No 16-bit lane can overflow: every weighted sum is at most 256 × 255.
namespace {

// Two destination pixels per iteration, their eight channels widened to 16-bit lanes.
void HorizontalRowSse2(const ScaleJob &j, const std::uint8_t *src_row, std::uint8_t *out) {
  const ScaleTables &t = *j.tables;
  const __m128i zero = _mm_setzero_si128();
  const __m128i k256 = _mm_set1_epi16(256);
  int x = 0;
  for (; x + 2 <= j.dst_w; x += 2) {
    int sxa = t.xs[x], sxb = t.xs[x + 1];
    // The first pair with an out-of-range column hands the rest of the row to the per-pixel tail
    // below.
    if (sxa < 0 || sxb < 0 || sxa >= j.src_w || sxb >= j.src_w) break;
    int sxa1 = std::min(sxa + 1, j.src_w - 1), sxb1 = std::min(sxb + 1, j.src_w - 1);
    // _mm_set_epi32 puts pixel a in the low 32 bits and b above it, so after unpacking, lanes 0–3
    // are a's channels and lanes 4–7 are b's.
    __m128i p0 = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(Load32(src_row + sxb * 4)),
                                                 static_cast<int>(Load32(src_row + sxa * 4))),
                                   zero);
    __m128i p1 = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(Load32(src_row + sxb1 * 4)),
                                                 static_cast<int>(Load32(src_row + sxa1 * 4))),
                                   zero);
    short fa = static_cast<short>(t.fx[x]), fb = static_cast<short>(t.fx[x + 1]);
    // Lane order matches p0 and p1: a's fraction for the low four lanes, b's for the high four.
    __m128i wfx = _mm_set_epi16(fb, fb, fb, fb, fa, fa, fa, fa);
    __m128i wfx0 = _mm_sub_epi16(k256, wfx);
    __m128i h =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(p0, wfx0), _mm_mullo_epi16(p1, wfx)), 8);
    // packus turns the 16-bit results back into bytes, and storel writes exactly 8 bytes, the two
    // pixels.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x * 4), _mm_packus_epi16(h, zero));
  }
  // The same formula one pixel at a time, also covering an odd final column and zero-filling
  // out-of-range ones.
  for (; x < j.dst_w; ++x) {
    int sx = t.xs[x];
    if (sx < 0 || sx >= j.src_w) {
      std::memset(out + x * 4, 0, 4);
      continue;
    }
    int sx1 = std::min(sx + 1, j.src_w - 1);
    unsigned fx = t.fx[x];
    for (int c = 0; c < 4; ++c)
      out[x * 4 + c] = static_cast<std::uint8_t>(
          ((256 - fx) * src_row[sx * 4 + c] + fx * src_row[sx1 * 4 + c]) >> 8);
  }
}

// One weight pair serves the whole row, so the blend ignores pixel boundaries and works on 16
// bytes at a time.
void VerticalBlendSse2(const std::uint8_t *top, const std::uint8_t *bottom, unsigned fy,
                       std::uint8_t *out, std::size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w1 = _mm_set1_epi16(static_cast<short>(fy));
  const __m128i w0 = _mm_set1_epi16(static_cast<short>(256 - fy));
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + i));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                              _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1)),
                                8);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                              _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1)),
                                8);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < bytes; ++i)
    out[i] = static_cast<std::uint8_t>(((256 - fy) * top[i] + fy * bottom[i]) >> 8);
}

} // namespace

// The cache is local to each call, so concurrent bands never share slots.
void BilinearRowsSse2(const ScaleJob &j, int row0, int row1) {
  const ScaleTables &t = *j.tables;
  const std::size_t row_bytes = static_cast<std::size_t>(j.dst_w) * 4;
  // Two cached horizontal rows, keyed by their source row.
  std::vector<std::uint8_t> cache(row_bytes * 2 + 16);
  std::uint8_t *slot[2] = {cache.data(), cache.data() + row_bytes};
  int key[2] = {-1, -1};
  auto row_of = [&](int sy) -> const std::uint8_t * {
    for (int k = 0; k < 2; ++k)
      if (key[k] == sy) return slot[k];
    // Source rows come in increasing order: the smaller key is never needed again.
    int k = (key[0] == -1 || key[0] < key[1]) ? 0 : 1;
    HorizontalRowSse2(j, j.src + static_cast<std::size_t>(sy) * j.src_stride, slot[k]);
    key[k] = sy;
    return slot[k];
  };
  for (int y = row0; y < row1; ++y) {
    std::uint8_t *out = j.dst + static_cast<std::size_t>(y) * j.dst_stride;
    int sy = t.ys[y];
    if (sy < 0 || sy >= j.src_h) {
      std::memset(out, 0, row_bytes);
      continue;
    }
    int sy1 = std::min(sy + 1, j.src_h - 1);
    const std::uint8_t *top = row_of(sy);
    const std::uint8_t *bottom = row_of(sy1);
    // top and bottom may be the same slot on the last source row, which blends a row with itself.
    VerticalBlendSse2(top, bottom, t.fy[y], out, row_bytes);
  }
}

// Uses only the integer part of each position; the sharpened fractions are ignored.
void NearestRows(const ScaleJob &j, int row0, int row1) {
  const ScaleTables &t = *j.tables;
  for (int y = row0; y < row1; ++y) {
    auto *out =
        reinterpret_cast<std::uint32_t *>(j.dst + static_cast<std::size_t>(y) * j.dst_stride);
    int sy = t.ys[y];
    if (sy < 0 || sy >= j.src_h) {
      std::memset(out, 0, static_cast<std::size_t>(j.dst_w) * 4);
      continue;
    }
    const std::uint8_t *row = j.src + static_cast<std::size_t>(sy) * j.src_stride;
    for (int x = 0; x < j.dst_w; ++x) {
      int sx = t.xs[x];
      // Out-of-range columns become zero, as in the bilinear kernels.
      out[x] = (sx >= 0 && sx < j.src_w) ? Load32(row + sx * 4) : 0;
    }
  }
}

namespace {

// Splits the destination rows evenly over the pool's workers (or draws them here without a
// pool of two or more) and waits for them.
void RunBands(const ScaleJob &job, WorkerPool *pool, void (*rows)(const ScaleJob &, int, int)) {
  // An empty source or destination leaves the destination untouched.
  if (job.dst_w <= 0 || job.dst_h <= 0 || job.src_w <= 0 || job.src_h <= 0) return;
  // One band per worker when the pool is running; otherwise a single band.
  const int bands = pool && pool->Running() ? pool->Count() : 1;
  ForEachRowBand(pool, job.dst_h, bands, [&](std::int64_t first, std::int64_t end, int) {
    rows(job, static_cast<int>(first), static_cast<int>(end));
  });
}

} // namespace

// The SSE2 and scalar bilinear rows are chosen here; they share the tables and edge rules.
void BilinearScale(const ScaleJob &job, WorkerPool *pool, bool use_simd) {
  RunBands(job, pool, use_simd ? BilinearRowsSse2 : BilinearRowsScalar);
}

void NearestScale(const ScaleJob &job, WorkerPool *pool) {
  RunBands(job, pool, NearestRows);
}

} // namespace zn
