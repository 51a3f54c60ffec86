// Box blurs (running sums, so the cost does not grow with the radius) in a plain and an SSE2
// form, and the weighted blur.
#include "graphics/image_ops.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace zn {
namespace {

using u8 = std::uint8_t;

// Exact quotients sum / n for sums up to 255 * n: m = floor(2^32 / n) + 1 overshoots 2^32 / n by
// e <= n, and the error sum * e / 2^32 stays below 1 / n while 255 * n^2 < 2^32 (n <= 4097,
// so radii up to 2048).
struct Reciprocals {
  std::vector<std::uint64_t> m;
  explicit Reciprocals(int max_n) : m(static_cast<std::size_t>(max_n) + 1) {
    for (int n = 1; n <= max_n; ++n)
      m[static_cast<std::size_t>(n)] = (std::uint64_t{1} << 32) / static_cast<unsigned>(n) + 1;
  }
  std::uint32_t Div(std::uint32_t sum, int n) const {
    return static_cast<std::uint32_t>((sum * m[static_cast<std::size_t>(n)]) >> 32);
  }
};

// The window of position i over n positions: [max(i - r, 0), min(i + r, n - 1)].
inline int WindowCount(int i, int r, int n) {
  return std::min(i + r, n - 1) - std::max(i - r, 0) + 1;
}

// Writes one pixel of a box pass from its per-channel quotients.
inline void StoreBox(u8 *dst, const u8 *src, const std::uint32_t q[4], BlurChannels ch) {
  switch (ch) {
  case BlurChannels::kAll:
    for (int c = 0; c < 4; ++c)
      dst[c] = static_cast<u8>(q[c]);
    break;
  case BlurChannels::kColours:
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<u8>(q[c]);
    dst[3] = src[3];
    break;
  case BlurChannels::kAlphaOnly:
    dst[0] = dst[1] = dst[2] = 0;
    dst[3] = static_cast<u8>(q[3]);
    break;
  }
}

// Plain form of one line of a box pass: `n` pixels `step` bytes apart.
void BoxLinePlain(const u8 *in, u8 *out, int n, std::size_t step, int r, BlurChannels ch,
                  const Reciprocals &rec) {
  std::uint32_t sum[4] = {0, 0, 0, 0};
  for (int i = 0; i <= std::min(r, n - 1); ++i)
    for (int c = 0; c < 4; ++c)
      sum[c] += in[i * step + c];
  for (int i = 0; i < n; ++i) {
    const int count = WindowCount(i, r, n);
    std::uint32_t q[4];
    for (int c = 0; c < 4; ++c)
      q[c] = rec.Div(sum[c], count);
    StoreBox(out + i * step, in + i * step, q, ch);
    if (i + r + 1 < n)
      for (int c = 0; c < 4; ++c)
        sum[c] += in[(i + r + 1) * step + c];
    if (i - r >= 0)
      for (int c = 0; c < 4; ++c)
        sum[c] -= in[(i - r) * step + c];
  }
}

// The high 32 bits of each 32 x 32-bit product of `v` with the multiplier m (below 2^32).
inline __m128i MulHigh(__m128i v, __m128i m) {
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, m), 32);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), m);
  return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
}

// The quotients sum / count of four 32-bit sums.
inline __m128i DivideSums(__m128i sums, int count, const Reciprocals &rec) {
  if (count == 1) return sums;
  const __m128i m = _mm_set1_epi32(static_cast<int>(rec.m[static_cast<std::size_t>(count)]));
  return MulHigh(sums, m);
}

// Channel masks: which bytes of the quotient a pixel keeps, which it copies from the input.
inline void ChannelMasks(BlurChannels ch, __m128i *keep, __m128i *copy) {
  switch (ch) {
  case BlurChannels::kAll:
    *keep = _mm_set1_epi32(-1);
    *copy = _mm_setzero_si128();
    break;
  case BlurChannels::kColours:
    *keep = _mm_set1_epi32(0x00FFFFFF);
    *copy = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    break;
  case BlurChannels::kAlphaOnly:
    *keep = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    *copy = _mm_setzero_si128();
    break;
  }
}

inline __m128i LoadPixel32(const u8 *p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128()),
                            _mm_setzero_si128());
}

// SSE2 form of a horizontal line: the four channel sums of a pixel in one register.
void BoxRowSse2(const u8 *in, u8 *out, int n, int r, BlurChannels ch, const Reciprocals &rec) {
  __m128i keep = _mm_setzero_si128(), copy = _mm_setzero_si128();
  ChannelMasks(ch, &keep, &copy);
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i <= std::min(r, n - 1); ++i)
    sum = _mm_add_epi32(sum, LoadPixel32(in + 4 * i));
  for (int i = 0; i < n; ++i) {
    const __m128i q = DivideSums(sum, WindowCount(i, r, n), rec);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    std::int32_t src_px;
    std::memcpy(&src_px, in + 4 * i, 4);
    const __m128i px =
        _mm_or_si128(_mm_and_si128(bytes, keep), _mm_and_si128(_mm_cvtsi32_si128(src_px), copy));
    const std::int32_t v = _mm_cvtsi128_si32(px);
    std::memcpy(out + 4 * i, &v, 4);
    if (i + r + 1 < n) sum = _mm_add_epi32(sum, LoadPixel32(in + 4 * (i + r + 1)));
    if (i - r >= 0) sum = _mm_sub_epi32(sum, LoadPixel32(in + 4 * (i - r)));
  }
}

// Adds (sign +1) or subtracts a row of bytes to the 32-bit column sums.
void AccumulateRowSse2(std::uint32_t *sums, const u8 *row, std::size_t bytes, bool add) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    const __m128i parts[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                              _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
    for (int k = 0; k < 4; ++k) {
      auto *p = reinterpret_cast<__m128i *>(sums + i + 4 * k);
      const __m128i s = _mm_loadu_si128(p);
      _mm_storeu_si128(p, add ? _mm_add_epi32(s, parts[k]) : _mm_sub_epi32(s, parts[k]));
    }
  }
  for (; i < bytes; ++i)
    sums[i] = add ? sums[i] + row[i] : sums[i] - row[i];
}

// One output row of the vertical pass from the column sums.
void StoreColumnRowSse2(const std::uint32_t *sums, const u8 *src, u8 *dst, std::size_t bytes,
                        int count, BlurChannels ch, const Reciprocals &rec) {
  __m128i keep = _mm_setzero_si128(), copy = _mm_setzero_si128();
  ChannelMasks(ch, &keep, &copy);
  std::size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = DivideSums(_mm_loadu_si128(reinterpret_cast<const __m128i *>(sums + i + 4 * k)), count,
                        rec);
    const __m128i bytes16 =
        _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i),
                     _mm_or_si128(_mm_and_si128(bytes16, keep), _mm_and_si128(s, copy)));
  }
  for (; i < bytes; i += 4) {
    std::uint32_t qq[4];
    for (int c = 0; c < 4; ++c)
      qq[c] = rec.Div(sums[i + c], count);
    StoreBox(dst + i, src + i, qq, ch);
  }
}

} // namespace

void BoxBlurRows(const ImageView &in, const ImageView &out, std::int64_t r64, BlurChannels ch,
                 bool simd) {
  const int r = static_cast<int>(std::clamp<std::int64_t>(r64, 1, std::min(in.w, kMaxBoxRadius)));
  const Reciprocals rec(2 * r + 1);
  for (int y = 0; y < in.h; ++y) {
    if (simd)
      BoxRowSse2(in.Row(y), out.Row(y), in.w, r, ch, rec);
    else
      BoxLinePlain(in.Row(y), out.Row(y), in.w, 4, r, ch, rec);
  }
}

void BoxBlurColumns(const ImageView &in, const ImageView &out, std::int64_t r64, BlurChannels ch,
                    bool simd) {
  const int r = static_cast<int>(std::clamp<std::int64_t>(r64, 1, std::min(in.h, kMaxBoxRadius)));
  const Reciprocals rec(2 * r + 1);
  const std::size_t stride = static_cast<std::size_t>(in.w) * 4;
  if (!simd) {
    for (int x = 0; x < in.w; ++x)
      BoxLinePlain(in.px + 4 * x, out.px + 4 * x, in.h, stride, r, ch, rec);
    return;
  }
  // Running sums for every byte of a row, moved down one row at a time.
  std::vector<std::uint32_t> sums(stride, 0);
  for (int y = 0; y <= std::min(r, in.h - 1); ++y)
    AccumulateRowSse2(sums.data(), in.Row(y), stride, true);
  for (int y = 0; y < in.h; ++y) {
    StoreColumnRowSse2(sums.data(), in.Row(y), out.Row(y), stride, WindowCount(y, r, in.h), ch,
                       rec);
    if (y + r + 1 < in.h) AccumulateRowSse2(sums.data(), in.Row(y + r + 1), stride, true);
    if (y - r >= 0) AccumulateRowSse2(sums.data(), in.Row(y - r), stride, false);
  }
}

std::vector<std::int32_t> BlurWeights(std::int64_t r64) {
  const int r = static_cast<int>(std::max<std::int64_t>(r64, 1));
  const int run = r / 4;
  std::vector<std::int32_t> w(static_cast<std::size_t>(2 * r + 1));
  for (int d = -r; d <= r; ++d) {
    const int beyond = std::abs(d) - run;
    w[static_cast<std::size_t>(r + d)] = beyond <= 0 ? 512 : (beyond >= 10 ? 0 : 512 >> beyond);
  }
  return w;
}

namespace {

// One weighted pass along lines of `n` pixels `step` bytes apart; `lines` lines `line_step`
// bytes apart.
void WeightedPass(const u8 *in, u8 *out, int n, std::size_t step, int lines, std::size_t line_step,
                  int r, const std::vector<std::int32_t> &w,
                  const std::vector<std::int64_t> &prefix, BlurChannels ch) {
  const int first = ch == BlurChannels::kAlphaOnly ? 3 : 0;
  for (int l = 0; l < lines; ++l) {
    const u8 *src = in + l * line_step;
    u8 *dst = out + l * line_step;
    for (int i = 0; i < n; ++i) {
      const int lo = std::max(i - r, 0), hi = std::min(i + r, n - 1);
      const std::int64_t total = prefix[static_cast<std::size_t>(hi - lo + 1)];
      u8 *o = dst + i * step;
      const u8 *here = src + i * step;
      if (ch == BlurChannels::kAlphaOnly) o[0] = o[1] = o[2] = 0;
      if (total == 0) {
        // Every weight of a narrow window is 0: the pixel stays.
        for (int c = first; c < 4; ++c)
          o[c] = here[c];
        continue;
      }
      std::int64_t sum[4] = {0, 0, 0, 0};
      for (int m = 0; m <= hi - lo; ++m) {
        const u8 *p = src + (lo + m) * step;
        const std::int64_t wm = w[static_cast<std::size_t>(m)];
        for (int c = first; c < 4; ++c)
          sum[c] += wm * p[c];
      }
      for (int c = first; c < 4; ++c)
        o[c] = static_cast<u8>(sum[c] / total);
    }
  }
}

} // namespace

void WeightedBlur(const ImageView &in, const ImageView &temp, const ImageView &out,
                  std::int64_t r64, BlurChannels ch) {
  const int r = static_cast<int>(std::clamp<std::int64_t>(r64, 1, 1 << 20));
  const std::vector<std::int32_t> w = BlurWeights(r);
  std::vector<std::int64_t> prefix(w.size() + 1, 0);
  for (std::size_t m = 0; m < w.size(); ++m)
    prefix[m + 1] = prefix[m] + w[m];
  const std::size_t stride = static_cast<std::size_t>(in.w) * 4;
  WeightedPass(in.px, temp.px, in.w, 4, in.h, stride, std::min(r, in.w), w, prefix, ch);
  WeightedPass(temp.px, out.px, in.h, stride, in.w, 4, std::min(r, in.h), w, prefix, ch);
}

} // namespace zn
