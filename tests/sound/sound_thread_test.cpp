// The sound thread's requests on a fake clock, against a fake audio device whose buffers play
// at the clock's pace and record what the thread asked of them.
#include "sound/ogg_stream.h"
#include "sound/sound_thread.h"
#include "sound/wav_file.h"
#include "support/test_engine.h"
#include "tone_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace zn {
namespace {

// A buffer that plays at its format's rate on the test's clock.
class FakeBuffer final : public AudioBuffer {
public:
  // The ring starts filled with each width's silence value, 0x80 for unsigned 8-bit samples and 0
  // otherwise, so bytes the thread never wrote read back as silence. `clock` is the rig's `now`
  // and is not owned; it must outlive the buffer.
  FakeBuffer(const std::uint32_t *clock, const AudioFormat &f, std::uint32_t bytes)
      : clock_(clock), format(f), ring(bytes, f.bits == 8 ? 0x80 : 0) {}
  std::uint32_t Size() const override { return static_cast<std::uint32_t>(ring.size()); }
  // The play cursor is worked out from the clock: milliseconds since Play, times bytes per second,
  // over 1000. It is rounded down to whole blocks and then wrapped by the ring size. For 16-bit
  // stereo at 44100 Hz (176400 bytes per second), 250 ms gives 44100 bytes, already a multiple of
  // the 4-byte block. A stopped buffer reports 0, and the write cursor is always reported equal to
  // the play cursor.
  bool GetCurrentPosition(std::uint32_t *play, std::uint32_t *write) override {
    std::uint32_t at = 0;
    if (playing) {
      // The unsigned subtraction stays correct across a wrap of the 32-bit clock. The product is
      // taken in 64 bits so that long runs at high byte rates cannot overflow.
      const std::uint64_t bytes = static_cast<std::uint64_t>(*clock_ - started) *
                                  static_cast<std::uint64_t>(format.BytesPerSecond()) / 1000;
      // Rounding to the block comes before the modulo, so the cursor sits on a frame boundary
      // whenever the ring size is a multiple of the block size.
      at = static_cast<std::uint32_t>(bytes / format.BlockAlign() * format.BlockAlign() %
                                      ring.size());
    }
    *play = *write = at;
    return true;
  }
  // The locked span may wrap past the ring's end. The first part runs from `offset` to the end,
  // and the rest comes from the ring's start. Both parts point into one staging vector, so Unlock
  // can copy them back in a single split. For example, a ring of 8000 bytes locked at offset 6000
  // for 4000 bytes gives n1 = 2000 and n2 = 2000.
  bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t **p1, std::uint32_t *n1,
            std::uint8_t **p2, std::uint32_t *n2) override {
    // Setting `fail_lock` makes every lock fail. An offset at or past the ring's end is refused
    // too.
    if (fail_lock || offset >= ring.size()) return false;
    // Only one lock can be outstanding, because `staging` and `locked_at` are reused by the next
    // Lock.
    locked_at = offset;
    staging.assign(bytes, 0);
    *n1 = std::min<std::uint32_t>(bytes, Size() - offset);
    *n2 = bytes - *n1;
    // The span is filled with what the ring holds now, so a caller that writes only part of it
    // leaves the rest unchanged on Unlock.
    std::memcpy(staging.data(), ring.data() + offset, *n1);
    std::memcpy(staging.data() + *n1, ring.data(), *n2);
    *p1 = staging.data();
    *p2 = *n2 ? staging.data() + *n1 : nullptr;
    return true;
  }
  // The staging bytes are split back at the same point Lock used: the tail of the ring first, then
  // the ring's start.
  bool Unlock() override {
    const std::uint32_t n1 = std::min<std::uint32_t>(staging.size(), Size() - locked_at);
    std::memcpy(ring.data() + locked_at, staging.data(), n1);
    std::memcpy(ring.data(), staging.data() + n1, staging.size() - n1);
    // Only locks of more than 64 bytes are appended to `written`, in unlock order. Small writes
    // therefore stay out of the record that the tests compare against sample data.
    if (staging.size() > 64) written.insert(written.end(), staging.begin(), staging.end());
    return true;
  }
  // The volume in force at Play is recorded so a test can see the level a sound started at. Timing
  // restarts only when the buffer was stopped, so a repeated Play while playing does not move the
  // cursor back to 0. The looping flag is ignored.
  bool Play(bool) override {
    volume_at_play = volume;
    if (!playing) started = *clock_;
    playing = true;
    return true;
  }
  // `started` is left as it was; the next Play after a stop resets it.
  bool Stop() override {
    playing = false;
    return true;
  }
  // The setters only record the last value passed, in millibels or hertz, for the tests to read.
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
  // `ring` is what plays. `staging` holds the span of the current lock.
  std::vector<std::uint8_t> ring, staging;
  std::vector<std::uint8_t> written; // every half written, in order
  // `started` is the clock reading at the Play that began the current run.
  std::uint32_t locked_at = 0, started = 0, frequency = 0;
  // These begin at 1 rather than 0, so a test expecting 0 (full volume) passes only once the
  // thread has set the value.
  std::int32_t volume = 1, pan = 1, volume_at_play = 1;
  bool playing = false, fail_lock = false;
};

// Hands out FakeBuffers that run on the rig's clock. It keeps a non-owning pointer to the newest
// one, which the SoundSystem owns and may free.
class FakeDevice final : public AudioDevice {
public:
  explicit FakeDevice(const std::uint32_t *clock) : clock_(clock) {}
  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioFormat &f, std::uint32_t bytes) override {
    auto b = std::make_unique<FakeBuffer>(clock_, f, bytes);
    last = b.get();
    return b;
  }
  // Always reports zero mixed frames.
  std::uint64_t FramesMixed() const override { return 0; }
  const std::uint32_t *clock_;
  FakeBuffer *last = nullptr;
};

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Wraps the bytes in a shared, const vector, so the request queue and the test can hold the same
// file.
Bytes Share(std::vector<std::uint8_t> v) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(v));
}

// Builds a PCM WAV of a 441 Hz sine at half amplitude; `bits == 8` converts the samples to 8-bit
// first. With the defaults (16-bit, stereo, 44100 Hz) the data runs at 176400 bytes per second, so
// ToneWav(1000) holds 176400 data bytes.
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
  // The clock starts at 5000 ms, and the first pass falls due 20 ms later at `due`.
  std::uint32_t now = 5000;
  std::atomic<std::uint8_t> quit{0};
  FakeDevice *device = nullptr;
  SoundSystem s;
  // `next_sleep` holds the delay the last pass returned. A negative value is an error code.
  int next_sleep = 20;
  std::uint32_t due = 5020; // the next pass

  // Every host hook is wired to the rig. The clock reads `now`, and a sleep inside a pass calls
  // Run, so the passes due during that sleep run on the same thread. The device moves into the
  // SoundSystem, and the rig keeps only a raw pointer to it.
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

  // A trailing '/' makes a group node, created without the slash under "S0/". Each node gets a
  // fresh SoundChannel of the given kind. A load is queued only when bytes are given; a caller
  // that wants a load with no file queues it itself.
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
  // Returns what EnqueueSoundRequest returns: a slot that WaitSoundRequest takes, or -1 when the
  // queue refuses the request.
  int Request(Node *n, std::uint8_t code, std::int32_t param, Bytes bytes = nullptr) {
    return EnqueueSoundRequest(s, n, code, param, "sound", std::move(bytes));
  }
  // Runs the passes due in the next `ms` milliseconds; the first error ends the run.
  int Run(int ms) {
    // Every pass whose due time is at or before `now + ms` runs, with `now` set to that due time
    // first. Example: with `now` at 5000, `due` at 5020 and every pass returning 20, Run(100) runs
    // passes at 5020, 5040, 5060, 5080 and 5100, then leaves `due` at 5120.
    const std::uint32_t until = now + static_cast<std::uint32_t>(ms);
    // The difference is compared as signed, so the test stays correct when the 32-bit clock wraps.
    while (static_cast<std::int32_t>(until - due) >= 0) {
      now = due;
      next_sleep = RunSoundPass(s);
      // On an error, Run returns at once, leaving `now` at the failing pass and `due` unchanged.
      if (next_sleep < 0) return next_sleep;
      due = now + static_cast<std::uint32_t>(next_sleep);
    }
    // `now` ends at `until` even between passes, so `due` may lie up to one sleep ahead of it.
    now = until;
    return 0;
  }
  // Returns null while the channel has no buffer, for example when it is suspended or has ended.
  // The cast holds because every buffer comes from FakeDevice.
  FakeBuffer *BufferOf(Node *n) { return static_cast<FakeBuffer *>(ChannelOf(n)->buffer.get()); }
  // Runs `ms` milliseconds and returns every byte written to the channel's buffer (which goes
  // away with the buffer when the sound ends), or an empty vector after an error.
  std::vector<std::uint8_t> RunAndRecord(Node *n, int ms) {
    // The run proceeds in 10 ms steps, and `written` is copied before each step. The last copy
    // taken while the buffer still existed therefore survives the buffer being freed at the
    // sound's end. For example, 1500 ms takes 150 steps.
    std::vector<std::uint8_t> seen;
    for (int t = 0; t < ms; t += 10) {
      if (FakeBuffer *b = BufferOf(n)) seen = b->written;
      if (Run(10) < 0) return {};
    }
    return seen;
  }
};

// Returns the data chunk's bytes as ParseWav finds them, and expects the parse to succeed.
std::vector<std::uint8_t> PcmOf(const Bytes &wav) {
  WavInfo w;
  EXPECT_EQ(ParseWav(wav->data(), wav->size(), &w), 0);
  return std::vector<std::uint8_t>(w.data, w.data + w.data_size);
}

// The volume rows follow one rule: each halving of the level below 256 costs 1204 millibels. So
// 128 gives -1204, 64 gives -2408, and 1, eight halvings down, gives -9632. A level of 0 or less
// is held at -10000, and levels above 256 stay at 0. Pan mirrors this about 256, so 384 gives
// +1204 and 512 gives +10000, while -1 and 600 give centre.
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
  // The expected frequencies fit rate × (256 + pitch) / 512, rounded up. For example, 11025 × 257
  // / 512 = 5534.04 gives 5535, and 22050 × 384 / 512 = 16537.5 gives 16538. Pitches outside 0 to
  // 512, such as -3 and 513, leave the rate unchanged.
  const struct {
    std::int64_t rate, pitch;
    std::uint32_t hz;
  } pitches[] = {{44100, 256, 44100}, {44100, 0, 22050},  {44100, 512, 66150}, {44100, 384, 55125},
                 {22050, 128, 16538}, {44100, -3, 44100}, {44100, 513, 44100}, {11025, 1, 5535}};
  for (const auto &p : pitches)
    EXPECT_EQ(PitchToFrequency(p.rate, p.pitch), p.hz) << p.rate << " " << p.pitch;
}

// The root channel loads with no file, which gives half a second of 8-bit silence. Its ring holds
// 8000 midpoint bytes. Over three seconds, more than five 4000-byte halves must be written, which
// shows the loop keeps refilling instead of ending or stalling.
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
  // This is the byte rate of the tone's 16-bit stereo at 44100 Hz: 44100 × 4 bytes.
  const std::size_t bps = 176400;
  struct Case {
    const char *what;
    std::int32_t start, loops, end;
    std::size_t silence_bytes; // leading silence
    std::size_t from;          // first byte of the sound
    // A negative `start` is a delay in milliseconds before the sound: -250 ms gives bps / 4 =
    // 44100 bytes of leading silence, and the sound then plays 1000 ms, 1250 in all. A positive
    // `start` is an offset: 400 ms skips bps × 2 / 5 = 70560 bytes and leaves 600 ms to play. A
    // start at or beyond the end counts as 0, so with end 600 the sound plays 600 ms.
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
    // Each rig creates its own device, so the newest buffer is the one this case's play made.
    FakeBuffer *b = r.device->last;
    ASSERT_TRUE(b);
    const std::vector<std::uint8_t> &w = b->written;
    // `written` must reach past the silence by at least the 1000 bytes that are compared with the
    // source.
    ASSERT_GT(w.size(), k.silence_bytes + 1000);
    EXPECT_EQ(std::count(w.begin(), w.begin() + static_cast<long>(k.silence_bytes), 0),
              static_cast<long>(k.silence_bytes));
    EXPECT_TRUE(std::equal(w.begin() + static_cast<long>(k.silence_bytes),
                           w.begin() + static_cast<long>(k.silence_bytes) + 1000,
                           pcm.begin() + static_cast<long>(k.from)));
    // An endless sound on the one-second tone is still playing five seconds later, having looped
    // at least four times.
    if (k.plays_ms == 0) {
      ASSERT_EQ(r.Run(5000), 0);
      EXPECT_EQ(ChannelOf(n)->state, kSoundPlaying);
      EXPECT_GE(ChannelOf(n)->loops_done, 4);
      continue;
    }
    // The loop tracking looks every 20 ms: the channel ends within one pass of its end.
    const std::uint32_t started = b->started;
    // Steps of 1 ms find the first pass at which the channel goes idle; passes still run only when
    // due. The 10 s cap ends the loop if the channel never stops.
    while (ChannelOf(n)->state != kSoundIdle && r.now - started < 10000)
      ASSERT_EQ(r.Run(1), 0);
    EXPECT_GE(static_cast<int>(r.now - started), k.plays_ms);
    EXPECT_LE(static_cast<int>(r.now - started), k.plays_ms + 20);
  }
}

// Both cases play endlessly (loops 0) with nothing to play: an end of 0 ms, or a data chunk
// without samples. Each must reach idle within 200 ms.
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
  // At 8000 Hz mono 8-bit the data runs at 8000 bytes per second, so 300 ms is 2400 bytes. The two
  // 4000-byte halves written in the first 50 ms cover bytes 0 to 7999.
  Node *n = r.Sound("se", ToneWav(300, 8, 1, 8000));
  r.Request(n, kReqLoops, 1);
  r.Request(n, kReqPlay, 0);
  ASSERT_EQ(r.Run(50), 0);
  const std::vector<std::uint8_t> &w = r.BufferOf(n)->written;
  ASSERT_GE(w.size(), 8000u);
  // 300 ms of sound (2400 bytes), then silence at 0x80 to the end of the second half.
  EXPECT_EQ(std::count(w.begin() + 2400, w.begin() + 8000, 0x80), 8000 - 2400);
}

// A play request's parameter is a fade-in time. Here the volume climbs from 0 to 256 over 1000 ms,
// and a group's volume change reaches its child within one pass.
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
    // The step is 256 × 1024 / 1000 = 262 per millisecond, in 1/1024 units. After 400 ms that
    // gives 400 × 262 / 1024 = 102. The tolerance of 6 covers the up to 20 ms (about 5 levels)
    // since the last pass.
    const std::int64_t expect = static_cast<std::int64_t>(r.now - t0) * (256 * 1024 / 1000) / 1024;
    EXPECT_NEAR(c->volume, expect, 6); // the last pass was up to 20 ms ago
    EXPECT_EQ(r.BufferOf(n)->volume, VolumeToMillibels(c->volume));
  }
  // By now 1220 ms have passed since the play, so the fade is over and the buffer is at 0
  // millibels.
  ASSERT_EQ(r.Run(400), 0);
  EXPECT_EQ(c->state, kSoundPlaying);
  EXPECT_EQ(r.BufferOf(n)->volume, 0);
  // A group volume of 128 is one halving, so the child's buffer moves to -1204 millibels.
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
  // The run lasts exactly up to the next pass, so both pause requests run in that one pass.
  ASSERT_EQ(r.Run(static_cast<int>(r.due - r.now)), 0);
  // Both requests ran in one pass, at one moment of the clock.
  EXPECT_EQ(r.s.read, r.s.write);
  EXPECT_FALSE(c->suspended);
  EXPECT_EQ(c->paused, 0);
  // `start` holds the position, in milliseconds, at which the pause took hold.
  const std::int64_t ms = c->start;
  EXPECT_NEAR(ms, 700, 30);
  // The byte position is that millisecond times 176400 bytes per second over 1000, so 700 ms gives
  // 123480 bytes.
  EXPECT_EQ(c->played_bytes, ms * 176400 / 1000);
  // The new buffer starts with the sound at that millisecond.
  const std::vector<std::uint8_t> &w = r.BufferOf(n)->written;
  const std::size_t at = static_cast<std::size_t>(ms) * 176400 / 1000;
  ASSERT_GE(w.size(), 4096u);
  EXPECT_TRUE(std::equal(w.begin(), w.begin() + 4096, pcm.begin() + static_cast<long>(at)));
}

// Pausing a group suspends its child. The child's buffer is released, but its playing state is
// kept. Resuming the group brings the buffer back.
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

// The queue accepts kSoundQueueSize - 1 entries and refuses the next with -1, so a full ring never
// has `read` equal to `write`.
TEST(SoundThread, AFullRingRefusesTheEntryThatWouldMakeItLookEmpty) {
  Rig r;
  Node *n = r.Sound("a", nullptr);
  for (int i = 0; i < kSoundQueueSize - 1; ++i)
    ASSERT_GE(r.Request(n, kReqSync, 0), 0) << i;
  EXPECT_EQ(r.Request(n, kReqSync, 0), -1);
  EXPECT_NE(r.s.read, r.s.write);
  // A refused request's waiter returns at once; the others run.
  WaitSoundRequest(r.s, -1);
  // A single pass drains every accepted entry.
  ASSERT_EQ(r.Run(20), 0);
  EXPECT_EQ(r.s.read, r.s.write);
}

// A wait ends when the thread is marked finished, or when quit is set, even though the request
// never ran. The test only requires that both calls return.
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
  // Two separately encoded Ogg streams are joined end to end, making one chained file.
  std::vector<std::uint8_t> chained = tone::EncodeOgg(tone::Sine(1, 22050, 440, 300, 0.5), 0.3f, 1);
  const std::vector<std::uint8_t> second =
      tone::EncodeOgg(tone::Sine(1, 22050, 660, 300, 0.5), 0.3f, 2);
  chained.insert(chained.end(), second.begin(), second.end());
  r.Sound("bgm", Share(chained), kSoundOgg);
  // The first pass loads the file and fails, and Run hands back that pass's error code.
  EXPECT_EQ(r.Run(20), -1045);
  EXPECT_EQ(SoundErrorText(-1045), "複数曲連結OGGには対応していません。");
  // The text for -3040 begins with a prefix carrying the number 3040, followed by two newlines.
  EXPECT_EQ(SoundErrorText(-3040).rfind("エラー番号：3040\n\n", 0), 0u);
}

// A file that fails to decode makes the pass return an error, which ends the run: -1030 for data
// that is not a valid Ogg stream, -10040 for a RIFX header, and -1020 for a load request that
// carries no bytes.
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

// The whole file is decoded in one go, reading 4096 bytes at a time. The thread's refills must
// reproduce that decode byte for byte from the start. This holds only if every refill continues
// the same open decoder.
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
  // The three notes last 700 + 700 + 1100 = 2500 ms.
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
  // libsndfile writes each compressed WAV to a temporary file, whose bytes are then loaded like
  // any other file.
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
    // A state of 2 marks a sound that was converted to PCM; 0 marks a sound played in place.
    EXPECT_EQ(c->format_state, 2);
    EXPECT_EQ(c->format.bits, 16);
    EXPECT_EQ(c->format.channels, k.channels);
    EXPECT_EQ(c->format.rate, k.rate);
    // Codecs store whole frames, so the converted length may differ from one second by up to 50
    // ms.
    EXPECT_NEAR(c->duration, 1000, 50); // whole codec frames
  }
}

TEST(RiffWalker, ChecksEveryChunkAgainstTheFile) {
  // 10 ms of 16-bit mono at 8000 Hz is 160 data bytes.
  const Bytes good = ToneWav(10, 16, 1, 8000);
  auto with = [&](auto change) {
    std::vector<std::uint8_t> v(good->begin(), good->end());
    change(v);
    return v;
  };
  // An odd chunk (with its pad byte) before "fmt ".
  std::vector<std::uint8_t> odd(good->begin(), good->begin() + 12);
  // A LIST chunk of size 3, padded to an even length, goes after the 12-byte RIFF/WAVE header, and
  // the RIFF size grows by its 12 bytes.
  const std::uint8_t extra[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  odd.insert(odd.end(), extra, extra + sizeof extra);
  odd.insert(odd.end(), good->begin() + 12, good->end());
  // Only the low byte of the RIFF size is changed; it has room to take the 12 without a carry.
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
      {"data past the end: what the file holds", with([](auto &v) { v[40] = 0xFF; }), 0, 160},
      {"RIFF size past the end", with([](auto &v) { v[7] = 0x7F; }), 0, 160},
      {"fmt size past the end", with([](auto &v) { v[19] = 0x7F; }), -10060, 0},
      {"no data", std::vector<std::uint8_t>(good->begin(), good->begin() + 36), -10080, 0},
  };
  for (const auto &k : cases) {
    WavInfo w;
    std::vector<std::uint8_t> b = k.bytes;
    // The first 36 bytes end before the data chunk. Setting the RIFF size to 36 - 8 = 28 makes the
    // missing chunk the only fault.
    if (k.what == std::string("no data")) b[4] = 28;
    EXPECT_EQ(ParseWav(b.data(), b.size(), &w), k.rc) << k.what;
    if (k.rc == 0) {
      EXPECT_EQ(w.data_size, k.data_size) << k.what;
      EXPECT_TRUE(w.PlainPcm()) << k.what;
    }
  }
}

// -- WAV files as the tools write them -------------------------------------------------------

void Put16(std::vector<std::uint8_t> *v, std::uint32_t x) {
  // Writes little-endian: low byte first, and in Put32, low half first.
  v->push_back(static_cast<std::uint8_t>(x));
  v->push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t> *v, std::uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// A WAV file image: the format chunk (plain, or WAVE_FORMAT_EXTENSIBLE around `tag`), then the
// data chunk. `riff_size` and `data_size` replace the true sizes when given.
struct WavLayout {
  int tag = 1;
  int channels = 2;
  int rate = 8000;
  int bits = 16;
  bool extensible = false;
  std::uint32_t mask = 0;
  std::int64_t riff_size = -1, data_size = -1;
};

std::vector<std::uint8_t> BuildWav(const WavLayout &w, const std::vector<std::uint8_t> &data) {
  std::vector<std::uint8_t> fmt;
  // The block size is channels × bits / 8, for example 2 × 16 / 8 = 4 bytes.
  const int block = w.channels * w.bits / 8;
  // An extensible file carries tag 0xFFFE and moves the real tag into the sub-format field.
  Put16(&fmt, w.extensible ? 0xFFFE : static_cast<std::uint32_t>(w.tag));
  Put16(&fmt, static_cast<std::uint32_t>(w.channels));
  Put32(&fmt, static_cast<std::uint32_t>(w.rate));
  Put32(&fmt, static_cast<std::uint32_t>(w.rate * block));
  Put16(&fmt, static_cast<std::uint32_t>(block));
  Put16(&fmt, static_cast<std::uint32_t>(w.bits));
  if (w.extensible) {
    // The extension is 22 bytes: valid bits (2), channel mask (4) and the 16-byte sub-format (4
    // bytes of tag plus 12 fixed bytes).
    Put16(&fmt, 22);
    Put16(&fmt, static_cast<std::uint32_t>(w.bits)); // valid bits
    Put32(&fmt, w.mask);
    Put32(&fmt, static_cast<std::uint32_t>(w.tag)); // the sub-format GUID
    const std::uint8_t base[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), base, base + 12);
  } else if (w.tag != 1) {
    // A non-PCM plain format still gets a zero-length extension field.
    Put16(&fmt, 0);
  }
  std::vector<std::uint8_t> v = {'R', 'I', 'F', 'F'};
  // The body is "WAVE" (4), the fmt header (8) and body, the data header (8), the data and its pad
  // byte. For plain PCM with 32000 data bytes: 4 + 8 + 16 + 8 + 32000 = 32036, making a 44-byte
  // header before the data.
  const std::size_t body = 4 + 8 + fmt.size() + 8 + data.size() + (data.size() & 1);
  Put32(&v, static_cast<std::uint32_t>(w.riff_size >= 0 ? w.riff_size
                                                        : static_cast<std::int64_t>(body)));
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(&v, static_cast<std::uint32_t>(fmt.size()));
  v.insert(v.end(), fmt.begin(), fmt.end());
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  Put32(&v, static_cast<std::uint32_t>(w.data_size >= 0 ? w.data_size
                                                        : static_cast<std::int64_t>(data.size())));
  v.insert(v.end(), data.begin(), data.end());
  // Odd data is padded to an even length, as RIFF chunks require.
  if (data.size() & 1) v.push_back(0);
  return v;
}

// Interleaved 16-bit values as the samples of another encoding (at the same level).
std::vector<std::uint8_t> Encode(const std::vector<std::int16_t> &values, const char *how) {
  std::vector<std::uint8_t> out;
  const std::string k = how;
  for (std::int16_t x : values) {
    if (k == "s16") {
      Put16(&out, static_cast<std::uint16_t>(x));
    } else if (k == "u8") {
      out.push_back(static_cast<std::uint8_t>((x >> 8) + 128));
    } else if (k == "s24") {
      const std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::int32_t>(x) * 256);
      out.insert(out.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                             static_cast<std::uint8_t>(u >> 16)});
    } else if (k == "s32") {
      Put32(&out, static_cast<std::uint32_t>(static_cast<std::int32_t>(x) * 65536));
    } else if (k == "f32") {
      const float f = static_cast<float>(x) / 32768.0f;
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      Put32(&out, u);
    } else { // f64
      const double d = static_cast<double>(x) / 32768.0;
      std::uint64_t u;
      std::memcpy(&u, &d, 8);
      // The double's bits go out little-endian, low word first.
      Put32(&out, static_cast<std::uint32_t>(u));
      Put32(&out, static_cast<std::uint32_t>(u >> 32));
    }
  }
  return out;
}

// Channel c has amplitude / (c + 1) and a phase offset of c radians, so the channels differ.
// Frames are interleaved.
std::vector<std::int16_t> SineValues(int channels, int frames, double amplitude) {
  std::vector<std::int16_t> v;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v.push_back(static_cast<std::int16_t>(
          std::lround(amplitude / (c + 1) * 32767 * std::sin(0.05 * i + c))));
  return v;
}

// Reads the bytes in the host's byte order; an odd last byte is dropped.
std::vector<std::int16_t> Shorts(const std::uint8_t *p, std::size_t bytes) {
  std::vector<std::int16_t> v(bytes / 2);
  std::memcpy(v.data(), p, v.size() * 2);
  return v;
}

TEST(SoundThread, WavSampleFormatsPlayAtTheirLevel) {
  const struct {
    const char *what;
    int tag, bits;
    bool extensible;
    const char *encoding;
    int format_state; // 0: played in place
  } cases[] = {
      {"float 32", 3, 32, false, "f32", 2},
      {"float 64", 3, 64, false, "f64", 2},
      {"extensible float 32", 3, 32, true, "f32", 2},
      {"extensible float 64", 3, 64, true, "f64", 2},
      {"extensible 16-bit PCM", 1, 16, true, "s16", 0},
      {"extensible 8-bit PCM", 1, 8, true, "u8", 0},
      {"extensible 24-bit PCM", 1, 24, true, "s24", 2},
      {"extensible 32-bit PCM", 1, 32, true, "s32", 2},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::int16_t> values = SineValues(2, 4000, 0.7);
    // Values are cut to multiples of 256, so their u8 encoding converts back to 8-bit bytes
    // exactly.
    if (k.bits == 8)
      for (std::int16_t &x : values)
        x = static_cast<std::int16_t>(x / 256 * 256);
    WavLayout layout;
    layout.tag = k.tag;
    layout.bits = k.bits;
    layout.extensible = k.extensible;
    layout.mask = 3;
    Rig r;
    // 4000 stereo frames at 8000 Hz last 500 ms.
    Node *n = r.Sound("se", Share(BuildWav(layout, Encode(values, k.encoding))));
    r.Request(n, kReqPlay, 0);
    ASSERT_EQ(r.Run(20), 0);
    SoundChannel *c = ChannelOf(n);
    EXPECT_EQ(c->format_state, k.format_state);
    EXPECT_EQ(c->duration, 500);
    const AudioFormat f = r.BufferOf(n)->format;
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.rate, 8000);
    const std::vector<std::uint8_t> &w = r.BufferOf(n)->written;
    // 8-bit PCM plays in place as 8 bits, so it is compared as bytes with its own u8 encoding.
    if (k.bits == 8) {
      EXPECT_EQ(f.bits, 8);
      const std::vector<std::uint8_t> u8 = Encode(values, "u8");
      ASSERT_GE(w.size(), u8.size());
      EXPECT_TRUE(std::equal(u8.begin(), u8.end(), w.begin()));
      continue;
    }
    ASSERT_EQ(f.bits, 16);
    ASSERT_GE(w.size(), 16000u); // the first half second holds the whole sound
    EXPECT_EQ(Shorts(w.data(), 16000), values);
  }
}

TEST(SoundThread, FloatWavBeyondFullScaleIsClipped) {
  // The expected shorts follow scaling by 32768 and clamping. 1.5 and 1.0 give 32767, -2.0 and
  // -1.0 give -32768, 0.25 gives 8192, and NaN gives 0.
  const float samples[] = {1.5f, -2.0f, 0.25f, std::nanf(""), 1.0f, -1.0f};
  std::vector<std::uint8_t> data;
  for (float x : samples) {
    std::uint32_t u;
    std::memcpy(&u, &x, 4);
    Put32(&data, u);
  }
  WavLayout layout;
  layout.tag = 3;
  layout.bits = 32;
  layout.channels = 1;
  std::vector<std::uint8_t> pcm;
  AudioFormat f;
  const std::vector<std::uint8_t> wav = BuildWav(layout, data);
  ASSERT_EQ(ConvertWavToPcm(wav.data(), wav.size(), &pcm, &f), 0);
  const std::vector<std::int16_t> want = {32767, -32768, 8192, 0, 32767, -32768};
  EXPECT_EQ(Shorts(pcm.data(), pcm.size()), want);
}

// The ITU weights, written out here once more: front whole, centre and surrounds -3 dB.
constexpr double kK = 0.7071067811865476;

// The expected sums are the front channels at full weight plus the centre and rear channels at kK,
// with the LFE left out. For 5.1, left is 1000 + 2828.4 + 212.1 = 4040.5. In the clip case, 30000
// + 0.7071 × 20000 = 44142 is held at 32767.
TEST(SoundThread, WavOfMoreThanTwoChannelsIsMixedDownToStereo) {
  // Every channel holds its own constant, so each output sample shows which went where.
  const struct {
    const char *what;
    int channels;
    bool extensible;
    std::uint32_t mask;
    std::vector<std::int16_t> frame;
    double left, right;
  } cases[] = {
      {"4 channels, quad by default",
       4,
       false,
       0,
       {1000, 2000, 300, 600},
       1000 + kK * 300,
       2000 + kK * 600},
      {"5.1 by its mask (LFE dropped)",
       6,
       true,
       0x3F,
       {1000, 2000, 4000, 8000, 300, 600},
       1000 + kK * 4000 + kK * 300,
       2000 + kK * 4000 + kK * 600},
      {"5.1 with side speakers",
       6,
       true,
       0x60F,
       {1000, 2000, 4000, 8000, 300, 600},
       1000 + kK * 4000 + kK * 300,
       2000 + kK * 4000 + kK * 600},
      {"3 channels, L R C", 3, false, 0, {-1000, 2000, 4000}, -1000 + kK * 4000, 2000 + kK * 4000},
      {"sums beyond full scale clip", 4, false, 0, {30000, -30000, 20000, -20000}, 32767, -32768},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<std::int16_t> values;
    // 800 frames at 8000 Hz make the 100 ms expected below, and 1600 stereo shorts.
    for (int i = 0; i < 800; ++i)
      values.insert(values.end(), k.frame.begin(), k.frame.end());
    WavLayout layout;
    layout.channels = k.channels;
    layout.extensible = k.extensible;
    layout.mask = k.mask;
    Rig r;
    Node *n = r.Sound("bgm", Share(BuildWav(layout, Encode(values, "s16"))));
    r.Request(n, kReqPlay, 0);
    ASSERT_EQ(r.Run(20), 0);
    SoundChannel *c = ChannelOf(n);
    EXPECT_EQ(c->format.channels, 2);
    EXPECT_EQ(c->duration, 100);
    const std::vector<std::int16_t> out = Shorts(c->pcm, c->pcm_size);
    ASSERT_EQ(out.size(), 1600u);
    // The expected sums are rounded and then held to the 16-bit range; each output may differ by 1
    // from rounding.
    const auto clip = [](double x) { return std::clamp(std::lround(x), -32768L, 32767L); };
    for (std::size_t i = 0; i < out.size(); i += 2) {
      ASSERT_NEAR(out[i], clip(k.left), 1) << i;
      ASSERT_NEAR(out[i + 1], clip(k.right), 1) << i;
    }
  }
}

TEST(SoundThread, OggOfMoreThanTwoChannelsIsMixedDownToStereo) {
  const struct {
    const char *what;
    int channels;
    // Each source channel's weight in the left and right output (the Vorbis channel order).
    std::vector<std::pair<double, double>> weights;
  } cases[] = {
      {"4 channels: FL FR RL RR", 4, {{1, 0}, {0, 1}, {kK, 0}, {0, kK}}},
      {"6 channels: FL C FR RL RR LFE", 6, {{1, 0}, {kK, kK}, {0, 1}, {kK, 0}, {0, kK}, {0, 0}}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    // A tone of its own on each channel, quiet enough that no sum clips.
    tone::Pcm pcm;
    pcm.channels = k.channels;
    pcm.rate = 22050;
    std::vector<tone::Pcm> tones;
    for (int c = 0; c < k.channels; ++c)
      tones.push_back(tone::Sine(1, 22050, 220.0 * (c + 1), 1000, 0.15));
    for (std::size_t i = 0; i < tones[0].samples.size(); ++i)
      for (int c = 0; c < k.channels; ++c)
        pcm.samples.push_back(tones[static_cast<std::size_t>(c)].samples[i]);
    const std::vector<std::uint8_t> ogg = tone::EncodeOgg(pcm, 0.4f);
    ASSERT_FALSE(ogg.empty());
    // The reference: the file's own float decode, weighted here.
    OggStream ref;
    ASSERT_EQ(ref.Open(ogg.data(), ogg.size()), 0);
    std::vector<std::int16_t> want;
    for (;;) {
      float **p = nullptr;
      int section = 0;
      // ov_read_float returns frames per channel, with one float array per channel in the file's
      // order. The weighted sum is then scaled by 32768 and rounded to give the expected output.
      const long got = ov_read_float(ref.File(), &p, 1024, &section);
      if (got <= 0) break;
      for (long i = 0; i < got; ++i) {
        double l = 0, r = 0;
        for (int c = 0; c < k.channels; ++c) {
          l += p[c][i] * k.weights[static_cast<std::size_t>(c)].first;
          r += p[c][i] * k.weights[static_cast<std::size_t>(c)].second;
        }
        want.push_back(static_cast<std::int16_t>(std::lround(l * 32768)));
        want.push_back(static_cast<std::int16_t>(std::lround(r * 32768)));
      }
    }
    Rig r;
    Node *n = r.Sound("bgm", Share(ogg), kSoundOgg);
    r.Request(n, kReqLoops, 1);
    r.Request(n, kReqPlay, 0);
    ASSERT_EQ(r.Run(20), 0);
    SoundChannel *c = ChannelOf(n);
    EXPECT_EQ(r.BufferOf(n)->format.channels, 2);
    EXPECT_EQ(c->format.channels, 2);
    EXPECT_EQ(c->duration, 1000);
    // The sound lasts 1000 ms and its buffer goes away when it ends, so recording over 1500 ms
    // keeps the last complete copy of what was written.
    const std::vector<std::uint8_t> w = r.RunAndRecord(n, 1500);
    ASSERT_GE(w.size(), want.size() * 2);
    const std::vector<std::int16_t> got = Shorts(w.data(), want.size() * 2);
    int worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::abs(got[i] - want[i]));
    // A difference of 1 is allowed between the thread's output and this reference.
    EXPECT_LE(worst, 1);
  }
}

TEST(SoundThread, WavSizesThatOverstateOrAreMissingPlayWhatTheFileHolds) {
  // One second of stereo 16-bit at 8000 Hz: 32000 bytes.
  const std::vector<std::uint8_t> pcm = Encode(SineValues(2, 8000, 0.5), "s16");
  const std::size_t header = 44;
  const struct {
    const char *what;
    std::int64_t riff_size, data_size;
    std::size_t cut;     // bytes cut from the end of the file
    std::uint32_t plays; // bytes of sound
  } cases[] = {
      {"data size 0xFFFFFFFF", -1, 0xFFFFFFFF, 0, 32000},
      {"RIFF size smaller than the file", 36, -1, 0, 32000},
      {"RIFF size 4", 4, -1, 0, 32000},
      {"data cut short", -1, -1, 16000, 16000},
      {"data cut short inside a frame", -1, -1, 15997, 16000},
      {"unfinished: both sizes 0", 0, 0, 0, 32000},
      {"unfinished: RIFF ends at the data header", static_cast<std::int64_t>(header) - 8, 0, 0,
       32000},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    WavLayout layout;
    layout.riff_size = k.riff_size;
    layout.data_size = k.data_size;
    std::vector<std::uint8_t> wav = BuildWav(layout, pcm);
    // BuildWav writes a 44-byte header when the sizes are not given.
    ASSERT_EQ(wav.size(), header + pcm.size());
    wav.resize(wav.size() - k.cut);
    Rig r;
    Node *n = r.Sound("se", Share(wav));
    r.Request(n, kReqLoops, 2);
    ChannelOf(n)->loop_total = 2;
    r.Request(n, kReqPlay, 0);
    ASSERT_EQ(r.Run(20), 0);
    SoundChannel *c = ChannelOf(n);
    EXPECT_EQ(c->pcm_size, k.plays);
    EXPECT_EQ(c->duration, static_cast<std::int64_t>(k.plays) * 1000 / 32000);
    // Two passes, the second in step with the first (whole frames only).
    const std::vector<std::uint8_t> w = r.RunAndRecord(n, 3000);
    ASSERT_GE(w.size(), 2u * k.plays);
    EXPECT_TRUE(std::equal(w.begin(), w.begin() + k.plays, pcm.begin()));
    EXPECT_TRUE(std::equal(w.begin() + k.plays, w.begin() + 2 * k.plays, pcm.begin()));
    EXPECT_EQ(c->state, kSoundIdle);
  }
  // Compressed data behind an overstated size goes through the decoder as well.
  WavLayout layout;
  layout.tag = 3;
  layout.bits = 32;
  layout.data_size = 0xFFFFFFFF;
  const std::vector<std::int16_t> values = SineValues(2, 4000, 0.5);
  Rig r;
  Node *n = r.Sound("se", Share(BuildWav(layout, Encode(values, "f32"))));
  ASSERT_EQ(r.Run(20), 0);
  SoundChannel *c = ChannelOf(n);
  EXPECT_EQ(Shorts(c->pcm, c->pcm_size), values);
}

// With no fade, a sound starts at its target volume and state Playing. A real fade starts at the
// level for 0 and reports FadingIn.
TEST(SoundThread, WithoutAFadeASoundStartsAtItsVolume) {
  const struct {
    std::int32_t fade;
    std::int32_t volume_at_play;
    std::uint8_t state;
  } cases[] = {
      {0, VolumeToMillibels(200), kSoundPlaying},
      {500, VolumeToMillibels(0), kSoundFadingIn}, // a real fade begins at silence
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.fade);
    Rig r;
    Node *n = r.Sound("se", ToneWav(300));
    r.Request(n, kReqTargetVolume, 200);
    r.Request(n, kReqPlay, k.fade);
    ASSERT_EQ(r.Run(20), 0);
    SoundChannel *c = ChannelOf(n);
    EXPECT_EQ(r.BufferOf(n)->volume_at_play, k.volume_at_play);
    EXPECT_EQ(c->state, k.state);
    if (k.fade == 0) {
      EXPECT_EQ(c->volume, 200);
      EXPECT_EQ(r.BufferOf(n)->volume, VolumeToMillibels(200));
    }
  }
}

} // namespace
} // namespace zn
