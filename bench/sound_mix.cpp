// Sound: the mixer's cost per voice (48 kHz stereo out, a 44.1 kHz stereo source resampled,
// with gain and pan) beside a plain float sum of the same number of samples, and a half-second
// Ogg Vorbis refill of a channel beside continuous ov_read of the same audio, in the same run.
//
// Figures that matter (docs/performance.md): the voice's real-time multiple (goal: at least
// 300x, at most 0.35 % of a core) and Refill / Continuous (goal: at most 1.25).
#include "platform/audio_mixer.h"
#include "sound/ogg_stream.h"
#include "sound/sound_thread.h"
#include "sound/wav_file.h"
#include "tone_encode.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 1024; // one device period

std::vector<std::uint8_t> SineBytes(int channels, int rate, int ms) {
  std::vector<std::uint8_t> out;
  const int frames = rate * ms / 1000;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      const auto s =
          static_cast<std::int16_t>(12000 * std::sin(0.0627 * i) + 4000 * std::sin(0.31 * i + c));
      out.push_back(static_cast<std::uint8_t>(s));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return out;
}

void BM_MixVoice(benchmark::State &state) {
  const zn::AudioFormat f{2, 44100, 16};
  const std::vector<std::uint8_t> ring = SineBytes(2, 44100, 1000);
  const std::uint32_t frames = static_cast<std::uint32_t>(ring.size() / 4);
  std::vector<float> acc(kFrames * 2);
  std::uint64_t phase = 0;
  const std::uint64_t step = zn::PhaseStep(44100 * 3 / 2 - 7, zn::kMixRate);
  const zn::VoiceGains g = zn::GainsOf(-700, 1200);
  for (auto _ : state) {
    zn::MixVoice(ring.data(), frames, f, true, &phase, step, g, acc.data(), kFrames);
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / zn::kMixRate,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixVoice);

// The anchor: the same number of output samples as a plain float sum.
void BM_FloatSumAnchor(benchmark::State &state) {
  std::vector<float> src(kFrames * 2), acc(kFrames * 2);
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = std::sin(0.01f * static_cast<float>(i));
  for (auto _ : state) {
    for (std::size_t i = 0; i < acc.size(); ++i)
      acc[i] += src[i];
    benchmark::DoNotOptimize(acc.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FloatSumAnchor);

class NullBuffer final : public zn::AudioBuffer {
public:
  explicit NullBuffer(std::uint32_t bytes) : ring_(bytes) {}
  std::uint32_t Size() const override { return static_cast<std::uint32_t>(ring_.size()); }
  bool GetCurrentPosition(std::uint32_t *p, std::uint32_t *w) override {
    *p = *w = 0;
    return true;
  }
  bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t **p1, std::uint32_t *n1,
            std::uint8_t **p2, std::uint32_t *n2) override {
    *p1 = ring_.data() + offset;
    *n1 = std::min<std::uint32_t>(bytes, Size() - offset);
    *p2 = ring_.data();
    *n2 = bytes - *n1;
    return true;
  }
  bool Unlock() override { return true; }
  bool Play(bool) override { return true; }
  bool Stop() override { return true; }
  bool SetVolume(std::int32_t) override { return true; }
  bool SetPan(std::int32_t) override { return true; }
  bool SetFrequency(std::uint32_t) override { return true; }

private:
  std::vector<std::uint8_t> ring_;
};

class NullDevice final : public zn::AudioDevice {
public:
  std::unique_ptr<zn::AudioBuffer> CreateBuffer(const zn::AudioFormat &,
                                                std::uint32_t bytes) override {
    return std::make_unique<NullBuffer>(bytes);
  }
  std::uint64_t FramesMixed() const override { return 0; }
};

// Twenty seconds of tones, stereo 44.1 kHz, encoded once by the tone tool's encoder.
std::vector<std::uint8_t> &OggFile() {
  static std::vector<std::uint8_t> file = zn::tone::EncodeOgg(
      zn::tone::Melody(2, 44100, {{440, 3000}, {554, 3000}, {659, 3000}, {880, 3000}, {330, 8000}},
                       0.4),
      0.4f);
  return file;
}

void BM_OggRefill(benchmark::State &state) {
  std::recursive_mutex lock;
  zn::NodeTree tree;
  zn::InitTree(&tree, "S0", 1, nullptr);
  std::atomic<std::uint8_t> quit{0};
  zn::SoundSystem s;
  s.host.lock = &lock;
  s.host.tree = &tree;
  s.host.clock = [] { return 0u; };
  s.host.quit = &quit;
  s.device = std::make_unique<NullDevice>();
  zn::Node *n = zn::CreateNode(tree.root.get(), "S0/bgm", false, 1);
  auto owned = std::make_unique<zn::SoundChannel>();
  zn::SoundChannel *c = owned.get();
  c->kind = zn::kSoundOgg;
  n->payload = std::move(owned);
  zn::EnqueueSoundRequest(s, n, zn::kReqLoad, 0, "bgm",
                          std::make_shared<const std::vector<std::uint8_t>>(OggFile()));
  zn::EnqueueSoundRequest(s, n, zn::kReqPlay, 0); // endless: the refills never run dry
  zn::RunSoundPass(s);
  for (auto _ : state) {
    c->fill_offset = c->fill_offset ? 0 : c->buffer_size / 2;
    if (zn::RefillHalf(c) < 0) state.SkipWithError("refill failed");
  }
  state.SetBytesProcessed(state.iterations() * (c->buffer_size / 2));
}
BENCHMARK(BM_OggRefill)->Unit(benchmark::kMicrosecond);

// The anchor: the same half seconds decoded by ov_read from one open file, no channel around it.
void BM_OggContinuousAnchor(benchmark::State &state) {
  zn::OggStream s;
  s.Open(OggFile().data(), OggFile().size());
  std::vector<std::uint8_t> half(44100 * 4 / 2 + 4096);
  for (auto _ : state) {
    std::size_t have = 0;
    while (have < 88200) {
      const long n = s.Read(half.data() + have, 4096);
      if (n <= 0) {
        ov_pcm_seek(s.File(), 0);
        continue;
      }
      have += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(half.data());
  }
  state.SetBytesProcessed(state.iterations() * 88200);
}
BENCHMARK(BM_OggContinuousAnchor)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
