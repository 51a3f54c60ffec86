// Test support for the layer commands: a script machine with the layer commands defined, a
// headless platform over a temporary game folder for pictures, and a screen to compose into.
#pragma once
#include "graphics/compositor.h"
#include "graphics/layer.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_kernels.h"
#include "platform/png_write.h"
#include "support/test_engine.h"
#include "vm/vm_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zn::test {

// Screen size written into both the settings and window 0; Screen() reads the composed base layer
// inside this area.
constexpr int kScreenW = 64, kScreenH = 48;

// Fixture for the layer command tests. It gives the script machine a headless platform with
// virtual time, a game folder in dir_, a 64 x 48 screen and a layer tree. It also defines the
// layer commands under codes 1 to 4 and 96 to 98.
class LayerCommandTest : public VmTest {
protected:
  // Game folder for the test; pictures written by Picture() are read from here by LAYER's image
  // argument (46).
  TempDir dir_;

  void SetUp() override {
    // VmTest::SetUp runs first, so the options and platform set here replace whatever it set up.
    VmTest::SetUp();
    e.options.headless = true;
    e.options.platform.virtual_time = true;
    // The platform is created only after headless and virtual_time are set, because CreatePlatform
    // receives e.options.platform.
    e.platform = CreatePlatform("headless", e.options.platform);
    std::string err;
    e.platform->Init(&err);
    e.core.game_folder = dir_.path();
    e.settings.screen_width = kScreenW;
    e.settings.screen_height = kScreenH;
    e.display.windows[0].width = kScreenW;
    e.display.windows[0].height = kScreenH;
    SelectPixelKernels(e);
    InitLayerTree(e);
    e.script.vm.missing_target_errors[kLayerCode] = 1;
    // Each entry is id:name:type, and tests pass arguments by id, so N(4, 10) inside a LAYER call
    // sets x to 10 and Txt(46, ...) names the picture file.
    Define(e, 1, "LAYER",
           "0:path:S 1:no:N 2:visible:N 3:opacity:N 4:x:N 5:y:N 6:order:N 7:saturation:N "
           "8:tone:N 9:width:N 10:height:N 24:texflag:N 25:upload:N 26:capture:N 27:gpustep:N "
           "28:finex:N 29:finey:N 30:zoomx:N 31:zoomy:N 32:rotx:N 33:roty:N 34:rotz:N "
           "35:centerx:N 36:centery:N 37:place1:N 38:place2:N 39:place3:N 40:saturation2:N "
           "41:tone2:N 42:gpubyte:N 43:crossfadepath:S 44:crossfade:N 45:gpuflag:N 46:image:S "
           "47:alias:S 48:alphafrom:S 50:maskpos:N 51:mask:S 52:maskno:N 53:masksoft:N "
           "54:blend:N 56:tag1:N 57:tag2:N");
    // LAYEROP is code 2: 0 and 4 name the source, 1 and 5 the destination. The operation is picked
    // by a flag among ids 24 to 70, and 12 to 15 give a region.
    Define(e, 2, "LAYEROP",
           "0:src:S 1:dst:S 2:dst2:S 3:dst3:S 4:srcno:N 5:dstno:N 6:dst2no:N 7:dst3no:N "
           "9:value:C 10:value2:C 11:text:S 12:x0:N 13:y0:N 14:x1:N 15:y1:N 16:w:N 17:h:N "
           "18:fx0:N 19:fy0:N 20:fx1:N 21:fy1:N 22:fw:N 23:fh:N 24:scale:N 25:bilinear:N "
           "26:bicubic:N 27:bilinear4:N 28:lanczos:N 29:rotate:N 30:rotatesmooth:N "
           "31:saturation:N 32:tone:N 33:sepia:N 34:union:N 35:unionscaled:N 36:crossfade:N "
           "37:none:N 38:diffmask:N 39:commonmask:N 40:crop:N 41:canvas:N 42:brightness:N "
           "43:threshold:N 44:vflip:N 45:hflip:N 46:mosaic:N 47:blur:N 48:hblur:N 49:vblur:N "
           "50:boxblur:N 51:shadow:N 52:softshadow:N 53:scatter:N 54:hwave:N 55:vwave:N "
           "56:wave:N 57:negative:N 58:fill:N 59:alpha:N 60:fillpixel:N 61:alpharamp:N "
           "62:swirl:N 63:font:N 64:drawtext:N 65:copyattr:N 66:copy:N 67:swap:N 68:swapattr:N "
           "69:upload:N 70:render:N");
    // LAYERDEL is code 3; LayerOpTest::Reset uses it to drop d.1 before each case.
    Define(e, 3, "LAYERDEL", "0:path:S 1:no:N");
    // LAYERINFO is code 4; the answer is written into the variable passed as argument 33 (result).
    Define(e, 4, "LAYERINFO",
           "0:path:S 1:no:N 2:exists:N 3:visible:N 4:opacity:N 5:x:N 6:y:N 7:order:N "
           "9:maskpos:N 10:mask:N 11:masksoft:N 12:blend:N 13:width:N 14:height:N 15:zoomx:N "
           "16:zoomy:N 17:place1:N 18:place2:N 19:place3:N 20:gpukind:N 21:colorat:N "
           "22:alphaat:N 23:pixelat:N 24:color:N 25:bounds:N 26:tag1:N 27:tag2:N 28:findtag:N "
           "30:childname:N 31:childisgroup:N 32:nth:N 33:result:N 34:px:N 35:py:N");
    Define(e, 96, "CELLIMAGE", "0:path:S 1:no:N 2:file:S 3:picture:N");
    Define(e, 97, "CELLFREE", "0:path:S 1:no:N");
    Define(e, 98, "CELLINFO",
           "0:path:S 1:no:N 2:result:N 3:count:N 4:value1:N 5:value2:N 6:value3:N");
  }

  // A PNG of w x h in the game folder; `pixel(x, y)` gives 0xAARRGGBB.
  template <typename F> void Picture(const std::string &name, int w, int h, F pixel) {
    // One uint32 per pixel is memcpy'd in host byte order. On a little-endian host 0xFF000040
    // lands as the bytes 40 00 00 FF, which is the blue, green, red, alpha order WritePngBgra
    // expects.
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::uint32_t v = pixel(x, y);
        // The index is computed in size_t, so y * w * 4 does not overflow int.
        std::memcpy(&bgra[(static_cast<std::size_t>(y) * w + x) * 4], &v, 4);
      }
    }
    // Rows are packed with a stride of w * 4; a failed write ends only this helper, so callers go
    // on with a missing picture.
    ASSERT_TRUE(WritePngBgra(dir_ / name, bgra.data(), w, h, w * 4));
  }
  void Solid(const std::string &name, int w, int h, std::uint32_t colour) {
    Picture(name, w, h, [&](int, int) { return colour; });
  }

  // Runs the instructions in the task SYSTEM for one frame (the task then waits).
  void Run(std::vector<In> ins) {
    // A very long wait is appended so the task parks after the given instructions; a single
    // Frame() then runs them all.
    ins.push_back(WaitFrames(1000000));
    e.script.files.labels.clear();
    Start(ins);
    Frame();
  }

  Node *NodeAt(const std::string &resolved, bool group = false) {
    // The group flag reaches FindNode as 1 or 0. Paths are the resolved names, such as "W0/s.1".
    return FindNode(e.layer_tree.root.get(), resolved, group ? 1 : 0);
  }
  Layer *At(const std::string &resolved, bool group = false) {
    return LayerOf(NodeAt(resolved, group));
  }

  // Colour of a screen pixel as last composed (0xRRGGBB; the frame's alpha is not shown).
  std::uint32_t Screen(int x, int y) {
    Layer *set = LayerOf(e.layer_tree.base);
    // The alpha byte is masked off, so callers compare against 0xRRGGBB only.
    return Pixel(set, x, y) & 0xFFFFFF;
  }
  void Compose() {
    // Compose must return 0; the end-of-frame reset and the counter step then finish the frame the
    // way a real frame would.
    ASSERT_EQ(ComposeLayerSet(e, 0), 0);
    EndOfFrameLayerReset(e);
    ++e.frame.frame_counter;
  }
  static std::uint32_t Pixel(const Layer *l, int x, int y) {
    std::uint32_t v;
    // Rows are read with a stride of width * 4 bytes, and x and y must lie inside the layer.
    std::memcpy(&v, l->source_pixels + 4 * (static_cast<std::size_t>(y) * l->width + x), 4);
    return v;
  }
};

// Argument helpers.
inline A Txt(std::uint8_t id, const std::string &s) {
  return Ex(id, Code().Str(s));
}
// N passes 1 and op to Ex as well, while V in the LAYEROP tests passes only the value for the
// C-typed arguments.
inline A N(std::uint8_t id, std::int64_t v, std::uint8_t op = 0) {
  return Ex(id, Code().Int(v), 1, op);
}
inline A R(std::uint8_t id, int var) {
  // A reference argument lets the command write its result into script variable var, for example
  // kOut.
  return Ex(id, Code().Ref(var));
}
inline In Cmd(std::uint8_t code, std::vector<A> args) {
  return In{code, std::move(args)};
}
inline In Layer_(std::vector<A> args) {
  // Code 1 is LAYER.
  return Cmd(1, std::move(args));
}

} // namespace zn::test
