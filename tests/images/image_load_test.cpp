// LoadLayerImage: lookup, decoding into the layer's buffer, the neutral transparent pixels and
// the reports of failed loads.
#include "../resource/resource_fixtures.h"
#include "graphics/image_decode.h"
#include "graphics/image_load.h"
#include "graphics/image_zcg.h"
#include "graphics/layer.h"
#include "image_fixtures.h"
#include "platform/files.h"
#include "resource/pack_archive.h"
#include "resource/pack_format.h"
#include "support/test_engine.h"

#include <cstring>
#include <gtest/gtest.h>

namespace zn {
namespace {

using fixtures::Bytes;

std::uint32_t LayerPixel(const Layer &l, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, l.source_pixels + (static_cast<std::size_t>(y) * l.width + x) * 4, 4);
  return v;
}

class LoadLayerImageTest : public ::testing::Test {
protected:
  void Write(const std::string &name, const Bytes &bytes) {
    ASSERT_TRUE(WriteWholeFile(dir_ / name, bytes.data(), bytes.size()));
  }
  test::TempDir dir_;
  test::HeadlessEngine h_{dir_.path()};
  Engine &e_ = h_.engine;
};

TEST_F(LoadLayerImageTest, MissingOrEmptyNameGivesAnEmptyLayerWithoutAReport) {
  Layer layer;
  Write("big.bmp", fixtures::WriteBmp(2, 1, 24, {}, {Bytes(8, 9)}));
  ASSERT_EQ(LoadLayerImage(e_, &layer, "big.bmp"), 0);
  ASSERT_EQ(layer.width, 2);
  for (const char *name : {"nothing_here", ""}) {
    ASSERT_EQ(LoadLayerImage(e_, &layer, name), 0) << name;
    EXPECT_EQ(layer.width, 1);
    EXPECT_EQ(layer.height, 1);
    EXPECT_EQ(layer.image_width, 1);
    EXPECT_EQ(LayerPixel(layer, 0, 0), 0x00808080u);
  }
  EXPECT_EQ(e_.errors.report_count, 0);
}

TEST_F(LoadLayerImageTest, EveryFormatLeavesAlphaZeroPixelsNeutralGrey) {
  // Each picture has a transparent pixel whose colour is not grey, and an opaque one.
  Bytes bmp = fixtures::WriteBmp(2, 1, 32, {}, {Bytes{10, 20, 30, 0, 40, 50, 60, 255}});
  fixtures::PngLayout png;
  png.width = 2;
  png.samples = {30, 20, 10, 0, 60, 50, 40, 255};
  png.height = 1;
  fixtures::GifImage gif_image;
  gif_image.width = 2;
  gif_image.indices = {1, 0};
  gif_image.transparent_index = 1;
  std::vector<std::uint8_t> table = {60, 50, 40, 30, 20, 10};
  std::uint8_t zcg_px[8] = {10, 20, 30, 0, 40, 50, 60, 255};
  Bytes zcg;
  std::string error;
  ASSERT_EQ(EncodeZcg(zcg_px, 2, 1, kZcgZlib, -1, nullptr, &zcg, &error), 0);
  struct Case {
    const char *name;
    Bytes file;
    int transparent_x;
    std::uint8_t use_alpha;
  };
  const Case cases[] = {
      {"a.bmp", bmp, 0, 1},
      {"b.png", fixtures::WritePng(png), 0, 1},
      {"c.gif", fixtures::WriteGif(2, 1, table, {gif_image}), 0, 1},
      {"d.zcg", zcg, 0, 1},
  };
  for (const Case &c : cases) {
    Write(c.name, c.file);
    Layer layer;
    ASSERT_EQ(LoadLayerImage(e_, &layer, c.name), 0) << c.name;
    EXPECT_EQ(layer.width, 2);
    EXPECT_EQ(layer.image_width, 2);
    EXPECT_EQ(layer.image_height, 1);
    EXPECT_EQ(layer.use_alpha, c.use_alpha) << c.name;
    EXPECT_EQ(layer.pixels, layer.source_pixels);
    EXPECT_EQ(LayerPixel(layer, c.transparent_x, 0), 0x00808080u) << c.name;
    EXPECT_EQ(LayerPixel(layer, 1 - c.transparent_x, 0), 0xFF3C3228u) << c.name;
  }
  EXPECT_EQ(e_.errors.report_count, 0);
}

TEST_F(LoadLayerImageTest, NameWithoutExtensionIsFoundAsAnImage) {
  Write("face.png", fixtures::PngFromBgra(Bytes{1, 2, 3, 255}.data(), 1, 1));
  Layer layer;
  ASSERT_EQ(LoadLayerImage(e_, &layer, "face"), 0);
  EXPECT_EQ(LayerPixel(layer, 0, 0), 0xFF030201u);
  EXPECT_EQ(layer.use_alpha, 1);
}

TEST_F(LoadLayerImageTest, FailuresAreReportedWithTheirCodes) {
  Bytes wide_zcg;
  std::string error;
  std::uint8_t px[4] = {};
  ASSERT_EQ(EncodeZcg(px, 1, 1, kZcgStored, -1, nullptr, &wide_zcg, &error), 0);
  wide_zcg[5] = 0x20; // width 8193
  wide_zcg[4] = 0x01;
  Bytes bad_magic = wide_zcg;
  bad_magic[0] = 'X';
  struct Case {
    const char *name;
    Bytes file;
    int code; // 0: a message box only
  };
  const Case cases[] = {
      {"p.psd", Bytes(40, 1), kErrPhotoshop},
      {"q.bmp", Bytes{'B', 'X', 0, 0}, kErrBmpMagic},
      {"r.jpg", Bytes(64, 0x11), kErrJpeg},
      {"s.gif", Bytes{'G', 'I', 'F'}, kErrGif},
      {"t.png", Bytes(64, 0x22), kErrPng},
      {"u.zcg", wide_zcg, kErrImageSize},
      {"v.zcg", bad_magic, 0},
  };
  for (const Case &c : cases) {
    Write(c.name, c.file);
    Layer layer;
    int before = e_.errors.report_count;
    EXPECT_EQ(LoadLayerImage(e_, &layer, c.name), -1) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(e_.errors.last_code, c.code) << c.name;
      EXPECT_EQ(e_.errors.report_count, before + 1) << c.name;
    } else {
      EXPECT_EQ(e_.errors.report_count, before) << c.name;
    }
  }
}

// A load that fails, before or after the decoder got its buffer, leaves a size that matches the
// buffer (every pixel is read back; the sanitizer build checks the reads).
TEST_F(LoadLayerImageTest, AFailedLoadKeepsSizeAndBufferTogether) {
  std::vector<std::uint8_t> table = {1, 2, 3, 4, 5, 6};
  fixtures::GifImage im;
  im.width = 40;
  im.height = 30;
  im.indices.assign(1200, 1);
  Bytes gif = fixtures::WriteGif(40, 30, table, {im});
  Write("cut.gif", Bytes(gif.begin(), gif.end() - 6)); // fails inside the image data
  Write("bad.bmp", Bytes{'B', 'X'});                   // fails before any buffer
  Write("ok.bmp", fixtures::WriteBmp(2, 1, 24, {}, {Bytes(8, 9)}));
  Layer layer;
  ASSERT_EQ(LoadLayerImage(e_, &layer, "ok.bmp"), 0);
  struct Case {
    const char *name;
    int width, height;
  };
  for (const Case &c : {Case{"bad.bmp", 2, 1}, Case{"cut.gif", 40, 30}}) {
    EXPECT_EQ(LoadLayerImage(e_, &layer, c.name), -1) << c.name;
    EXPECT_EQ(layer.width, c.width) << c.name;
    EXPECT_EQ(layer.height, c.height) << c.name;
    ASSERT_EQ(layer.pixels, layer.source_pixels);
    std::uint32_t sum = 0;
    for (int y = 0; y < layer.height; ++y)
      for (int x = 0; x < layer.width; ++x)
        sum += LayerPixel(layer, x, y);
    (void)sum;
  }
}

// The type code the lookup reports decides the decoder, whatever the name's extension says: a
// member whose code is no image type is refused with the command's and the picture's names.
TEST_F(LoadLayerImageTest, AMemberOfNoImageTypeIsRefusedWhateverItsName) {
  Bytes png = fixtures::PngFromBgra(Bytes{1, 2, 3, 255}.data(), 1, 1);
  // A pack member named like a picture whose entry carries type 0: the pack writer always sets
  // a type, so the one entry's type byte (after its hash, length byte and name) is patched.
  const std::string member = "pic.png";
  test::WritePack(dir_ / "data.zpf", {test::Member(member, png)});
  Bytes pack;
  ASSERT_TRUE(ReadWholeFile(dir_ / "data.zpf", &pack));
  std::size_t type_at = kPackHeaderSize + 5 + member.size();
  ASSERT_EQ(pack[type_at], 2);
  pack[type_at] = 0;
  Write("data.zpf", pack);
  ASSERT_EQ(BuildIndex(e_), 0);
  // Memory-cache entries carry their own type code as well.
  e_.resource.memory_cache[0].files.push_back({"held.png", 0, png});
  e_.resource.memory_cache[0].files.push_back({"sound.bmp", 5, png});
  e_.errors.catalogue.push_back({100030, "%s|%s"});
  // The message names the file as found: a base name is reported with the extension found.
  const struct {
    const char *asked, *named;
  } cases[] = {{"pic.png", "pic.png"},
               {"pic", "pic.png"},
               {"held.png", "held.png"},
               {"sound.bmp", "sound.bmp"}};
  for (const auto &c : cases) {
    const char *name = c.asked;
    Layer layer;
    int before = e_.errors.report_count;
    EXPECT_EQ(LoadLayerImage(e_, &layer, name, "LAYER"), -1) << name;
    EXPECT_EQ(e_.errors.report_count, before + 1) << name;
    EXPECT_EQ(e_.errors.last_code, kErrNotImageType) << name;
    EXPECT_EQ(e_.errors.last_message, std::string("LAYER|") + c.named) << name;
  }
  // The same bytes under an image type load.
  e_.resource.memory_cache[0].files.push_back({"good.png", 2, png});
  Layer layer;
  EXPECT_EQ(LoadLayerImage(e_, &layer, "good.png"), 0);
}

TEST_F(LoadLayerImageTest, EmoteWithoutTheGpuRendererIsATwoByTwoEmptyLayer) {
  Write("m.psb", Bytes(16, 3));
  Layer layer;
  ASSERT_EQ(LoadLayerImage(e_, &layer, "m.psb"), 0);
  EXPECT_EQ(layer.width, 2);
  EXPECT_EQ(layer.height, 2);
  EXPECT_EQ(LayerPixel(layer, 1, 1), 0x00808080u);
}

} // namespace
} // namespace zn
