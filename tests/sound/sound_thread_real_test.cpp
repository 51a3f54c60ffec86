// The sound thread as a real thread on the headless device's real clock: it plays, mixes and
// stops alongside the caller, whose waits return once the thread has done their requests.
// (Run under ThreadSanitizer by scripts/test.)
#include "platform/audio.h"
#include "sound/sound_thread.h"
#include "sound/wav_file.h"
#include "support/test_engine.h"
#include "tone_encode.h"

#include <gtest/gtest.h>

namespace zn {
namespace {

TEST(SoundThreadReal, PlaysOnItsOwnThreadAndStopsCleanly) {
  test::TempDir dir;
  PlatformOptions options; // a real clock: no listener, so a thread of its own
  options.audio_out = dir / "mix.wav";
  auto platform = CreatePlatform("headless", options);
  std::string error;
  ASSERT_TRUE(platform->Init(&error));
  std::recursive_mutex lock;
  NodeTree tree;
  InitTree(&tree, "S0", 1, nullptr);
  std::atomic<std::uint8_t> quit{0};
  SoundSystem s;
  Platform *p = platform.get();
  s.host.lock = &lock;
  s.host.tree = &tree;
  s.host.clock = [p] { return p->Now(); };
  s.host.sleep = [p](std::uint32_t ms) { p->SleepMs(ms); };
  s.host.quit = &quit;
  s.device = platform->OpenAudio(&error);
  ASSERT_TRUE(s.device) << error;
  Node *n;
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    n = CreateNode(tree.root.get(), "S0/bgm", false, 1);
    auto c = std::make_unique<SoundChannel>();
    c->kind = kSoundWav;
    n->payload = std::move(c);
  }
  StartSoundThread(s, p);
  EXPECT_FALSE(s.virtual_driven);
  const tone::Pcm pcm = tone::Sine(2, 44100, 441, 2000, 0.5);
  const std::vector<std::uint8_t> bytes = tone::ToBytes(pcm);
  WaitSoundRequest(
      s, EnqueueSoundRequest(s, n, kReqLoad, 0, "bgm.wav",
                             std::make_shared<const std::vector<std::uint8_t>>(MakePcmWav(
                                 AudioFormat{2, 44100, 16}, bytes.data(), bytes.size()))));
  WaitSoundRequest(s, EnqueueSoundRequest(s, n, kReqPlay, 0));
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    EXPECT_GE(ChannelOf(n)->state, kSoundFadingIn);
  }
  p->SleepMs(300);
  // Unloading waits until the channel is idle.
  WaitSoundRequest(s, EnqueueSoundRequest(s, n, kReqUnload, 0), ChannelOf(n));
  {
    std::lock_guard<std::recursive_mutex> g(lock);
    EXPECT_EQ(ChannelOf(n)->state, kSoundIdle);
  }
  StopSoundThread(s, p);
  EXPECT_TRUE(s.finished.load());
  EXPECT_GE(s.device->FramesMixed(), 48u * 250);
  // The mix holds the sound.
  const std::string mix = test::ReadText(dir / "mix.wav");
  WavInfo w;
  ASSERT_EQ(ParseWav(reinterpret_cast<const std::uint8_t *>(mix.data()), mix.size(), &w), 0);
  int peak = 0;
  for (std::uint32_t i = 0; i + 1 < w.data_size; i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(
                              static_cast<std::int16_t>(w.data[i] | w.data[i + 1] << 8))));
  EXPECT_GT(peak, 15000);
}

} // namespace
} // namespace zn
