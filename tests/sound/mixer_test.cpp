// The shared mixer: resampling, gains and pan, the sum and its clamp, against a plain scalar
// reference of the same arithmetic and against the analytic sine.
#include "platform/audio_mixer.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace zn {
namespace {

// A ring of `frames` frames of a sine of `cycles` whole periods (so it loops seamlessly).
std::vector<std::uint8_t> SineRing(const AudioFormat &f, std::uint32_t frames, int cycles,
                                   double amplitude) {
  std::vector<std::uint8_t> ring(frames * static_cast<std::uint32_t>(f.BlockAlign()));
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < f.channels; ++c) {
      // The right channel is a quarter period ahead so a swapped side shows.
      const double v =
          amplitude * std::sin(6.283185307179586 * cycles * i / frames + c * 1.5707963267948966);
      if (f.bits == 16) {
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
        std::memcpy(&ring[(i * f.channels + c) * 2], &s, 2);
      } else {
        ring[i * f.channels + c] = static_cast<std::uint8_t>(std::lround(v * 127) + 128);
      }
    }
  }
  return ring;
}

float SampleOf(const std::vector<std::uint8_t> &ring, const AudioFormat &f, std::uint32_t frame,
               int channel) {
  const int c = std::min(channel, f.channels - 1);
  if (f.bits == 16) {
    std::int16_t s;
    std::memcpy(&s, &ring[(frame * f.channels + c) * 2], 2);
    return s / 32768.0f;
  }
  return (ring[frame * f.channels + c] - 128) / 128.0f;
}

// The mixer's arithmetic written out one output sample at a time.
std::vector<std::int16_t> Reference(const std::vector<std::uint8_t> &ring, const AudioFormat &f,
                                    std::uint32_t frequency, std::int32_t volume, std::int32_t pan,
                                    int frames) {
  const std::uint32_t n = static_cast<std::uint32_t>(ring.size() / f.BlockAlign());
  const std::uint64_t step = (static_cast<std::uint64_t>(frequency) << 32) / kMixRate;
  const float gains[2] = {AmplitudeOf(volume + std::min(0, -pan)),
                          AmplitudeOf(volume + std::min(0, pan))};
  std::vector<std::int16_t> out;
  std::uint64_t phase = 0;
  for (int k = 0; k < frames; ++k) {
    const std::uint32_t i = static_cast<std::uint32_t>(phase >> 32);
    const std::uint32_t j = (i + 1) % n;
    const float frac = static_cast<float>(static_cast<std::uint32_t>(phase)) / 4294967296.0f;
    for (int c = 0; c < 2; ++c) {
      const float a = SampleOf(ring, f, i, c), b = SampleOf(ring, f, j, c);
      const float v = (a + (b - a) * frac) * gains[c];
      out.push_back(
          static_cast<std::int16_t>(std::clamp(std::nearbyint(v * 32768.0f), -32768.0f, 32767.0f)));
    }
    phase = (phase + step) % (static_cast<std::uint64_t>(n) << 32);
  }
  return out;
}

TEST(Mixer, MatchesTheScalarReferenceAndTheSine) {
  struct Case {
    AudioFormat format;
    std::uint32_t frequency; // the buffer's playback rate (pitch)
    std::int32_t volume, pan;
  };
  const Case cases[] = {
      {{2, 48000, 16}, 48000, 0, 0},        // no resampling, unity
      {{2, 44100, 16}, 44100, -600, 0},     // resampled, quieter
      {{1, 22050, 16}, 33075, 0, 2000},     // mono, pitched up, panned right
      {{2, 44100, 16}, 22050, -1204, -900}, // pitched down, panned left
      {{1, 8000, 8}, 8000, 0, 0},           // 8-bit
      {{2, 11025, 8}, 16537, -300, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.format.channels << "ch " << c.format.bits << "bit "
                                    << c.frequency << "Hz vol " << c.volume << " pan " << c.pan);
    const std::uint32_t frames = static_cast<std::uint32_t>(c.format.rate) / 2;
    const std::vector<std::uint8_t> ring = SineRing(c.format, frames, 50, 0.8);
    Mixer mixer;
    auto buffer = mixer.CreateBuffer(c.format, static_cast<std::uint32_t>(ring.size()));
    ASSERT_TRUE(buffer);
    std::uint8_t *p1, *p2;
    std::uint32_t n1, n2;
    ASSERT_TRUE(buffer->Lock(0, static_cast<std::uint32_t>(ring.size()), &p1, &n1, &p2, &n2));
    std::memcpy(p1, ring.data(), n1);
    ASSERT_TRUE(buffer->Unlock());
    buffer->SetFrequency(c.frequency);
    buffer->SetVolume(c.volume);
    buffer->SetPan(c.pan);
    buffer->Play(true);
    const int out_frames = 30000; // past the ring's end: the wrap is covered
    std::vector<std::int16_t> out(out_frames * 2);
    // Uneven chunks, as a device pulls them.
    for (int at = 0, n = 1; at < out_frames; at += n, n = n * 3 % 1021 + 1)
      mixer.Mix(out.data() + 2 * at, std::min(n, out_frames - at));
    EXPECT_EQ(out, Reference(ring, c.format, c.frequency, c.volume, c.pan, out_frames));
    // And the formula is the law it claims: the sine at the right pitch and level.
    const double step = static_cast<double>(c.frequency) / kMixRate;
    const double gl = std::pow(10.0, (c.volume + std::min(0, -c.pan)) / 2000.0);
    const double gr = std::pow(10.0, (c.volume + std::min(0, c.pan)) / 2000.0);
    double worst = 0;
    for (int k = 0; k < out_frames; ++k) {
      const double x = 6.283185307179586 * 50 * std::fmod(k * step, frames) / frames;
      const double l = 0.8 * gl * std::sin(x) * 32768;
      const double r =
          0.8 * gr * std::sin(x + (c.format.channels == 2 ? 1.5707963267948966 : 0)) * 32768;
      worst = std::max({worst, std::abs(out[2 * k] - l), std::abs(out[2 * k + 1] - r)});
    }
    // Interpolation and 8-bit quantisation are the only differences.
    EXPECT_LT(worst, c.format.bits == 8 ? 420 : 60);
  }
}

TEST(Mixer, GainsFollowTheMillibelLawAndAttenuateOnlyTheFarSide) {
  struct Case {
    std::int32_t volume, pan;
    double left, right;
  } cases[] = {
      {0, 0, 1, 1},
      {-1204, 0, 0.25003, 0.25003},
      {-10000, 0, 0, 0},
      {0, 1000, 0.31623, 1},
      {0, -2000, 1, 0.1},
      {-600, 10000, 0, 0.50119},
      {-9999, 0, 1.0e-5, 1.0e-5},
  };
  for (const Case &c : cases) {
    const VoiceGains g = GainsOf(c.volume, c.pan);
    EXPECT_NEAR(g.left, c.left, 1e-5) << c.volume << " " << c.pan;
    EXPECT_NEAR(g.right, c.right, 1e-5) << c.volume << " " << c.pan;
  }
}

TEST(Mixer, SumsVoicesAndClampsTheResult) {
  Mixer mixer;
  const AudioFormat f{1, 48000, 16};
  std::vector<std::unique_ptr<AudioBuffer>> voices;
  for (std::int16_t level : {std::int16_t(30000), std::int16_t(20000), std::int16_t(-5000)}) {
    auto b = mixer.CreateBuffer(f, 96);
    std::uint8_t *p1, *p2;
    std::uint32_t n1, n2;
    ASSERT_TRUE(b->Lock(0, 96, &p1, &n1, &p2, &n2));
    for (int i = 0; i < 48; ++i)
      std::memcpy(p1 + 2 * i, &level, 2);
    b->Unlock();
    b->Play(true);
    voices.push_back(std::move(b));
  }
  std::int16_t out[8];
  mixer.Mix(out, 4);
  EXPECT_EQ(out[0], 32767); // 45000 clamps
  voices[0]->SetVolume(kSilenceMb);
  mixer.Mix(out, 4);
  EXPECT_EQ(out[0], 15000);
  voices[1]->Stop();
  mixer.Mix(out, 4);
  EXPECT_EQ(out[0], -5000);
}

TEST(Mixer, LockedPartsWrapAndShowTheRing) {
  Mixer mixer;
  auto b = mixer.CreateBuffer(AudioFormat{1, 8000, 8}, 16);
  std::uint8_t *p1, *p2;
  std::uint32_t n1, n2;
  ASSERT_TRUE(b->Lock(12, 8, &p1, &n1, &p2, &n2));
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(n2, 4u);
  EXPECT_EQ(p1[0], 0x80); // a fresh 8-bit ring holds silence
  std::memset(p1, 1, n1);
  std::memset(p2, 2, n2);
  ASSERT_TRUE(b->Unlock());
  ASSERT_TRUE(b->Lock(0, 16, &p1, &n1, &p2, &n2));
  const std::vector<std::uint8_t> seen(p1, p1 + n1);
  b->Unlock();
  const std::vector<std::uint8_t> want = {2,    2,    2,    2,    0x80, 0x80, 0x80, 0x80,
                                          0x80, 0x80, 0x80, 0x80, 1,    1,    1,    1};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(b->Lock(16, 1, &p1, &n1, &p2, &n2)); // offset outside the ring
}

} // namespace
} // namespace zn
