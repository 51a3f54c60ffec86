// Rotations about the image's centre, walking each output row with 16.16 source positions.
#include "graphics/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace zn {
namespace {

using u8 = std::uint8_t;

inline std::uint32_t At(const ImageView &img, std::int64_t x, std::int64_t y) {
  std::uint32_t v;
  std::memcpy(&v, img.px + 4 * (y * img.w + x), 4);
  return v;
}

// The pixel at a 16.16 position, clamped into the image.
inline std::uint32_t AtClamped(const ImageView &img, std::int64_t fx, std::int64_t fy) {
  return At(img, std::clamp<std::int64_t>(fx >> 16, 0, img.w - 1),
            std::clamp<std::int64_t>(fy >> 16, 0, img.h - 1));
}

// p0 + ((p1 - p0) * f >> 8) per byte; the shift of a negative product floors.
inline std::uint32_t Lerp(std::uint32_t p0, std::uint32_t p1, int f) {
  std::uint32_t r = 0;
  for (int c = 0; c < 32; c += 8) {
    const int a = static_cast<int>((p0 >> c) & 255), b = static_cast<int>((p1 >> c) & 255);
    r |= static_cast<std::uint32_t>(a + (((b - a) * f) >> 8)) << c;
  }
  return r;
}

// The same on the row pair at once (SSE2): a + ((b - a) * f >> 8) = (a * (256 - f) + b * f) >> 8,
// whose terms fit unsigned 16-bit lanes.
inline __m128i LerpLanes(__m128i a, __m128i b, int f) {
  return _mm_srli_epi16(
      _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<short>(256 - f))),
                    _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(f)))),
      8);
}

inline std::uint32_t LerpPairSse2(std::uint32_t p0, std::uint32_t p1, std::uint32_t q0,
                                  std::uint32_t q1, int fx, int fy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i first =
      _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(q0), static_cast<int>(p0)), zero);
  const __m128i next =
      _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(q1), static_cast<int>(p1)), zero);
  const __m128i rows = LerpLanes(first, next, fx); // p row | q row
  const __m128i mixed = LerpLanes(rows, _mm_unpackhi_epi64(rows, rows), fy);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, zero)));
}

} // namespace

void Rotate(const ImageView &in, const ImageView &out, std::int64_t degrees, int form, bool simd) {
  const int w = in.w, h = in.h;
  const std::int64_t a = ((degrees % 360) + 360) % 360;
  if (a == 0) {
    std::memcpy(out.px, in.px, in.Pixels() * 4);
    return;
  }
  if (a == 180) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t v = At(in, w - 1 - x, h - 1 - y);
        std::memcpy(out.Row(y) + 4 * x, &v, 4);
      }
    return;
  }
  const double theta = static_cast<double>(a) * (3.1415926535 / 180);
  const std::int64_t c = static_cast<std::int64_t>(65536 * std::cos(theta));
  const std::int64_t s = static_cast<std::int64_t>(65536 * std::sin(theta));
  const std::int64_t cx = w / 2, cy = h / 2;
  for (int y = 0; y < h; ++y) {
    const std::int64_t dy = y - cy;
    std::int64_t sx = cx * 65536 - cx * c - dy * s;
    std::int64_t sy = cy * 65536 - cx * s + dy * c;
    auto *dst = reinterpret_cast<std::uint32_t *>(out.Row(y));
    for (int x = 0; x < w; ++x, sx += c, sy += s) {
      const std::int64_t ix = sx >> 16, iy = sy >> 16;
      const bool inside = ix >= 0 && ix < w && iy >= 0 && iy < h;
      if (!inside) {
        if (form != 2) dst[x] = 0;
        continue;
      }
      if (form != 3) {
        dst[x] = At(in, ix, iy);
        continue;
      }
      // Toward the next output pixel's source sample, then toward the next output row's pair.
      const int fx = static_cast<int>((sx >> 8) & 255), fy = static_cast<int>((sy >> 8) & 255);
      const std::uint32_t p0 = At(in, ix, iy), p1 = AtClamped(in, sx + c, sy + s);
      const std::uint32_t q0 = AtClamped(in, sx - s, sy + c);
      const std::uint32_t q1 = AtClamped(in, sx - s + c, sy + c + s);
      dst[x] = simd ? LerpPairSse2(p0, p1, q0, q1, fx, fy)
                    : Lerp(Lerp(p0, p1, fx), Lerp(q0, q1, fx), fy);
    }
  }
}

} // namespace zn
