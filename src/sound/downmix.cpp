// Stereo downmix of multichannel sounds.
#include "sound/downmix.h"

#include <cmath>

namespace zn {
namespace {

// The amplitude factor for -3 dB, 1/√2: a channel at this weight adds half its power to a side.
constexpr float kMinus3dB = 0.70710678f;

// Left and right weight of one speaker position.
void Weights(Speaker s, float *l, float *r) {
  switch (s) {
  case kFrontLeft:
  case kFrontLeftOfCenter:
    *l = 1.0f, *r = 0.0f;
    return;
  case kFrontRight:
  case kFrontRightOfCenter:
    *l = 0.0f, *r = 1.0f;
    return;
  case kLowFrequency:
    *l = *r = 0.0f;
    return;
  case kFrontCenter:
    *l = *r = kMinus3dB;
    return;
  case kBackLeft:
  case kSideLeft:
  case kTopFrontLeft:
  case kTopBackLeft:
    *l = kMinus3dB, *r = 0.0f;
    return;
  case kBackRight:
  case kSideRight:
  case kTopFrontRight:
  case kTopBackRight:
    *l = 0.0f, *r = kMinus3dB;
    return;
  // Unlike the paired positions above, these feed both sides, so each side gets 0.5, which is -6
  // dB.
  default: // centred behind or above, or unknown: -3 dB more, spread over both sides
    *l = *r = 0.5f;
    return;
  }
}

// Writes little-endian, low byte first: -2 becomes 0xFFFE and is stored as FE then FF.
void Put16(std::uint8_t *out, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out[0] = static_cast<std::uint8_t>(u);
  out[1] = static_cast<std::uint8_t>(u >> 8);
}

} // namespace

std::vector<Speaker> WavSpeakers(int channels, std::uint32_t mask) {
  // A zero mask is replaced by the table's layout for 1 to 8 channels. Any other count keeps mask
  // 0, so every channel comes out unknown.
  if (mask == 0) {
    // The layouts the common tools write without a mask.
    static constexpr std::uint32_t kDefault[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    if (channels >= 1 && channels <= 8) mask = kDefault[channels];
  }
  std::vector<Speaker> out;
  // Bits are taken from lowest to highest, and the loop stops once each channel has a position.
  // With 2 channels and a mask of three set bits, only the two lowest are used.
  for (int bit = 0; bit < kSpeakerUnknown && static_cast<int>(out.size()) < channels; ++bit)
    if (mask & (1u << bit)) out.push_back(static_cast<Speaker>(bit));
  // A mask with fewer set bits than channels leaves the remaining channels unknown, and each of
  // those is weighted 0.5 to both sides.
  while (static_cast<int>(out.size()) < channels)
    out.push_back(kSpeakerUnknown);
  return out;
}

std::vector<Speaker> VorbisSpeakers(int channels) {
  static const std::vector<Speaker> kLayouts[] = {
      {},
      {kFrontCenter},
      {kFrontLeft, kFrontRight},
      {kFrontLeft, kFrontCenter, kFrontRight},
      {kFrontLeft, kFrontRight, kBackLeft, kBackRight},
      {kFrontLeft, kFrontCenter, kFrontRight, kBackLeft, kBackRight},
      {kFrontLeft, kFrontCenter, kFrontRight, kBackLeft, kBackRight, kLowFrequency},
      {kFrontLeft, kFrontCenter, kFrontRight, kSideLeft, kSideRight, kBackCenter, kLowFrequency},
      {kFrontLeft, kFrontCenter, kFrontRight, kSideLeft, kSideRight, kBackLeft, kBackRight,
       kLowFrequency},
  };
  // Above 8 channels, every channel is unknown and goes at 0.5 to each side.
  if (channels >= 0 && channels <= 8) return kLayouts[channels];
  return std::vector<Speaker>(static_cast<std::size_t>(channels), kSpeakerUnknown);
}

StereoDownmix MakeDownmix(const std::vector<Speaker> &speakers) {
  StereoDownmix m;
  // Holds one left and one right weight per speaker, so the mixers can index both weights by the
  // source channel.
  m.channels = static_cast<int>(speakers.size());
  for (Speaker s : speakers) {
    float l = 0, r = 0;
    Weights(s, &l, &r);
    m.left.push_back(l);
    m.right.push_back(r);
  }
  return m;
}

std::int16_t FloatToShort(float x) {
  if (std::isnan(x)) return 0;
  const float scaled = x * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

void DownmixInterleaved(const StereoDownmix &m, const float *in, std::size_t frames,
                        std::uint8_t *out) {
  const std::size_t n = static_cast<std::size_t>(m.channels);
  // The sums are not scaled. Front left at 0.8 plus centre at 0.4 gives l = 0.8 + 0.4 × 0.7071 ≈
  // 1.083, which clips to 32767.
  for (std::size_t f = 0; f < frames; ++f, in += n, out += 4) {
    float l = 0, r = 0;
    for (std::size_t c = 0; c < n; ++c) {
      l += in[c] * m.left[c];
      r += in[c] * m.right[c];
    }
    Put16(out, FloatToShort(l));
    Put16(out + 2, FloatToShort(r));
  }
}

void DownmixPlanar(const StereoDownmix &m, float *const *in, std::size_t frames,
                   std::uint8_t *out) {
  const std::size_t n = static_cast<std::size_t>(m.channels);
  // Each frame reads sample f from every channel's own array, while out still advances 4 bytes per
  // frame.
  for (std::size_t f = 0; f < frames; ++f, out += 4) {
    float l = 0, r = 0;
    for (std::size_t c = 0; c < n; ++c) {
      l += in[c][f] * m.left[c];
      r += in[c][f] * m.right[c];
    }
    Put16(out, FloatToShort(l));
    Put16(out + 2, FloatToShort(r));
  }
}

} // namespace zn
