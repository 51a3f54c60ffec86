// The mixer both audio backends share: every playing buffer is resampled to the device rate
// (a 32.32 fixed-point phase step of frequency / device rate, linear interpolation between
// neighbouring frames), scaled by its volume and pan, summed in float and clamped to 16 bits.
#pragma once
#include "platform/audio.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zn {

// Amplitude of a level in hundredths of a decibel: 10^(mB / 2000); -10000 and below is silence.
float AmplitudeOf(std::int32_t millibels);

struct VoiceGains {
  float left = 1.0f, right = 1.0f;
};
// Only the side away from the pan is attenuated: a positive pan lowers the left side.
VoiceGains GainsOf(std::int32_t volume_mb, std::int32_t pan_mb);

// 32.32 fixed-point source frames per output frame.
std::uint64_t PhaseStep(std::uint32_t frequency, int device_rate);

// Adds `frames` stereo output frames of one voice to `acc` (interleaved left, right). The
// source is a ring of `ring_frames` frames in `format`; `*phase` is the 32.32 source position,
// advanced and wrapped when `looping`. Returns false when a non-looping voice ran off its end
// (the frames after that are left alone).
bool MixVoice(const std::uint8_t *ring, std::uint32_t ring_frames, const AudioFormat &format,
              bool looping, std::uint64_t *phase, std::uint64_t step, VoiceGains gains, float *acc,
              int frames);

// Full scale is 1.0; the sum is rounded to the nearest step and clamped.
void FloatToPcm16(const float *acc, std::int16_t *out, int samples);

class MixerVoice;

class Mixer {
public:
  explicit Mixer(int device_rate = kMixRate) : rate_(device_rate) {}
  ~Mixer();
  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioFormat &format, std::uint32_t bytes);
  // Interleaved stereo output of every playing buffer; advances their play cursors.
  void Mix(std::int16_t *out, int frames);
  int Rate() const { return rate_; }

private:
  friend class MixerVoice;
  int rate_;
  std::mutex mu_; // the voices and their rings: the device's thread meets the sound thread here
  std::vector<MixerVoice *> voices_;
  std::vector<float> acc_;
};

} // namespace zn
