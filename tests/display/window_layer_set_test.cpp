// WINDOW layerset: the main window shows another layer set, and a sub-window shows its own.
#include "graphics/image_decode.h"
#include "platform/files.h"
#include "support/test_engine.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace zn {
namespace {

// Returns false if the file cannot be read or cannot be decoded.
bool LoadPng(const std::string &path, DecodedImage *img) {
  std::vector<std::uint8_t> bytes;
  return ReadWholeFile(path, &bytes) && DecodeImage(2, bytes.data(), bytes.size(), img).ok();
}

// Packs bytes 2, 1 and 0 into the 0xRRGGBB form the expectations use. Alpha is ignored.
std::uint32_t PixelAt(const DecodedImage &img, int x, int y) {
  const std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

TEST(WindowLayerSet, TheMainWindowShowsTheChosenSet) {
  test::TempDir dir;
  // "W0" gets a blue screen; the set "W1" a red one with a green square; the window switches to
  // "W1" after a few frames.
  ASSERT_TRUE(test::MakeGame(dir.path(),
                             "config width=128 height=64\n"
                             "SYSTEM_START:\n"
                             "LAYER path=\"bg\" no=1 image=\"\"\n"
                             "LAYEROP src=\"bg\" srcno=1 canvas=1 x0=0 y0=0 x1=127 y1=63\n"
                             "LAYEROP src=\"bg\" srcno=1 fillpixel=1 value=0xFF0000FF\n"
                             "LAYER path=\":W1/\" no=1 width=128 height=64\n"
                             "LAYER path=\":W1/red\" no=1 image=\"\"\n"
                             "LAYEROP src=\":W1/red\" srcno=1 canvas=1 x0=0 y0=0 x1=127 y1=63\n"
                             "LAYEROP src=\":W1/red\" srcno=1 fillpixel=1 value=0xFFFF0000\n"
                             "LAYER path=\":W1/sq\" no=2 image=\"\"\n"
                             "LAYEROP src=\":W1/sq\" srcno=2 canvas=1 x0=0 y0=0 x1=15 y1=15\n"
                             "LAYEROP src=\":W1/sq\" srcno=2 fillpixel=1 value=0xFF00FF00\n"
                             "LAYER path=\":W1/sq\" no=2 x=40 y=20\n"
                             "WAIT frames=5\n"
                             "WINDOW no=0 layerset=\"W1\"\n"
                             "loop\n  WAIT frames=1\nend\n"));
  // Each run starts the engine binary as a separate process, playing the game from the start in
  // virtual time for the given number of frames and writing a frame to the named PNG.
  std::string zanove = test::BinDir() + "/zanove";
  auto run = [&](int frames, const std::string &png) {
    // Single quotes keep paths that contain spaces intact through the shell.
    std::string cmd = "'" + zanove + "' --headless --virtual-time --frames " +
                      std::to_string(frames) + " --game '" + dir.path() + "' --dump-frame '" + png +
                      "'";
    int st = std::system(cmd.c_str());
    // Gives -1 when the process did not exit normally.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  // After 3 frames the script is still in WAIT frames=5, so the main window still shows the blue
  // set. After 10 frames it has switched to W1.
  ASSERT_EQ(run(3, dir / "before.png"), 0);
  ASSERT_EQ(run(10, dir / "after.png"), 0);
  DecodedImage before, after;
  ASSERT_TRUE(LoadPng(dir / "before.png", &before));
  ASSERT_TRUE(LoadPng(dir / "after.png", &after));
  EXPECT_EQ(PixelAt(before, 0, 0), 0x0000FFu);
  // (45, 25) falls inside W1's green square at 40..55 by 20..35, so it proves the square is not
  // shown before the switch.
  EXPECT_EQ(PixelAt(before, 45, 25), 0x0000FFu);
  EXPECT_EQ(PixelAt(after, 0, 0), 0xFF0000u);
  EXPECT_EQ(PixelAt(after, 45, 25), 0x00FF00u);
  // Column 39 is just left of the square, so it checks that the square starts exactly at x = 40.
  EXPECT_EQ(PixelAt(after, 39, 25), 0xFF0000u);
}

// A window shows its layer set only while the set is visible and displayed: hidden or deleted,
// the window turns black instead of keeping the last frame, and a set shown again is drawn whole.
TEST(WindowLayerSet, AWindowWithoutAVisibleSetIsBlack) {
  // Each WAIT frames=3 marks one stage of the script, and each frame count in the cases lands
  // inside a different stage.
  test::TempDir dir;
  ASSERT_TRUE(test::MakeGame(dir.path(),
                             "config width=128 height=32\n"
                             "SYSTEM_START:\n"
                             "LAYER path=\"bg\" no=1 image=\"\"\n"
                             "LAYEROP src=\"bg\" srcno=1 canvas=1 x0=0 y0=0 x1=127 y1=31\n"
                             "LAYEROP src=\"bg\" srcno=1 fillpixel=1 value=0xFF0000FF\n"
                             "LAYER path=\":W1/\" no=1 width=128 height=32\n"
                             "LAYER path=\":W1/red\" no=1 image=\"\"\n"
                             "LAYEROP src=\":W1/red\" srcno=1 canvas=1 x0=0 y0=0 x1=127 y1=31\n"
                             "LAYEROP src=\":W1/red\" srcno=1 fillpixel=1 value=0xFFFF0000\n"
                             "WAIT frames=3\n"
                             "LAYER path=\":W0/\" visible=0\n"
                             "WAIT frames=3\n"
                             "LAYER path=\":W0/\" visible=1\n"
                             "WAIT frames=3\n"
                             "WINDOW no=0 layerset=\"W1\"\n"
                             "WAIT frames=3\n"
                             "LAYERDEL path=\":W1/\"\n"
                             "loop\n  WAIT frames=1\nend\n"));
  std::string zanove = test::BinDir() + "/zanove";
  struct Case {
    int frames;
    std::uint32_t colour;
    const char *what;
  };
  // Frame 5 falls after W0 is hidden, frame 8 after it is shown again, frame 11 after the switch
  // to W1, and frame 14 after W1 is deleted.
  const Case cases[] = {
      {2, 0x0000FFu, "the first set"},       {5, 0x000000u, "the set hidden"},
      {8, 0x0000FFu, "the set shown again"}, {11, 0xFF0000u, "another set"},
      {14, 0x000000u, "that set deleted"},
  };
  // Each case starts a new process from frame 0, so each result depends only on its own frame
  // count.
  for (const Case &c : cases) {
    std::string png = dir / ("frame" + std::to_string(c.frames) + ".png");
    std::string cmd = "'" + zanove + "' --headless --virtual-time --frames " +
                      std::to_string(c.frames) + " --game '" + dir.path() + "' --dump-frame '" +
                      png + "'";
    int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what;
    DecodedImage img;
    ASSERT_TRUE(LoadPng(png, &img)) << c.what;
    EXPECT_EQ(PixelAt(img, 0, 0), c.colour) << c.what;
    // Checking the opposite corner as well as (0, 0) catches a set that is drawn only in part.
    EXPECT_EQ(PixelAt(img, 127, 31), c.colour) << c.what;
  }
}

} // namespace
} // namespace zn
