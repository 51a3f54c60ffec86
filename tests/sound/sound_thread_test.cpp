// The sound thread's requests on a fake clock, against a fake audio device whose buffers play
// at the clock's pace and record what the thread asked of them.
#include "sound/ogg_stream.h"
#include "sound/sound_thread.h"
#include "sound/wav_file.h"
#include "support/test_engine.h"
#include "tone_encode.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace zn {
namespace {

// A buffer that plays at its format's rate on the test's clock.
class FakeBuffer final : public AudioBuffer {
public:
  FakeBuffer(const std::uint32_t *clock, const AudioFormat &f, std::uint32_t bytes)
      : clock_(clock), format(f), ring(bytes, f.bits == 8 ? 0x80 : 0) {}
  std::uint32_t Size() const override { return static_cast<std::uint32_t>(ring.size()); }
  bool GetCurrentPosition(std::uint32_t *play, std::uint32_t *write) override {
    std::uint32_t at = 0;
    if (playing) {
      const std::uint64_t bytes = static_cast<std::uint64_t>(*clock_ - started) *
                                  static_cast<std::uint64_t>(format.BytesPerSecond()) / 1000;
      at = static_cast<std::uint32_t>(bytes / format.BlockAlign() * format.BlockAlign() %
                                      ring.size());
    }
    *play = *write = at;
    return true;
  }
  bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t **p1, std::uint32_t *n1,
            std::uint8_t **p2, std::uint32_t *n2) override {
    if (fail_lock || offset >= ring.size()) return false;
    locked_at = offset;
    staging.assign(bytes, 0);
    *n1 = std::min<std::uint32_t>(bytes, Size() - offset);
    *n2 = bytes - *n1;
    std::memcpy(staging.data(), ring.data() + offset, *n1);
    std::memcpy(staging.data() + *n1, ring.data(), *n2);
    *p1 = staging.data();
    *p2 = *n2 ? staging.data() + *n1 : nullptr;
    return true;
  }
  bool Unlock() override {
    const std::uint32_t n1 = std::min<std::uint32_t>(staging.size(), Size() - locked_at);
    std::memcpy(ring.data() + locked_at, staging.data(), n1);
    std::memcpy(ring.data(), staging.data() + n1, staging.size() - n1);
    if (staging.size() > 64) written.insert(written.end(), staging.begin(), staging.end());
    return true;
  }
  bool Play(bool) override {
    if (!playing) started = *clock_;
    playing = true;
    return true;
  }
  bool Stop() override {
    playing = false;
    return true;
  }
  bool SetVolume(std::int32_t mb) override {
    volume = mb;
    return true;
  }
  bool SetPan(std::int32_t mb) override {
    pan = mb;
    return true;
  }
  bool SetFrequency(std::uint32_t hz) override {
    frequency = hz;
    return true;
  }

  const std::uint32_t *clock_;
  AudioFormat format;
  std::vector<std::uint8_t> ring, staging;
  std::vector<std::uint8_t> written; // every half written, in order
  std::uint32_t locked_at = 0, started = 0, frequency = 0;
  std::int32_t volume = 1, pan = 1;
  bool playing = false, fail_lock = false;
};

class FakeDevice final : public AudioDevice {
public:
  explicit FakeDevice(const std::uint32_t *clock) : clock_(clock) {}
  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioFormat &f, std::uint32_t bytes) override {
    auto b = std::make_unique<FakeBuffer>(clock_, f, bytes);
    last = b.get();
    return b;
  }
  std::uint64_t FramesMixed() const override { return 0; }
  const std::uint32_t *clock_;
  FakeBuffer *last = nullptr;
};

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

Bytes Share(std::vector<std::uint8_t> v) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

Bytes ToneWav(int ms, int bits = 16, int channels = 2, int rate = 44100) {
  const tone::Pcm pcm = tone::Sine(channels, rate, 441, ms, 0.5);
  const std::vector<std::uint8_t> s = bits == 8 ? tone::To8Bit(pcm) : tone::ToBytes(pcm);
  return Share(MakePcmWav(AudioFormat{channels, rate, bits}, s.data(), s.size()));
}

// The sound system on a clock the test moves; passes run as the thread runs them.
struct Rig {
  test::HeadlessEngine engine;
  std::recursive_mutex lock;
  NodeTree tree;
  std::uint32_t now = 5000;
  std::atomic<std::uint8_t> quit{0};
  FakeDevice *device = nullptr;
  SoundSystem s;
  int next_sleep = 20;
  std::uint32_t due = 5020; // the next pass

  Rig() {
    InitTree(&tree, "S0", 1, nullptr);
    s.host.lock = &lock;
    s.host.tree = &tree;
    s.host.clock = [this] { return now; };
    s.host.sleep = [this](std::uint32_t ms) { Run(static_cast<int>(ms)); };
    s.host.quit = &quit;
    auto d = std::make_unique<FakeDevice>(&now);
    device = d.get();
    s.device = std::move(d);
    s.running = true;
  }

  Node *Sound(const std::string &path, Bytes bytes, std::uint8_t kind = kSoundWav,
              std::int64_t key = 1) {
    const bool group = path.back() == '/';
    const std::string p = "S0/" + (group ? path.substr(0, path.size() - 1) : path);
    Node *n = CreateNode(tree.root.get(), p.c_str(), group, key);
    auto c = std::make_unique<SoundChannel>();
    c->kind = kind;
    n->payload = std::move(c);
    if (bytes) Request(n, kReqLoad, 0, std::move(bytes));
    return n;
  }
  int Request(Node *n, std::uint8_t code, std::int32_t param, Bytes bytes = nullptr) {
    return EnqueueSoundRequest(s, n, code, param, "sound", std::move(bytes));
  }
  // Runs the passes due in the next `ms` milliseconds; the first error ends the run.
  int Run(int ms) {
    const std::uint32_t until = now + static_cast<std::uint32_t>(ms);
    while (static_cast<std::int32_t>(until - due) >= 0) {
      now = due;
      next_sleep = RunSoundPass(s);
      if (next_sleep < 0) return next_sleep;
      due = now + static_cast<std::uint32_t>(next_sleep);
    }
    now = until;
    return 0;
  }
  FakeBuffer *BufferOf(Node *n) { return static_cast<FakeBuffer *>(ChannelOf(n)->buffer.get()); }
};

std::vector<std::uint8_t> PcmOf(const Bytes &wav) {
  WavInfo w;
  EXPECT_EQ(ParseWav(wav->data(), wav->size(), &w), 0);
  return std::vector<std::uint8_t>(w.data, w.data + w.data_size);
}

TEST(SoundLevels, VolumePanAndPitchArithmetic) {
  const struct {
    std::int64_t in;
    std::int32_t volume, pan;
  } levels[] = {{256, 0, 0},       {128, -1204, -1204}, {64, -2408, -2408},
                {1, -9632, -9632}, {0, -10000, -10000}, {384, 0, 1204},
                {512, 0, 10000},   {-1, -10000, 0},     {600, 0, 0}};
  for (const auto &l : levels) {
    EXPECT_EQ(VolumeToMillibels(l.in), l.volume) << l.in;
    EXPECT_EQ(PanToMillibels(l.in), l.pan) << l.in;
  }
  const struct {
    std::int64_t rate, pitch;
    std::uint32_t hz;
  } pitches[] = {{44100, 256, 44100}, {44100, 0, 22050},  {44100, 512, 66150}, {44100, 384, 55125},
                 {22050, 128, 16538}, {44100, -3, 44100}, {44100, 513, 44100}, {11025, 1, 5535}};
  for (const auto &p : pitches)
    EXPECT_EQ(PitchToFrequency(p.rate, p.pitch), p.hz) << p.rate << " " << p.pitch;
}

TEST(SoundThread, SilentRootLastsHalfASecondAndLoopsWithoutSpinning) {
  Rig r;
  Node *root = r.Sound("ROOT", nullptr, kSoundWav, kRootOrderKey);
  r.Request(root, kReqVolume, 2);
  r.Request(root, kReqLoad, 0);
  r.Request(root, kReqPlay, 0);
  ASSERT_EQ(r.Run(3000), 0);
  SoundChannel *c = ChannelOf(root);
  EXPECT_EQ(c->duration, 500);
  EXPECT_EQ(c->state, kSoundPlaying);
  EXPECT_EQ(c->format.bits, 8);
  FakeBuffer *b = r.BufferOf(root);
  EXPECT_EQ(b->volume, VolumeToMillibels(2));
  EXPECT_EQ(std::count(b->ring.begin(), b->ring.end(), 0x80), 8000);
  EXPECT_GT(b->written.size(), 5u * 4000); // refilled every half second, three seconds long
}

TEST(SoundThread, PositionsLoopsAndEnds) {
  const Bytes wav = ToneWav(1000);
  const std::vector<std::uint8_t> pcm = PcmOf(wav);
  const std::size_t bps = 176400;
  struct Case {
    const char *what;
    std::int32_t start, loops, end;
    std::size_t silence_bytes; // leading silence
    std::size_t from;          // first byte of the sound
    int plays_ms;              // how long it plays before going idle (0: endless)
  } cases[] = {
      {"once", 0, 1, -1, 0, 0, 1000},
      {"twice", 0, 2, -1, 0, 0, 2000},
      {"endless", 0, 0, -1, 0, 0, 0},
      {"delayed by 250 ms", -250, 1, -1, bps / 4, 0, 1250},
      {"from 400 ms", 400, 1, -1, 0, bps * 2 / 5, 600},
      {"start at the duration counts as 0", 1000, 1, -1, 0, 0, 1000},
      {"start beyond the end counts as 0", 700, 1, 600, 0, 0, 600},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Rig r;
    Node *n = r.Sound("bgm", wav);
    if (k.end >= 0) r.Request(n, kReqEnd, k.end);
    r.Request(n, kReqStart, k.start);
    r.Request(n, kReqLoops, k.loops);
    ChannelOf(n)->loop_total = k.loops;
    r.Request(n, kReqPlay, 0);
    ASSERT_EQ(r.Run(100), 0);
    FakeBuffer *b = r.device->last;
    ASSERT_TRUE(b);
    const std::vector<std::uint8_t> &w = b->written;
    ASSERT_GT(w.size(), k.silence_bytes + 1000);
    EXPECT_EQ(std::count(w.begin(), w.begin() + static_cast<long>(k.silence_bytes), 0),
              static_cast<long>(k.silence_bytes));
    EXPECT_TRUE(std::equal(w.begin() + static_cast<long>(k.silence_bytes),
                           w.begin() + static_cast<long>(k.silence_bytes) + 1000,
                           pcm.begin() + static_cast<long>(k.from)));
    if (k.plays_ms == 0) {
      ASSERT_EQ(r.Run(5000), 0);
      EXPECT_EQ(ChannelOf(n)->state, kSoundPlaying);
      EXPECT_GE(ChannelOf(n)->loops_done, 4);
      continue;
    }
    // The loop tracking looks every 20 ms: the channel ends within one pass of its end.
    const std::uint32_t started = b->started;
    while (ChannelOf(n)->state != kSoundIdle && r.now - started < 10000)
      ASSERT_EQ(r.Run(1), 0);
    EXPECT_GE(static_cast<int>(r.now - started), k.plays_ms);
    EXPECT_LE(static_cast<int>(r.now - started), k.plays_ms + 20);
  }
}

TEST(SoundThread, AnEmptyPassEndsTheSoundInsteadOfSpinning) {
  struct Case {
    const char *what;
    Bytes wav;
    std::int32_t end;
  } cases[] = {
      {"end 0", ToneWav(500), 0},
      {"no samples", Share(MakePcmWav(AudioFormat{2, 44100, 16}, nullptr, 0)), -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Rig r;
    Node *n = r.Sound("se", k.wav);
    if (k.end >= 0) r.Request(n, kReqEnd, k.end);
    r.Request(n, kReqLoops, 0);
    r.Request(n, kReqPlay, 0);
    ASSERT_EQ(r.Run(200), 0);
    EXPECT_EQ(ChannelOf(n)->state, kSoundIdle);
  }
}

TEST(SoundThread, EightBitSoundsEndInMidpointSilence) {
  Rig r;
  Node *n = r.Sound("se", ToneWav(300, 8, 1, 8000));
  r.Request(n, kReqLoops, 1);
  r.Request(n, kReqPlay, 0);
  ASSERT_EQ(r.Run(50), 0);
  const std::vector<std::uint8_t> &w = r.BufferOf(n)->written;
  ASSERT_GE(w.size(), 8000u);
  // 300 ms of sound (2400 bytes), then silence at 0x80 to the end of the second half.
  EXPECT_EQ(std::count(w.begin() + 2400, w.begin() + 8000, 0x80), 8000 - 2400);
}

TEST(SoundThread, FadesFollowTheirStepAndGroupsScaleAtOnce) {
  Rig r;
  Node *group = r.Sound("se/", nullptr);
  Node *n = r.Sound("se/hit", ToneWav(3000));
  r.Request(n, kReqPlay, 1000);
  ASSERT_EQ(r.Run(20), 0);
  SoundChannel *c = ChannelOf(n);
  const std::uint32_t t0 = c->fade_start_time;
  for (int step = 0; step < 4; ++step) {
    ASSERT_EQ(r.Run(200), 0);
    const std::int64_t expect = static_cast<std::int64_t>(r.now - t0) * (256 * 1024 / 1000) / 1024;
    EXPECT_NEAR(c->volume, expect, 6); // the last pass was up to 20 ms ago
    EXPECT_EQ(r.BufferOf(n)->volume, VolumeToMillibels(c->volume));
  }
  ASSERT_EQ(r.Run(400), 0);
  EXPECT_EQ(c->state, kSoundPlaying);
  EXPECT_EQ(r.BufferOf(n)->volume, 0);
  r.Request(group, kReqVolume, 128);
  ASSERT_EQ(r.Run(20), 0);
  EXPECT_EQ(r.BufferOf(n)->volume, -1204);
  // Stopping fades to silence and then to idle.
  r.Request(n, kReqStop, 500);
  ASSERT_EQ(r.Run(300), 0);
  EXPECT_EQ(c->state, kSoundFadingOut);
  EXPECT_LT(c->volume, 128);
  ASSERT_EQ(r.Run(300), 0);
  EXPECT_EQ(c->state, kSoundIdle);
  EXPECT_EQ(c->volume, 256);
}

TEST(SoundThread, PauseAndResumeInTheSameMillisecondContinueWhereItWas) {
  Rig r;
  const Bytes wav = ToneWav(3000);
  const std::vector<std::uint8_t> pcm = PcmOf(wav);
  Node *n = r.Sound("voice", wav);
  r.Request(n, kReqPlay, 0);
  ASSERT_EQ(r.Run(700), 0);
  SoundChannel *c = ChannelOf(n);
  r.Request(n, kReqPause, 1);
  r.Request(n, kReqPause, 0);
  ASSERT_EQ(r.Run(static_cast<int>(r.due - r.now)), 0);
  // Both requests ran in one pass, at one moment of the clock.
  EXPECT_EQ(r.s.read, r.s.write);
  EXPECT_FALSE(c->suspended);
  EXPECT_EQ(c->paused, 0);
  const std::int64_t ms = c->start;
  EXPECT_NEAR(ms, 700, 30);
  EXPECT_EQ(c->played_bytes, ms * 176400 / 1000);
  // The new buffer starts with the sound at that millisecond.
  const std::vector<std::uint8_t> &w = r.BufferOf(n)->written;
  const std::size_t at = static_cast<std::size_t>(ms) * 176400 / 1000;
  ASSERT_GE(w.size(), 4096u);
  EXPECT_TRUE(std::equal(w.begin(), w.begin() + 4096, pcm.begin() + static_cast<long>(at)));
}

TEST(SoundThread, PausedChannelsKeepTheirStateWithoutABuffer) {
  Rig r;
  Node *group = r.Sound("bgm/", nullptr);
  Node *n = r.Sound("bgm/a", ToneWav(2000));
  r.Request(n, kReqPlay, 0);
  ASSERT_EQ(r.Run(100), 0);
  r.Request(group, kReqPause, 1);
  ASSERT_EQ(r.Run(100), 0);
  SoundChannel *c = ChannelOf(n);
  EXPECT_TRUE(c->suspended);
  EXPECT_EQ(c->state, kSoundPlaying);
  EXPECT_FALSE(c->buffer);
  // Resuming the sound itself does not override its paused group.
  r.Request(n, kReqPause, 0);
  ASSERT_EQ(r.Run(100), 0);
  EXPECT_TRUE(c->suspended);
  r.Request(group, kReqPause, 0);
  ASSERT_EQ(r.Run(100), 0);
  EXPECT_FALSE(c->suspended);
  EXPECT_TRUE(c->buffer);
}

TEST(SoundThread, AFullRingRefusesTheEntryThatWouldMakeItLookEmpty) {
  Rig r;
  Node *n = r.Sound("a", nullptr);
  for (int i = 0; i < kSoundQueueSize - 1; ++i)
    ASSERT_GE(r.Request(n, kReqSync, 0), 0) << i;
  EXPECT_EQ(r.Request(n, kReqSync, 0), -1);
  EXPECT_NE(r.s.read, r.s.write);
  // A refused request's waiter returns at once; the others run.
  WaitSoundRequest(r.s, -1);
  ASSERT_EQ(r.Run(20), 0);
  EXPECT_EQ(r.s.read, r.s.write);
}

TEST(SoundThread, WaitsEndWhenTheThreadHasEnded) {
  Rig r;
  Node *n = r.Sound("a", nullptr);
  const int slot = r.Request(n, kReqSync, 0);
  r.s.finished = true;
  WaitSoundRequest(r.s, slot); // returns although nothing ran the request
  r.s.finished = false;
  r.quit = 1;
  WaitSoundRequest(r.s, slot);
  SUCCEED();
}

TEST(SoundThread, ChainedOggIsRefusedWithItsMessage) {
  Rig r;
  std::vector<std::uint8_t> chained = tone::EncodeOgg(tone::Sine(1, 22050, 440, 300, 0.5), 0.3f, 1);
  const std::vector<std::uint8_t> second =
      tone::EncodeOgg(tone::Sine(1, 22050, 660, 300, 0.5), 0.3f, 2);
  chained.insert(chained.end(), second.begin(), second.end());
  r.Sound("bgm", Share(chained), kSoundOgg);
  EXPECT_EQ(r.Run(20), -1045);
  EXPECT_EQ(SoundErrorText(-1045), "複数曲連結OGGには対応していません。");
  EXPECT_EQ(SoundErrorText(-3040).rfind("エラー番号：3040\n\n", 0), 0u);
}

TEST(SoundThread, DecodingErrorsStopTheThread) {
  const struct {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::uint8_t kind;
    int code;
  } cases[] = {
      {"not Ogg", {'O', 'g', 'g', 'S', 0, 0, 0}, kSoundOgg, -1030},
      {"not RIFF", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, kSoundWav, -10040},
  };
  for (const auto &k : cases) {
    Rig r;
    r.Sound("x", Share(k.bytes), k.kind);
    EXPECT_EQ(r.Run(20), k.code) << k.what;
  }
  Rig r; // no file at all
  Node *n = r.Sound("x", nullptr);
  r.Request(n, kReqLoad, 0);
  EXPECT_EQ(r.Run(20), -1020);
}

TEST(SoundThread, OggRefillsWithAnOpenDecoderGiveTheContinuousDecode) {
  const std::vector<std::uint8_t> ogg =
      tone::EncodeOgg(tone::Melody(2, 44100, {{440, 700}, {550, 700}, {660, 1100}}, 0.5), 0.4f);
  // The whole file decoded in one go.
  OggStream whole;
  ASSERT_EQ(whole.Open(ogg.data(), ogg.size()), 0);
  std::vector<std::uint8_t> continuous;
  std::uint8_t buf[4096];
  for (long n; (n = whole.Read(buf, sizeof buf)) > 0;)
    continuous.insert(continuous.end(), buf, buf + n);
  Rig r;
  Node *n = r.Sound("bgm", Share(ogg), kSoundOgg);
  r.Request(n, kReqLoops, 1);
  r.Request(n, kReqPlay, 0);
  ASSERT_EQ(r.Run(4000), 0);
  const std::vector<std::uint8_t> &w = r.device->last->written;
  ASSERT_GE(w.size(), continuous.size());
  EXPECT_TRUE(std::equal(continuous.begin(), continuous.end(), w.begin()));
  EXPECT_EQ(ChannelOf(n)->duration, 2500);
}

TEST(SoundThread, CompressedWavFormatsAreConvertedToPcm) {
  const struct {
    const char *what;
    int format, rate, channels;
  } cases[] = {
      {"IMA ADPCM", SF_FORMAT_IMA_ADPCM, 22050, 1}, {"MS ADPCM", SF_FORMAT_MS_ADPCM, 22050, 2},
      {"mu-law", SF_FORMAT_ULAW, 8000, 1},          {"A-law", SF_FORMAT_ALAW, 8000, 2},
      {"GSM 6.10", SF_FORMAT_GSM610, 8000, 1},      {"float", SF_FORMAT_FLOAT, 44100, 2},
      {"24-bit PCM", SF_FORMAT_PCM_24, 48000, 2},
  };
  test::TempDir dir;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string path = dir / "x.wav";
    SF_INFO info{};
    info.samplerate = k.rate;
    info.channels = k.channels;
    info.format = SF_FORMAT_WAV | k.format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    const tone::Pcm pcm = tone::Sine(k.channels, k.rate, 300, 1000, 0.5);
    sf_writef_short(f, pcm.samples.data(), static_cast<sf_count_t>(pcm.Frames()));
    sf_close(f);
    const std::string bytes = test::ReadText(path);
    Rig r;
    Node *n = r.Sound("x", Share(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    ASSERT_EQ(r.Run(20), 0);
    SoundChannel *c = ChannelOf(n);
    EXPECT_EQ(c->format_state, 2);
    EXPECT_EQ(c->format.bits, 16);
    EXPECT_EQ(c->format.channels, k.channels);
    EXPECT_EQ(c->format.rate, k.rate);
    EXPECT_NEAR(c->duration, 1000, 50); // whole codec frames
  }
}

TEST(RiffWalker, ChecksEveryChunkAgainstTheFile) {
  const Bytes good = ToneWav(10, 16, 1, 8000);
  auto with = [&](auto change) {
    std::vector<std::uint8_t> v(good->begin(), good->end());
    change(v);
    return v;
  };
  // An odd chunk (with its pad byte) before "fmt ".
  std::vector<std::uint8_t> odd(good->begin(), good->begin() + 12);
  const std::uint8_t extra[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  odd.insert(odd.end(), extra, extra + sizeof extra);
  odd.insert(odd.end(), good->begin() + 12, good->end());
  odd[4] += sizeof extra;
  const struct {
    const char *what;
    std::vector<std::uint8_t> bytes;
    int rc;
    std::uint32_t data_size;
  } cases[] = {
      {"plain", *good, 0, 160},
      {"odd chunk with pad byte", odd, 0, 160},
      {"short", {'R', 'I', 'F', 'F'}, -10040, 0},
      {"not WAVE", with([](auto &v) { v[8] = 'X'; }), -10050, 0},
      {"fmt too short", with([](auto &v) { v[16] = 12; }), -10060, 0},
      {"data past the end", with([](auto &v) { v[40] = 0xFF; }), -10080, 0},
      {"RIFF size past the end", with([](auto &v) { v[7] = 0x7F; }), 0, 160},
      {"fmt size past the end", with([](auto &v) { v[19] = 0x7F; }), -10060, 0},
      {"no data", std::vector<std::uint8_t>(good->begin(), good->begin() + 36), -10080, 0},
  };
  for (const auto &k : cases) {
    WavInfo w;
    std::vector<std::uint8_t> b = k.bytes;
    if (k.what == std::string("no data")) b[4] = 28;
    EXPECT_EQ(ParseWav(b.data(), b.size(), &w), k.rc) << k.what;
    if (k.rc == 0) {
      EXPECT_EQ(w.data_size, k.data_size) << k.what;
      EXPECT_TRUE(w.PlainPcm()) << k.what;
    }
  }
}

} // namespace
} // namespace zn
