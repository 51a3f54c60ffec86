// The shared mixer and the ring buffers it reads.
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zn {

// A level of mB gives 10^(mB/2000): -2000 gives 0.1 and -600 about 0.5. At -10000 and below the
// result is exactly 0, not 1e-5, and levels above 0 never amplify.
float AmplitudeOf(std::int32_t millibels) {
  if (millibels <= kSilenceMb) return 0.0f;
  if (millibels >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, millibels / 2000.0));
}

VoiceGains GainsOf(std::int32_t volume_mb, std::int32_t pan_mb) {
  // The pan only ever adds attenuation to one side. With volume -1000 and pan 2000, the left side
  // gets AmplitudeOf(-3000), about 0.032, and the right side gets AmplitudeOf(-1000), about 0.32.
  pan_mb = std::clamp(pan_mb, kSilenceMb, -kSilenceMb);
  VoiceGains g;
  g.left = AmplitudeOf(volume_mb + std::min(0, -pan_mb));
  g.right = AmplitudeOf(volume_mb + std::min(0, pan_mb));
  return g;
}

// The frequency moves into the high 32 bits before dividing, so the fraction is kept. 22050 Hz at
// 48000 gives about 0.459 * 2^32, which is 0.459 source frames per output frame. device_rate must
// not be zero.
std::uint64_t PhaseStep(std::uint32_t frequency, int device_rate) {
  return (static_cast<std::uint64_t>(frequency) << 32) / static_cast<std::uint64_t>(device_rate);
}

namespace {

// A mono frame gives the same sample to both sides, because kChannels - 1 is 0. 8-bit samples are
// unsigned around 128 and 16-bit ones are signed; both come out at full scale 1.0.
template <int kBits, int kChannels>
inline void FrameAt(const std::uint8_t *ring, std::uint32_t i, float *l, float *r) {
  if constexpr (kBits == 16) {
    std::int16_t s[kChannels];
    // memcpy reads the samples without assuming the ring is aligned for int16_t.
    std::memcpy(s, ring + static_cast<std::size_t>(i) * 2 * kChannels, sizeof s);
    *l = s[0] * (1.0f / 32768.0f);
    *r = s[kChannels - 1] * (1.0f / 32768.0f);
  } else {
    const std::uint8_t *p = ring + static_cast<std::size_t>(i) * kChannels;
    *l = (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    *r = (static_cast<int>(p[kChannels - 1]) - 128) * (1.0f / 128.0f);
  }
}

template <int kBits, int kChannels>
bool MixVoiceT(const std::uint8_t *ring, std::uint32_t n, bool looping, std::uint64_t *phase,
               std::uint64_t step, VoiceGains g, float *acc, int frames) {
  std::uint64_t p = *phase;
  const std::uint64_t wrap = static_cast<std::uint64_t>(n) << 32;
  for (int k = 0; k < frames; ++k) {
    // The high 32 bits of the phase are the source frame and the low 32 bits are the fraction
    // towards the next one.
    const std::uint32_t i = static_cast<std::uint32_t>(p >> 32);
    std::uint32_t j = i + 1;
    // At the last frame, a looping voice blends towards frame 0. A one-shot voice blends with its
    // own last frame, so the read never passes the ring.
    if (j >= n) j = looping ? 0 : n - 1;
    // A low word of 0x80000000 gives f = 0.5, which lands halfway between frames i and j.
    const float f = static_cast<float>(static_cast<std::uint32_t>(p)) * (1.0f / 4294967296.0f);
    float al, ar, bl, br;
    FrameAt<kBits, kChannels>(ring, i, &al, &ar);
    FrameAt<kBits, kChannels>(ring, j, &bl, &br);
    acc[2 * k] += (al + (bl - al) * f) * g.left;
    acc[2 * k + 1] += (ar + (br - ar) * f) * g.right;
    p += step;
    if (p >= wrap) {
      // A one-shot voice that passes its end leaves its phase at exactly ring_frames << 32. The
      // rest of `acc` is not touched.
      if (!looping) {
        *phase = wrap;
        return false;
      }
      p -= wrap;
      // With a step of several rings, one subtraction is not enough; the modulo brings the phase
      // back inside.
      if (p >= wrap) p %= wrap; // a step longer than the ring
    }
  }
  *phase = p;
  return true;
}

} // namespace

bool MixVoice(const std::uint8_t *ring, std::uint32_t ring_frames, const AudioFormat &format,
              bool looping, std::uint64_t *phase, std::uint64_t step, VoiceGains gains, float *acc,
              int frames) {
  // An empty ring has no frame to read, so the voice reports that it ended.
  if (ring_frames == 0) return false;
  const bool stereo = format.channels == 2;
  if (format.bits == 16)
    return stereo ? MixVoiceT<16, 2>(ring, ring_frames, looping, phase, step, gains, acc, frames)
                  : MixVoiceT<16, 1>(ring, ring_frames, looping, phase, step, gains, acc, frames);
  return stereo ? MixVoiceT<8, 2>(ring, ring_frames, looping, phase, step, gains, acc, frames)
                : MixVoiceT<8, 1>(ring, ring_frames, looping, phase, step, gains, acc, frames);
}

void FloatToPcm16(const float *acc, std::int16_t *out, int samples) {
  for (int i = 0; i < samples; ++i) {
    // The value is rounded, then clamped: 1.2 * 32768 is 39322, which becomes 32767.
    const float v = std::nearbyint(acc[i] * 32768.0f);
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

// One ring buffer of the mixer. The sound thread writes it through Lock/Unlock (a copy of the
// locked bytes, taken back into the ring under the mixer's lock) and the device's thread reads
// it in Mix, so neither ever sees half a write.
class MixerVoice final : public AudioBuffer {
public:
  // The ring starts silent: 0x80 is the zero of unsigned 8-bit, 0 of signed 16-bit. The voice
  // registers itself under the mixer's lock so that a running Mix never sees the list change
  // mid-walk.
  MixerVoice(Mixer *mixer, const AudioFormat &format, std::uint32_t bytes)
      : mixer_(mixer), format_(format), ring_(bytes, format.bits == 8 ? 0x80 : 0),
        frames_(bytes / static_cast<std::uint32_t>(format.BlockAlign())),
        frequency_(static_cast<std::uint32_t>(format.rate)) {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    mixer_->voices_.push_back(this);
  }
  ~MixerVoice() override {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    auto &v = mixer_->voices_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }

  std::uint32_t Size() const override { return static_cast<std::uint32_t>(ring_.size()); }

  bool GetCurrentPosition(std::uint32_t *play, std::uint32_t *write) override {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    const std::uint32_t block = static_cast<std::uint32_t>(format_.BlockAlign());
    // The mixer has taken every frame before its phase: that is the play cursor, and nothing
    // before it is read again until the ring wraps, so writing may start there too.
    const std::uint32_t at = static_cast<std::uint32_t>(phase_ >> 32) % std::max(frames_, 1u);
    if (play) *play = at * block;
    if (write) *write = at * block;
    return true;
  }

  bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t **part1, std::uint32_t *size1,
            std::uint8_t **part2, std::uint32_t *size2) override {
    const std::uint32_t size = Size();
    // The lock is refused if one is already held, or if it starts outside the ring, or if it is
    // longer than the whole ring.
    if (locked_ || offset >= size || bytes > size) return false;
    lock_offset_ = offset;
    staging_.resize(bytes);
    const std::uint32_t first = std::min(bytes, size - offset);
    {
      // The locked parts show what the ring holds now, as a reader of the cursor expects.
      std::lock_guard<std::mutex> g(mixer_->mu_);
      std::memcpy(staging_.data(), ring_.data() + offset, first);
      // When nothing wraps, bytes - first is 0 and this copies nothing.
      std::memcpy(staging_.data() + first, ring_.data(), bytes - first);
    }
    *part1 = staging_.data();
    *size1 = first;
    *part2 = bytes > first ? staging_.data() + first : nullptr;
    *size2 = bytes - first;
    locked_ = true;
    return true;
  }

  bool Unlock() override {
    if (!locked_) return false;
    locked_ = false;
    std::lock_guard<std::mutex> g(mixer_->mu_);
    const std::uint32_t size = Size();
    const std::uint32_t first =
        std::min(static_cast<std::uint32_t>(staging_.size()), size - lock_offset_);
    std::memcpy(ring_.data() + lock_offset_, staging_.data(), first);
    // The written bytes enter the ring only here, all at once under the mixer's lock, wrapping the
    // same way Lock split them.
    std::memcpy(ring_.data(), staging_.data() + first, staging_.size() - first);
    return true;
  }

  bool Play(bool looping) override {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    playing_ = true;
    looping_ = looping;
    return true;
  }
  bool Stop() override {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    playing_ = false;
    return true;
  }
  bool SetVolume(std::int32_t mb) override {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    volume_ = std::clamp(mb, kSilenceMb, 0);
    return true;
  }
  bool SetPan(std::int32_t mb) override {
    std::lock_guard<std::mutex> g(mixer_->mu_);
    pan_ = std::clamp(mb, kSilenceMb, -kSilenceMb);
    return true;
  }
  bool SetFrequency(std::uint32_t hz) override {
    // A rate outside 100..200000 Hz is refused, and the previous one stays.
    if (hz < 100 || hz > 200000) return false;
    std::lock_guard<std::mutex> g(mixer_->mu_);
    frequency_ = hz;
    return true;
  }

  // Under the mixer's lock.
  void MixInto(float *acc, int frames) {
    if (!playing_) return;
    // When MixVoice reports the end of a one-shot voice, the voice stops playing, and Mix skips it
    // from then on.
    playing_ = MixVoice(ring_.data(), frames_, format_, looping_, &phase_,
                        PhaseStep(frequency_, mixer_->rate_), GainsOf(volume_, pan_), acc, frames);
  }

private:
  Mixer *mixer_;
  AudioFormat format_;
  std::vector<std::uint8_t> ring_;
  std::uint32_t frames_;
  std::vector<std::uint8_t> staging_;
  std::uint32_t lock_offset_ = 0;
  bool locked_ = false;
  bool playing_ = false, looping_ = false;
  std::uint64_t phase_ = 0;
  std::int32_t volume_ = 0, pan_ = 0;
  std::uint32_t frequency_;
};

Mixer::~Mixer() = default;

std::unique_ptr<AudioBuffer> Mixer::CreateBuffer(const AudioFormat &format, std::uint32_t bytes) {
  // The buffer must hold whole frames: 16-bit stereo has 4-byte blocks, so 4410 bytes is accepted
  // and 4411 is refused.
  if ((format.channels != 1 && format.channels != 2) || (format.bits != 8 && format.bits != 16) ||
      format.rate <= 0 || bytes == 0 || bytes % static_cast<std::uint32_t>(format.BlockAlign()))
    return nullptr;
  return std::make_unique<MixerVoice>(this, format, bytes);
}

void Mixer::Mix(std::int16_t *out, int frames) {
  std::lock_guard<std::mutex> g(mu_);
  // The accumulator is reused between calls and zeroed each time, two floats per output frame,
  // before every voice adds into it.
  acc_.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
  for (MixerVoice *v : voices_)
    v->MixInto(acc_.data(), frames);
  // The sample count is frames * 2 because left and right are interleaved.
  FloatToPcm16(acc_.data(), out, frames * 2);
}

} // namespace zn
