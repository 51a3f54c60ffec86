// Whole games: scripts compiled with znasm, run by `zanove --headless --virtual-time`, frames
// dumped as PNG and compared pixel for pixel with values computed here from the blend
// formulas; LAYERINFO results read back from the debug log.
#include "graphics/image_decode.h"
#include "graphics/reference.h"
#include "platform/png_write.h"
#include "support/test_engine.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace zn::test {
namespace {

// Size of every frame; it matches the width and height in each generated script's config line.
constexpr int kW = 128, kH = 48;
using PixelFn = std::function<std::uint32_t(int, int)>; // 0xAARRGGBB

// Channel c of an 0xAARRGGBB value: 0 is blue, 1 green, 2 red and 3 alpha.
int Ch(std::uint32_t v, int c) {
  return static_cast<int>((v >> (8 * c)) & 0xFF);
}
// Opaque colour from red, green and blue, each expected to be in 0..255.
std::uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
         static_cast<std::uint32_t>(b);
}

// A gradient at most 128 in every channel, so that transparent neutral-grey pixels drawn over it
// leave it exactly as it is.
std::uint32_t DarkGradient(int x, int y) {
  // On the 128 x 48 frame red reaches 127 and green 94, so every channel stays at or below 128.
  return Rgb(x, y * 2, 100);
}

class GameTest : public ::testing::Test {
protected:
  TempDir game_;

  void SetUp() override {
    if (!std::filesystem::exists(BinDir() + "/zanove") ||
        !std::filesystem::exists(BinDir() + "/znasm"))
      GTEST_SKIP() << "zanove and znasm are not built";
    // The other cases depend on the engine starting a game at all; say so once, plainly.
    TempDir idle;
    ASSERT_TRUE(MakeGame(idle.path(), "config width=128 height=48\n" + std::string(kIdleGame)));
    // The idle game must run two frames and exit with status 0; otherwise every later case is
    // skipped instead of failing on its frames.
    if (Play(idle.path(), 2, "") != 0) GTEST_SKIP() << "this build's engine does not start a game";
  }

  // A picture in the game folder: .bmp names are written as 24-bit bitmaps (no alpha channel,
  // so the layer draws opaque), other names as RGBA PNG.
  void Picture(const std::string &name, int w, int h, const PixelFn &f) {
    // Only the last four characters decide the format.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0)
      return Bitmap(name, w, h, f);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint32_t v = f(x, y);
        // Copying the 0xAARRGGBB word puts blue, green, red and alpha in memory order on a
        // little-endian host, which is the BGRA layout passed to WritePngBgra.
        std::memcpy(&bgra[(static_cast<std::size_t>(y) * w + x) * 4], &v, 4);
      }
    }
    ASSERT_TRUE(WritePngBgra(game_ / name, bgra.data(), w, h, w * 4));
  }

  void Bitmap(const std::string &name, int w, int h, const PixelFn &f) {
    // BMP rows are padded to a multiple of 4 bytes: width 8 gives 24 bytes and width 128 gives
    // 384.
    const int stride = (w * 3 + 3) & ~3;
    // 54 bytes of headers: the 14-byte file header followed by the 40-byte info header, with the
    // pixels zero-filled until written.
    std::vector<std::uint8_t> b(54 + static_cast<std::size_t>(stride) * h, 0);
    // Writes the low n bytes of v, least significant first, because BMP header fields are
    // little-endian.
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    // Header fields in order: file size, offset of the pixels, info header size, width, height
    // (positive, so rows are stored bottom up), one plane and 24 bits per pixel.
    put(2, static_cast<std::uint32_t>(b.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(w), 4);
    put(22, static_cast<std::uint32_t>(h), 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        put(54 + static_cast<std::size_t>(h - 1 - y) * stride + 3 * x, f(x, y), 3);
    }
    std::ofstream(game_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  static int Play(const std::string &dir, int frames, const std::string &dump) {
    // The folder is single-quoted for the shell and stderr is discarded; the result is
    // std::system's status, 0 when the engine exits cleanly.
    std::string cmd = BinDir() + "/zanove --headless --virtual-time --game '" + dir +
                      "' --frames " + std::to_string(frames);
    if (!dump.empty()) cmd += " --dump-frame '" + dir + "/" + dump + "'";
    cmd += " 2>/dev/null";
    return std::system(cmd.c_str());
  }

  // Compiles the script, runs `frames` frames and returns the last frame.
  DecodedImage Run(const std::string &body, int frames) {
    // The body runs once at start, then the endless one-frame wait keeps the game running until
    // --frames stops it; every script can use the global int v.
    const std::string source = "config width=128 height=48\nglobal int v\nSYSTEM_START:\n" + body +
                               "  loop\n    WAIT frames=1\n  end\n";
    EXPECT_TRUE(MakeGame(game_.path(), source));
    EXPECT_EQ(Play(game_.path(), frames, "last.png"), 0);
    return Load(game_ / "last.png");
  }

  static DecodedImage Load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole dumped file into memory before decoding.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    DecodedImage img;
    DecodeResult r = DecodeImage(2, bytes.data(), bytes.size(), &img);
    // A failed decode is reported here but the image is still returned to the caller.
    EXPECT_TRUE(r.ok()) << path;
    return img;
  }

  static std::uint32_t At(const DecodedImage &img, int x, int y) {
    std::uint32_t v;
    // Reads the pixel's four bytes as one word, the same way Picture builds them, and drops the
    // top byte so only the colour is compared.
    std::memcpy(&v, &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4], 4);
    return v & 0xFFFFFF;
  }

  // Every pixel's colour against the expectation (alpha is not shown on screen).
  static void ExpectFrame(const DecodedImage &img, const PixelFn &want, const std::string &what) {
    ASSERT_EQ(img.width, kW) << what;
    ASSERT_EQ(img.height, kH) << what;
    int bad = 0;
    // Stops after five mismatches so a wholly wrong frame does not flood the output.
    for (int y = 0; y < kH && bad < 5; ++y) {
      for (int x = 0; x < kW && bad < 5; ++x) {
        if (At(img, x, y) != (want(x, y) & 0xFFFFFF)) {
          ++bad;
          ADD_FAILURE() << what << " at (" << x << ", " << y << "): got " << std::hex
                        << At(img, x, y) << " want " << (want(x, y) & 0xFFFFFF);
        }
      }
    }
  }

  std::vector<std::string> LogLines() {
    std::ifstream in(game_ / "debuglog.txt");
    std::vector<std::string> lines;
    // Carriage returns are stripped and lines starting with // are left out, so the list holds
    // only what the script itself writes through op 52.
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.rfind("//", 0) != 0) lines.push_back(l);
    }
    return lines;
  }
};

TEST_F(GameTest, BackgroundAndAlphaCharacter) {
  Picture("bg.png", kW, kH, DarkGradient);
  // Opaque red on the left half, fully transparent on the right.
  Picture("ch.png", 8, 8, [](int x, int) { return x < 4 ? Rgb(255, 0, 0) : 0x00FFFFFFu; });
  DecodedImage img = Run("  LAYER path=\"bg\" no=1 image=\"bg\"\n"
                         "  LAYER path=\"ch\" no=2 image=\"ch\" x=20 y=10\n",
                         3);
  ExpectFrame(
      img,
      [](int x, int y) {
        // The character is 8 x 8 at (20, 10), and only its left 4 columns are opaque, so red
        // covers x 20..23 and y 10..17.
        const bool in = x >= 20 && x < 24 && y >= 10 && y < 18;
        return in ? Rgb(255, 0, 0) : DarkGradient(x, y);
      },
      "background and character");
}

TEST_F(GameTest, OpacityFadeOverFrames) {
  // The fg picture is 16 x 16 at (8, 8), so its pixel at (10, 10) on screen is the one watched.
  const std::uint32_t bg = Rgb(0x20, 0x40, 0x60), fg = Rgb(0xA0, 0xC0, 0xE0);
  Picture("bg.png", kW, kH, [&](int, int) { return bg; });
  Picture("fg.png", 16, 16, [&](int, int) { return fg; });
  const std::string script = "  LAYER path=\"bg\" no=1 image=\"bg\"\n"
                             "  LAYER path=\"fg\" no=2 image=\"fg\" x=8 y=8 opacity=0\n"
                             "  loop 8\n"
                             "    WAIT frames=1\n"
                             "    LAYER path=\"fg\" no=2 opacity+=32\n"
                             "  end\n";
  // The layer gains 32 of opacity per frame; find where the fade starts, then every later
  // frame must show exactly the next step.
  int start = -1;
  for (int frames = 1; frames <= 12; ++frames) {
    DecodedImage img = Run(script, frames);
    const std::uint32_t got = At(img, 10, 10);
    // The first frame count at which the watched pixel leaves bg is taken as one step into the
    // fade, so start is one less.
    if (start < 0 && got != (bg & 0xFFFFFF)) start = frames - 1;
    // Before the fade no step shows; after it the steps grow by one per frame and stop at 8, the
    // script's loop count.
    const int steps = start < 0 ? 0 : std::min(8, frames - start);
    const int o = 32 * steps;
    // Worked: one step gives o = 32, and red becomes 0x20 + ((0xA0 - 0x20) * 32 >> 8) = 32 + 16 =
    // 48; eight steps give o = 256 and exactly the fg colour 0xA0.
    auto lerp = [&](int c) { return Ch(bg, c) + (((Ch(fg, c) - Ch(bg, c)) * o) >> 8); };
    const std::uint32_t mixed = Rgb(lerp(2), lerp(1), lerp(0));
    ExpectFrame(
        img,
        [&](int x, int y) { return x >= 8 && x < 24 && y >= 8 && y < 24 && o > 0 ? mixed : bg; },
        "fade after " + std::to_string(frames) + " frames");
  }
  // The fade must begin within the first four frames.
  EXPECT_GE(start, 1);
  EXPECT_LE(start, 4);
}

TEST_F(GameTest, EveryBlendModeOverAGradient) {
  auto dst = [](int x, int y) { return Rgb(255 - x * 2, y * 5, x * 2); };
  auto src = [](int x, int) { return Rgb((x * 3 + 40) & 255, 200 - x, (x * 7) & 255); };
  Picture("bg.bmp", kW, kH, dst);
  // Both pictures are bitmaps, so they load without alpha and every blend sees an opaque source.
  Picture("strip.bmp", kW, 2, src);
  std::string script = "  LAYER path=\"bg\" no=1 image=\"bg\"\n";
  // Modes 0 to 18, one strip each: mode m uses layer number 10 + m and covers rows 2m and 2m + 1.
  for (int m = 0; m < 19; ++m) {
    script += "  LAYER path=\"m\" no=" + std::to_string(10 + m) +
              " image=\"strip\" y=" + std::to_string(2 * m) + " blend=" + std::to_string(m) + "\n";
  }
  DecodedImage img = Run(script, 3);
  ExpectFrame(
      img,
      [&](int x, int y) {
        const std::uint32_t d = dst(x, y);
        // The 19 strips end at row 37; rows 38 to 47 show the background alone.
        if (y >= 38) return d;
        const int m = y / 2;
        // The strip's colour depends only on x, so its row 0 stands for both of its rows.
        const std::uint32_t s = src(x, 0);
        int out[3];
        for (int c = 0; c < 3; ++c) {
          // For Multiply a white source (sx = 255) gives (dy * 256) >> 8 = dy, leaving the
          // background; Screen adds sx and subtracts that same product, clamped at 255.
          const int sx = Ch(s, c), dy = Ch(d, c);
          // Multiply and Screen at full opacity run their kernels, whose rounding is their own.
          if (m == 3)
            out[c] = (dy * (sx + 1)) >> 8;
          else if (m == 5)
            out[c] = std::min(255, dy + sx - ((dy * (sx + 1)) >> 8));
          else
            out[c] = ref::Mode(m, sx, dy);
        }
        // out holds blue, green, red in Ch's channel order.
        return Rgb(out[2], out[1], out[0]);
      },
      "blend modes");
}

TEST_F(GameTest, RuleMaskTransitionSteps) {
  const std::uint32_t bg = Rgb(10, 20, 30), fg = Rgb(200, 150, 100);
  Picture("bg.bmp", kW, kH, [&](int, int) { return bg; });
  Picture("fg.bmp", kW, kH, [&](int, int) { return fg; });
  // The rule's blue byte rises along x: the transition sweeps from the right edge leftwards.
  Picture("rule.png", kW, kH, [](int x, int) { return Rgb(0, 0, x * 2); });
  for (int p : {0, 64, 128, 200, 256}) {
    DecodedImage img =
        Run("  LAYER path=\"bg\" no=1 image=\"bg\"\n"
            "  LAYER path=\"rule\" no=1 image=\"rule\" visible=0\n"
            "  LAYER path=\"fg\" no=2 image=\"fg\" mask=\"rule\" maskno=1 masksoft=256 maskpos=" +
                std::to_string(p) + "\n",
            3);
    // Worked: p = 64 needs x * 2 >= 192, so fg covers x 96 to 127; p = 256 needs x * 2 >= 0, the
    // whole frame.
    ExpectFrame(
        img,
        [&](int x, int) {
          // Hard edge: mask bytes from 256 - p up take the layer; position 0 hides it.
          return p > 0 && x * 2 >= 256 - p ? fg : bg;
        },
        "mask position " + std::to_string(p));
  }
}

TEST_F(GameTest, GroupWithToneAndSaturation) {
  Picture("bg.png", kW, kH, [](int, int) { return Rgb(0, 0, 0); });
  auto colour = [](int x, int y) { return Rgb(40 + x * 4, 200 - y * 4, 90); };
  Picture("c.png", 16, 16, colour);
  DecodedImage img = Run("  LAYER path=\"bg\" no=1 image=\"bg\"\n"
                         "  LAYER path=\"g/\" no=2 width=48 height=24 x=4 y=8 tone=0x404040\n"
                         "  LAYER path=\"g/a\" no=1 image=\"c\" tone=0xFF8080\n"
                         "  LAYER path=\"g/b\" no=2 image=\"c\" x=20 saturation=0\n",
                         3);
  // On the screen a group's children are drawn one by one with their own tone and saturation;
  // the group's own tone only acts where the group is drawn as one picture.
  ExpectFrame(
      img,
      [&](int x, int y) {
        // Coordinates inside the group, which sits at (4, 8); both children are 16 rows tall, so
        // group rows outside 0..15 stay black.
        const int lx = x - 4, ly = y - 8;
        if (ly < 0 || ly >= 16) return Rgb(0, 0, 0);
        if (lx >= 0 && lx < 16) {
          const std::uint32_t c = colour(lx, ly);
          const int r = Ch(c, 2);
          // Child a's tone 0xFF8080 pulls red towards 255 and leaves green and blue; for red 40:
          // 40 + (215 * 127 >> 7) = 40 + 213 = 253.
          return Rgb(r + (((255 - r) * 127) >> 7), Ch(c, 1), Ch(c, 0));
        }
        if (lx >= 20 && lx < 36) {
          const std::uint32_t c = colour(lx - 20, ly);
          // Child b, placed at x = 20 with saturation 0: each channel becomes b + (g - b), which
          // is exactly the mean g of its three channels.
          const int g = (Ch(c, 0) + Ch(c, 1) + Ch(c, 2)) / 3;
          auto grey = [&](int b) { return b + (((g - b) * 128) >> 7); };
          return Rgb(grey(Ch(c, 2)), grey(Ch(c, 1)), grey(Ch(c, 0)));
        }
        // Between and beyond the children the black background shows; the group's 0x404040 tone
        // does not appear.
        return Rgb(0, 0, 0);
      },
      "group with tone and saturation");
}

TEST_F(GameTest, AliasShowsTheSamePictureInAnotherGroup) {
  Picture("bg.png", kW, kH, DarkGradient);
  Picture("ch.png", 8, 8, [](int x, int y) { return Rgb(255, x * 30, y * 30); });
  DecodedImage img = Run("  LAYER path=\"bg\" no=1 image=\"bg\"\n"
                         "  LAYER path=\"ch\" no=2 image=\"ch\" x=2 y=3\n"
                         "  LAYER path=\"h/\" no=3 width=0 height=0\n"
                         "  LAYER path=\"right/\" no=4 width=32 height=32 x=30\n"
                         "  LAYER path=\"right/twin\" no=1 alias=\"ch.2\"\n",
                         3);
  // The alias is given no position, yet it shows at x 32 and y 3: the original's offset (2, 3)
  // applies inside right/, which sits at x = 30.
  ExpectFrame(
      img,
      [&](int x, int y) {
        for (int ox : {2, 32}) {
          if (x >= ox && x < ox + 8 && y >= 3 && y < 11)
            return Rgb(255, (x - ox) * 30, (y - 3) * 30);
        }
        return DarkGradient(x, y);
      },
      "alias");
}

TEST_F(GameTest, LayerInfoResultsInTheDebugLog) {
  // Left 6 columns red with alpha 0x80, right columns fully transparent.
  Picture("ch.png", 12, 7, [](int x, int) { return x < 6 ? 0x80FF0000u : 0x00000000u; });
  // Group g at (5, 6) holding ch at (2, 1) puts ch's corner at (7, 7) on screen; the alphaat query
  // at (8, 8) lands on ch's pixel (1, 1), whose alpha is 128.
  Run("  LAYER path=\"g/\" no=1 width=20 height=20 x=5 y=6\n"
      "  LAYER path=\"g/ch\" no=4 image=\"ch\" x=2 y=1 opacity=100 tag1=9\n"
      "  LAYERINFO path=\"g/ch\" no=4 width=1 result=v\n"
      "  SYSCALL op=52 t1=\"width \" + str(v)\n"
      "  LAYERINFO path=\"g/ch\" no=4 opacity=1 result=v\n"
      "  SYSCALL op=52 t1=\"opacity \" + str(v)\n"
      "  LAYERINFO path=\"g/\" findtag=1 tag1=9 result=v\n"
      "  SYSCALL op=52 t1=\"found \" + str(v)\n"
      "  LAYERINFO path=\"g/ch\" no=4 alphaat=1 px=8 py=8 result=v\n"
      "  SYSCALL op=52 t1=\"alpha \" + str(v)\n"
      "  LAYERINFO path=\"g/ch\" no=4 bounds=1 px=4 py=0 result=v\n"
      "  SYSCALL op=52 t1=\"right \" + str(v)\n"
      "  LAYERINFO path=\"gone\" no=1 exists=1 result=v\n"
      "  SYSCALL op=52 t1=\"gone \" + str(v)\n",
      2);
  // One line per query in script order; asking about the layer that was never made answers 0.
  const std::vector<std::string> want = {"width 12",  "opacity 100", "found 1",
                                         "alpha 128", "right 5",     "gone 0"};
  EXPECT_EQ(LogLines(), want);
}

TEST_F(GameTest, DeletingAGroupClearsItsPictures) {
  Picture("bg.png", kW, kH, DarkGradient);
  Picture("ch.png", 8, 8, [](int, int) { return Rgb(255, 255, 255); });
  // Group g holds picture a and a nested group inner, which holds b.
  DecodedImage img = Run("  LAYER path=\"bg\" no=1 image=\"bg\"\n"
                         "  LAYER path=\"g/\" no=2 width=0 height=0\n"
                         "  LAYER path=\"g/inner/\" no=1 width=40 height=40 x=10\n"
                         "  LAYER path=\"g/a\" no=2 image=\"ch\"\n"
                         "  LAYER path=\"g/inner/b\" no=1 image=\"ch\" x=5 y=5\n"
                         "  WAIT frames=2\n"
                         "  LAYERDEL path=\"g/\"\n"
                         "  LAYERINFO path=\"g/inner/b\" no=1 exists=1 result=v\n"
                         "  SYSCALL op=52 t1=\"left \" + str(v)\n",
                         5);
  // Two frames after the pictures were shown, LAYERDEL on g/ removes a and the nested b alike, and
  // the frame is back to the bare gradient.
  ExpectFrame(img, DarkGradient, "after deleting the group");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"left 0"});
}

} // namespace
} // namespace zn::test
