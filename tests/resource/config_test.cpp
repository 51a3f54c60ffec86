// Engine configuration: znbin\zncfg.zbn ranges and fields, zncfg.dat, znsfs.dat, switches.
#include "resource/config.h"
#include "resource/pack_archive.h"
#include "resource/startup_steps.h"
#include "resource_fixtures.h"

#include <gtest/gtest.h>

namespace zn::test {
namespace {

// Each case builds a config with one field at or past a limit and applies it. A code of 0 means
// the config is accepted with no error reported; otherwise the call returns below zero and records
// that code.
TEST(GameConfig, RangeChecks) {
  struct Case {
    std::uint32_t width, height, frame_thread;
    std::size_t title_length;
    std::int32_t code; // 0: accepted
  };
  const Case cases[] = {
      {800, 600, 0, 4, 0},      {128, 16, 1, 4, 0},        {8192, 8192, 0, 4, 0},
      {0, 0, 0, 4, 0},          {0, 600, 0, 4, 901020},    {127, 600, 0, 4, 901020},
      {800, 15, 0, 4, 901020},  {8193, 600, 0, 4, 901020}, {800, 8193, 0, 4, 901020},
      {800, 600, 2, 4, 901020}, {800, 600, 0, 128, 0},     {800, 600, 0, 129, 901000},
      {800, 600, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " ft=" << c.frame_thread
                                    << " title=" << c.title_length);
    Engine e;
    EngineScope s(e);
    // The desktop size is set because a 0 by 0 screen takes its size from the desktop, as the next
    // test shows.
    e.core.desktop_width = 1920;
    e.core.desktop_height = 1080;
    ConfigBlob b;
    b.width = c.width;
    b.height = c.height;
    b.frame_thread = c.frame_thread;
    b.title = std::string(c.title_length, 'T');
    auto bytes = b.Build();
    int r = ApplyGameConfig(e, bytes.data(), bytes.size());
    if (c.code == 0) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(e.errors.report_count, 0);
    } else {
      EXPECT_LT(r, 0);
      EXPECT_EQ(e.errors.last_code, c.code);
    }
  }
}

// In every case, each frame texture side is the smallest power of two not below the screen side,
// at least 256 and at most 4096. So 257 gives 512, 16 gives 256 and 8192 gives 4096, while 0 by 0
// takes the 1920 by 1080 desktop and gives 2048 by 2048.
TEST(GameConfig, FieldsAndDerivedValues) {
  struct Case {
    std::uint32_t width, height;
    int tex_w, tex_h;
    std::uint32_t expect_w, expect_h;
  };
  const Case cases[] = {
      {8192, 8192, 4096, 4096, 8192, 8192}, {800, 600, 1024, 1024, 800, 600},
      {256, 257, 256, 512, 256, 257},       {2049, 16, 4096, 256, 2049, 16},
      {0, 0, 2048, 2048, 1920, 1080},
  };
  for (const auto &c : cases) {
    Engine e;
    EngineScope s(e);
    e.core.desktop_width = 1920;
    e.core.desktop_height = 1080;
    ConfigBlob b;
    b.width = c.width;
    b.height = c.height;
    // An empty title is stored as a single space, as checked below.
    b.title = "";
    b.debug = 0x101;
    b.loose_dev = 1;
    b.image_order[0] = 2;
    auto bytes = b.Build();
    ASSERT_EQ(ApplyGameConfig(e, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(e.settings.screen_width, c.expect_w);
    EXPECT_EQ(e.settings.screen_height, c.expect_h);
    EXPECT_EQ(e.settings.frame_texture_width, c.tex_w);
    EXPECT_EQ(e.settings.frame_texture_height, c.tex_h);
    EXPECT_EQ(e.settings.window_title, " ");
    EXPECT_EQ(e.settings.debug_mode, 1); // low byte only
    EXPECT_EQ(e.settings.loose_first_in_development, 1);
    EXPECT_EQ(e.settings.image_extension_order[0], 2);
  }
}

// A file one byte short and a 40-byte file are both refused; last_code holds the code from the
// second call.
TEST(GameConfig, TruncatedFileIsRefused) {
  Engine e;
  EngineScope s(e);
  ConfigBlob b;
  b.title = "Twelve chars";
  auto bytes = b.Build();
  EXPECT_LT(ApplyGameConfig(e, bytes.data(), bytes.size() - 1), 0);
  EXPECT_LT(ApplyGameConfig(e, bytes.data(), 40), 0);
  EXPECT_EQ(e.errors.last_code, 104010);
}

// The same file exists both loose and as a pack member. The index is built first, and the packed
// values win: width 1024 and title Packed.
TEST(GameConfig, ReadFromAPackBeforeLooseFiles) {
  TempDir dir;
  HeadlessEngine h(dir.path());
  Engine &e = h.engine;
  ConfigBlob packed, loose;
  packed.width = 1024;
  packed.height = 768;
  packed.title = "Packed";
  loose.title = "Loose";
  // The loose copy sits at a slash path on disk, while the pack member's name uses a backslash.
  WriteFile(dir / "znbin/zncfg.zbn", loose.Build());
  WritePack(dir / "data.zpf", {Member("znbin\\zncfg.zbn", packed.Build())});
  ASSERT_EQ(BuildIndex(e), 0);
  ASSERT_EQ(ReadGameConfig(e), 0);
  EXPECT_EQ(e.settings.screen_width, 1024u);
  EXPECT_EQ(e.settings.window_title, "Packed");
}

TEST(GameConfig, MissingFileIs104060) {
  TempDir dir;
  HeadlessEngine h(dir.path());
  EXPECT_LT(ReadGameConfig(h.engine), 0);
  EXPECT_EQ(h.engine.errors.last_code, 104060);
}

std::vector<std::uint8_t> Words(std::initializer_list<std::pair<int, std::uint32_t>> set,
                                std::size_t size = 128) {
  // The buffer is always 128 bytes, so word indices up to 31 fit. The later resize cuts the file,
  // and a size of 20 keeps only words 0 to 4.
  std::vector<std::uint8_t> b(128, 0);
  // Defaults a player's file would carry: everything on except the options.
  for (auto [word, value] : set)
    StoreU32(&b[4 * word], value);
  b.resize(size);
  return b;
}

// Each case writes its words as ZNCFG.DAT in a fresh game folder, reads the settings files, and
// checks the fields those words set.
TEST(EngineSettingsFile, WordsMapToSettings) {
  struct Case {
    const char *label;
    std::vector<std::uint8_t> file;
    std::function<void(const EngineSettings &)> check;
  };
  const Case cases[] = {
      {"scaling 3 -> 0", Words({{7, 3}}), [](auto &s) { EXPECT_EQ(s.scaling_mode, 0); }},
      {"scaling 0 -> 1", Words({{7, 0}}), [](auto &s) { EXPECT_EQ(s.scaling_mode, 1); }},
      {"scaling 1 -> 2", Words({{7, 1}}), [](auto &s) { EXPECT_EQ(s.scaling_mode, 2); }},
      {"scaling 4 keeps the default", Words({{7, 4}}),
       [](auto &s) { EXPECT_EQ(s.scaling_mode, 1); }},
      {"movie method 1 and bad value", Words({{0, 7}}),
       [](auto &s) { EXPECT_EQ(s.movie_method, 1); }},
      {"word 4 = 0 gives one worker", Words({{4, 0}}),
       [](auto &s) { EXPECT_EQ(s.max_worker_threads, 1); }},
      {"word 4 = 1 keeps four", Words({{4, 1}}),
       [](auto &s) { EXPECT_EQ(s.max_worker_threads, 4); }},
      {"full screen mode is the opposite", Words({{6, 1}}),
       [](auto &s) { EXPECT_EQ(s.full_screen_changes_mode, 0); }},
      {"20 bytes: missing words count as 0", Words({{0, 0}, {4, 1}, {6, 1}, {13, 1}}, 20),
       [](auto &s) {
         EXPECT_EQ(s.movie_method, 0);
         EXPECT_EQ(s.max_worker_threads, 4);
         EXPECT_EQ(s.full_screen_changes_mode, 1);
         EXPECT_EQ(s.use_16bit_textures, 0);
         EXPECT_EQ(s.scaling_mode, 1);
         EXPECT_EQ(s.dither_textures, 0);
       }},
      {"options", Words({{9, 1}, {10, 1}, {12, 1}, {13, 1}, {14, 1}, {22, 1}}),
       [](auto &s) {
         EXPECT_EQ(s.touch_gesture_option, 1);
         EXPECT_EQ(s.user_option, 1);
         EXPECT_EQ(s.skip_hardware_vertex_tier, 1);
         EXPECT_EQ(s.use_16bit_textures, 1);
         EXPECT_EQ(s.dither_textures, 1);
         EXPECT_EQ(s.disable_desktop_composition, 1);
       }},
      // The title-bar double-click switch is word 9, the word the touch gesture option shares;
      // word 5 is stored nowhere (see docs/settings.md).
      {"title-bar double-click from word 9", Words({{9, 1}}),
       [](auto &s) { EXPECT_EQ(s.title_bar_double_click, 1); }},
      {"word 5 is not the title-bar double-click", Words({{5, 1}}),
       [](auto &s) { EXPECT_EQ(s.title_bar_double_click, 0); }},
      {"word 9 out of range keeps the default", Words({{9, 2}}),
       [](auto &s) { EXPECT_EQ(s.title_bar_double_click, 0); }},
      {"fixed values come with the file", Words({}),
       [](auto &s) {
         EXPECT_EQ(s.use_direct3d, 0);
         EXPECT_EQ(s.second_filter_pass, 1);
         EXPECT_EQ(s.bilinear_scaling, 1);
         EXPECT_EQ(s.texture_tile_limit, 512);
         EXPECT_EQ(s.texture_tile_limit_small, 256);
         EXPECT_EQ(s.gpu_presents_frame, 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    HeadlessEngine h(dir.path());
    WriteFile(dir / "ZNCFG.DAT", c.file);
    ASSERT_EQ(ReadSettingsFiles(h.engine), 0);
    c.check(h.engine.settings);
  }
}

TEST(EngineSettingsFile, MissingFileChangesNothing) {
  TempDir dir;
  HeadlessEngine h(dir.path());
  // A fresh Engine supplies the defaults to compare against. use_direct3d, preset to 1, stays 1
  // because the fixed values come only with a file.
  Engine fresh;
  h.engine.settings.use_direct3d = 1;
  ASSERT_EQ(ReadSettingsFiles(h.engine), 0);
  EXPECT_EQ(h.engine.settings.use_direct3d, 1);
  EXPECT_EQ(h.engine.settings.scaling_mode, fresh.settings.scaling_mode);
  // Without a file, the save folder keeps its relative default.
  EXPECT_EQ(h.engine.settings.save_folder, "save\\");
}

// Word 21 of znsfs.dat picks the save folder mode: 1 uses the app data folder, 2 the documents
// folder and 3 a subfolder of it. Each of these ends in the game folder's name and save/, and a
// value of 4 falls back to mode 0.
TEST(SaveFolderFile, ModesPickTheUsersFolders) {
  struct Case {
    std::uint32_t mode;
    int expect_mode;
    std::string expect;
  };
  TempDir dir;
  std::string game = dir / "MyGame";
  std::filesystem::create_directories(game);
  const Case cases[] = {
      {0, 0, "save\\"},
      {1, 1, "/data/ZANOVE_SaveData/MyGame/save/"},
      {2, 2, "/docs/ZANOVE_SaveData/MyGame/save/"},
      {3, 3, "/docs/My Games/ZANOVE_SaveData/MyGame/save/"},
      {4, 0, "save\\"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    // The engine is rebuilt for each mode over the same game folder, and znsfs.dat is overwritten
    // each time.
    HeadlessEngine h(game);
    h.engine.core.app_data_folder = "/data";
    h.engine.core.documents_folder = "/docs";
    WriteFile(game + "/znsfs.dat", Words({{21, c.mode}}));
    ASSERT_EQ(ReadSettingsFiles(h.engine), 0);
    EXPECT_EQ(h.engine.settings.save_folder_mode, c.expect_mode);
    EXPECT_EQ(h.engine.settings.save_folder, c.expect);
  }
}

// Each case sets args[0]. A result of 1 means the switch was recognised and 0 that it was not, and
// /Info also records code 100000 and the dialog title checked below.
TEST(CommandLineSwitches, RecognisedWithoutCase) {
  struct Case {
    const char *arg;
    int result;
    std::int32_t code;
  };
  const Case cases[] = {
      {"/ZNCFG", 1, 0}, {"/zncfg", 1, 0}, {"/Info", 1, 100000}, {"/other", 0, 0}, {"", 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir dir;
    HeadlessEngine h(dir.path());
    h.engine.core.args[0] = c.arg;
    EXPECT_EQ(HandleCommandLineSwitches(h.engine), c.result);
    EXPECT_EQ(h.engine.errors.last_code, c.code);
    if (c.code == 100000) {
      EXPECT_EQ(h.engine.errors.dialog_title, "License Information");
    }
  }
}

} // namespace
} // namespace zn::test
