// Sounds of more than two channels play as stereo: every source channel goes to the left and
// right outputs by its speaker position (ITU downmix: front channels whole, centre and
// surrounds at -3 dB, LFE dropped). The sums are not scaled down; they are clipped at full
// scale when they exceed it, as most players do.
#pragma once
#include <cstdint>
#include <vector>

namespace zn {

// Speaker positions in the order of the WAVE_FORMAT_EXTENSIBLE channel mask bits.
enum Speaker : int {
  kFrontLeft,
  kFrontRight,
  kFrontCenter,
  kLowFrequency,
  kBackLeft,
  kBackRight,
  kFrontLeftOfCenter,
  kFrontRightOfCenter,
  kBackCenter,
  kSideLeft,
  kSideRight,
  kTopCenter,
  kTopFrontLeft,
  kTopFrontCenter,
  kTopFrontRight,
  kTopBackLeft,
  kTopBackCenter,
  kTopBackRight,
  kSpeakerUnknown,
};

// The weights of each source channel in the left and right output.
struct StereoDownmix {
  int channels = 0; // source channels
  std::vector<float> left, right;
};

// The positions of a WAV file's channels: the extensible header's mask when it names any,
// else the usual layout for the channel count. Channels beyond the mask's bits are unknown.
std::vector<Speaker> WavSpeakers(int channels, std::uint32_t mask);
// The positions of a Vorbis stream's channels (the order the Vorbis format fixes for 1 to 8
// channels; beyond that the layout is the application's, so unknown).
std::vector<Speaker> VorbisSpeakers(int channels);
StereoDownmix MakeDownmix(const std::vector<Speaker> &speakers);

// A float sample (full scale -1..1) as a 16-bit one, rounded, clipped; NaN is silence.
std::int16_t FloatToShort(float x);

// Mixes `frames` frames to interleaved 16-bit little-endian stereo at `out` (4 bytes a frame).
// `interleaved`: samples frame by frame; `planar`: one array per source channel.
void DownmixInterleaved(const StereoDownmix &m, const float *interleaved, std::size_t frames,
                        std::uint8_t *out);
void DownmixPlanar(const StereoDownmix &m, float *const *planar, std::size_t frames,
                   std::uint8_t *out);

} // namespace zn
