// The SDL backend in a real X server (Xvfb): the engine opens its window, runs paced frames,
// shows what it composed, and shuts down cleanly. Skipped where Xvfb is not installed.
#include "graphics/image_decode.h"
#include "platform/files.h"
#include "sound/wav_file.h"
#include "support/test_engine.h"
#include "support/virtual_display.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace zn {
namespace {

using test::CaptureOutput;
using test::VirtualDisplay;
using test::WaitExit;

pid_t Spawn(const std::vector<std::string> &args, const std::vector<std::string> &extra_env) {
  return test::SpawnWithEnv(args, extra_env);
}

// The environment of an engine in the X server. In sanitizer builds, leak checking is off for
// it: the X and D-Bus libraries keep process-lifetime allocations that unwind without symbols
// (our own code's leaks are checked by the headless runs).
std::vector<std::string> RealEnv(const VirtualDisplay &x) {
  return {"DISPLAY=" + x.name(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
}

// With one thread, and with the frame thread, whose frame steps reach SDL only through the
// main thread (a sub-window opened, titled and shown from a frame step).
TEST(RealWindow, EngineRunsPacedFramesInAnXWindowAndQuits) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  const std::string kFrameThreadGame =
      "config framethread=1\nSYSTEM_START:\n  WINDOW no=1 title=\"sub\" width=200 height=100\n"
      "  loop\n    WAIT frames=1\n  end\n";
  for (const std::string &source : {std::string(test::kIdleGame), kFrameThreadGame}) {
    SCOPED_TRACE(source);
    test::TempDir game;
    ASSERT_TRUE(test::MakeGame(game.path(), source));
    auto t0 = std::chrono::steady_clock::now();
    pid_t p =
        Spawn({test::BinDir() + "/zanove", "--frames", "60", "--game", game.path()}, RealEnv(x));
    ASSERT_GT(p, 0);
    EXPECT_EQ(WaitExit(p), 0);
    // 60 frames at 60 per second are paced in real time: about one second, not a busy loop.
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    EXPECT_GE(took.count(), 900);
  }
}

bool LoadPng(const std::string &path, DecodedImage *img) {
  std::vector<std::uint8_t> bytes;
  return ReadWholeFile(path, &bytes) && DecodeImage(2, bytes.data(), bytes.size(), img).ok();
}

// What a player sees in a real window is what the headless run dumps for the same frame: the
// demo's title screen, captured from the X server, equals the headless frame pixel for pixel.
TEST(RealWindow, DemoTitleOnScreenEqualsTheHeadlessFrame) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  if (CaptureOutput(
          "command -v xwd >/dev/null && command -v xwininfo >/dev/null && command -v convert "
          ">/dev/null && echo yes")
          .empty())
    GTEST_SKIP() << "x11-apps, x11-utils or imagemagick missing";
  std::string game = std::string(ZN_TEST_BIN_DIR) + "/../games/demo";
  if (!std::filesystem::exists(game + "/znbin/znl.zbn"))
    GTEST_SKIP() << "the demo game is not built";
  test::TempDir tmp;
  // A copy of its own: a game runs once per folder, and other tests run the built demo.
  std::filesystem::copy(game, tmp / "demo", std::filesystem::copy_options::recursive);
  game = tmp / "demo";
  // The title fades in over 16 frames and then waits for the player: frame 120 is still.
  ASSERT_EQ(WaitExit(Spawn({test::BinDir() + "/zanove", "--headless", "--virtual-time", "--frames",
                            "120", "--game", game, "--dump-frame", tmp / "headless.png"},
                           {})),
            0);
  pid_t p = Spawn({test::BinDir() + "/zanove", "--game", game, "--frames", "600"}, RealEnv(x));
  ASSERT_GT(p, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  std::string env = "DISPLAY=" + x.name() + " ";
  std::string info = CaptureOutput(env + "xwininfo -root -tree | grep -i zanove");
  int wx = -1, wy = -1, ww = 0, wh = 0;
  // "... 800x600+112+84  +112+84": the size, then the absolute position.
  std::size_t at = info.find("800x600+");
  if (at != std::string::npos) {
    std::size_t abs = info.find('+', info.find(' ', at));
    if (abs != std::string::npos && std::sscanf(info.c_str() + abs, "+%d+%d", &wx, &wy) == 2) {
      ww = 800;
      wh = 600;
    }
  }
  std::string shot = tmp / "screen.png";
  std::system((env + "xwd -root -silent | convert xwd:- " + shot).c_str());
  kill(p, SIGTERM);
  WaitExit(p);
  ASSERT_GT(ww, 0) << "window not found:\n" << info;
  DecodedImage head, screen;
  ASSERT_TRUE(LoadPng(tmp / "headless.png", &head));
  ASSERT_TRUE(LoadPng(shot, &screen));
  ASSERT_EQ(head.width, 800);
  ASSERT_EQ(head.height, 600);
  int differing = 0;
  for (int y = 0; y < 600; ++y) {
    for (int xx = 0; xx < 800; ++xx) {
      const std::uint8_t *a = &head.pixels[(static_cast<std::size_t>(y) * 800 + xx) * 4];
      const std::uint8_t *b =
          &screen.pixels[(static_cast<std::size_t>(y + wy) * screen.width + xx + wx) * 4];
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

// With a window the sound goes to SDL's audio device: through SDL's disk driver (which writes
// what the callback pulled into a file, at the device's pace) the music a game plays arrives,
// mixed at 48 kHz stereo by the sound thread's buffers.
TEST(RealWindow, MusicReachesTheAudioDevice) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), "SYSTEM_START:\n  SOUND path=\"bgm\" file=\"tone\" "
                                          "play=1 loops=0\n  loop\n    WAIT frames=1\n  end\n"));
  std::vector<std::uint8_t> samples;
  for (int i = 0; i < 44100; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(16000 * std::sin(i * 0.0628318)));
    for (int c = 0; c < 2; ++c) {
      samples.push_back(static_cast<std::uint8_t>(v));
      samples.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
  }
  const std::vector<std::uint8_t> wav =
      MakePcmWav(AudioFormat{2, 44100, 16}, samples.data(), samples.size());
  ASSERT_TRUE(WriteWholeFile(game / "tone.wav", wav.data(), wav.size()));
  const std::vector<std::string> env = {"DISPLAY=" + x.name(), "SDL_AUDIODRIVER=disk",
                                        "SDL_DISKAUDIOFILE=" + (game / "out.raw"),
                                        "ASAN_OPTIONS=detect_leaks=0"};
  pid_t p = Spawn({test::BinDir() + "/zanove", "--frames", "120", "--game", game.path()}, env);
  ASSERT_GT(p, 0);
  EXPECT_EQ(WaitExit(p), 0);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(ReadWholeFile(game / "out.raw", &out));
  // Two seconds of frames at 48 kHz, 4 bytes each: at least one second was pulled.
  EXPECT_GE(out.size(), 48000u * 4);
  int peak = 0;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2)
    peak = std::max(
        peak, std::abs(static_cast<int>(static_cast<std::int16_t>(out[i] | out[i + 1] << 8))));
  EXPECT_NEAR(peak, 16000, 200);
}

} // namespace
} // namespace zn
