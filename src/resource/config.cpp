// Engine configuration files and the command-line switches.
#include "resource/config.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/safe_write.h"
#include "platform/text.h"
#include "resource/name_utils.h"
#include "resource/pack_format.h"
#include "resource/resource_lookup.h"
#include "resource/startup_steps.h"
#include "script/error_codes.h"

#include <cstring>
#include <vector>

namespace zn {
namespace {

void ReadWords(const std::uint8_t *data, std::size_t size, std::uint32_t words[32]) {
  // Both settings files go through this one decoder, so they share the 128-byte, 32-word layout.
  ReadSettingsWords(data, size, words);
}

bool ReadSettingsFile(const Engine &e, const char *name, std::vector<std::uint8_t> *out) {
  std::string path;
  // An empty game folder means the current directory. A missing or unreadable file gives false,
  // and callers then keep their defaults.
  const std::string &folder = e.core.game_folder.empty() ? std::string(".") : e.core.game_folder;
  return FindGameFile(folder, name, &path) && ReadWholeFile(path, out);
}

// Rounds a side up to the next of 256, 512, 1024 or 2048: 800 and 600 both give 1024, 2048 stays
// 2048, and anything above 2048 gives 4096.
int TextureSide(std::uint32_t n) {
  for (int side : {256, 512, 1024, 2048})
    if (n <= static_cast<std::uint32_t>(side)) return side;
  return 4096;
}

// Trailing slashes are stripped first, so "/games/foo/" gives "foo". An empty name, ".", or "/"
// (whose last part is empty) all give "game".
std::string FolderName(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  std::size_t cut = p.rfind('/');
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  return name.empty() || name == "." ? std::string("game") : name;
}

} // namespace

// -- znbin\zncfg.zbn ---------------------------------------------------------------------------

int ApplyGameConfig(Engine &e, const std::uint8_t *data, std::size_t size) {
  // The title starts at byte 78, after its 16-bit length at byte 76. A file shorter than that is
  // reported as a read error naming the config file.
  constexpr std::size_t kTitleAt = 78;
  if (!data || size < kTitleAt) return ReportErrorNoLocation(err::kFileRead, 1, kGameConfigName);
  std::uint32_t width = LoadU32(data + 16);
  std::uint32_t height = LoadU32(data + 20);
  std::uint32_t shown = LoadU32(data + 24);
  std::uint32_t frame_thread = LoadU32(data + 40);
  std::size_t title_length = LoadU16(data + 76);

  EngineSettings &s = e.settings;
  // Both sides 0 selects the desktop size, or 800x600 when the desktop size is unknown. A single 0
  // fails the range check, because the minimums are 128 and 16.
  if (width != 0 || height != 0) {
    if (width < kMinScreenWidth || width > kMaxScreenSide || height < kMinScreenHeight ||
        height > kMaxScreenSide)
      return ReportErrorNoLocation(err::kConfigRange, 1);
  } else {
    width = static_cast<std::uint32_t>(e.core.desktop_width > 0 ? e.core.desktop_width : 800);
    height = static_cast<std::uint32_t>(e.core.desktop_height > 0 ? e.core.desktop_height : 600);
  }
  if (title_length > kMaxTitleBytes) return ReportErrorNoLocation(err::kTitleTooLong, 1);
  // Safe to subtract because size is at least kTitleAt here. The title must fit in the bytes after
  // byte 78.
  if (size - kTitleAt < title_length)
    return ReportErrorNoLocation(err::kFileRead, 1, kGameConfigName);
  if (frame_thread > kMaxFrameThread) return ReportErrorNoLocation(err::kConfigRange, 1);

  // Every check runs before the first assignment, so a rejected file leaves the settings
  // unchanged.
  s.screen_width = width;
  s.screen_height = height;
  s.main_window_shown = static_cast<std::uint8_t>(shown);
  // The image order takes bytes 28 to 35 and the sound order bytes 36 to 39. Each single-byte flag
  // below is the first byte of its four-byte word.
  std::memcpy(s.image_extension_order, data + 28, 8);
  std::memcpy(s.sound_extension_order, data + 36, 4);
  s.frame_thread = static_cast<std::uint8_t>(frame_thread);
  s.debug_mode = data[44];
  s.sound_enabled = data[48];
  s.resizable_frame = data[52];
  s.window_caption = data[56];
  s.reserved_option = data[60];
  s.loose_first_in_development = data[64];
  s.loose_first_in_release = data[68];
  s.window_title.assign(reinterpret_cast<const char *>(data + kTitleAt), title_length);
  // An empty title becomes one space.
  if (s.window_title.empty()) s.window_title = " ";
  // Runs after the screen size is set. It fills only texture sides that are still 0, so sides set
  // earlier are kept.
  DeriveFrameTextureSize(e);
  return 0;
}

int LoadGameConfig(Engine &e) {
  FileRecord rec;
  if (ReadGameFile(e, kGameConfigName, &rec, false) != 0) return -1;
  // On success the bytes are applied in place; rec keeps ownership of the buffer.
  return ApplyGameConfig(e, rec.data.get(), rec.size);
}

void DeriveFrameTextureSize(Engine &e) {
  EngineSettings &s = e.settings;
  if (s.frame_texture_width == 0) s.frame_texture_width = TextureSide(s.screen_width);
  if (s.frame_texture_height == 0) s.frame_texture_height = TextureSide(s.screen_height);
}

// -- zncfg.dat and znsfs.dat -------------------------------------------------------------------

void ApplyEngineSettings(Engine &e, const std::uint8_t *data, std::size_t size) {
  std::uint32_t w[32];
  // A word out of its range leaves the current setting. Word 4 acts only when it is 0 (one worker
  // thread); 1 leaves max_worker_threads as it was.
  ReadWords(data, size, w);
  EngineSettings &s = e.settings;
  auto flag = [&](int word, std::uint8_t *out) {
    if (w[word] <= 1) *out = static_cast<std::uint8_t>(w[word]);
  };
  flag(0, &s.movie_method);
  flag(1, &s.use_mmx_kernels);
  flag(2, &s.use_sse_kernels);
  flag(3, &s.use_sse2_kernels);
  if (w[4] == 0) s.max_worker_threads = 1;
  // Inverted: 0 in the file sets full_screen_changes_mode to 1, and 1 sets it to 0.
  if (w[6] <= 1) s.full_screen_changes_mode = w[6] == 0 ? 1 : 0;
  // Rotated by one: 0 to 1, 1 to 2, 2 to 3, 3 to 0.
  if (w[7] <= 3) s.scaling_mode = static_cast<std::uint8_t>((w[7] + 1) % 4);
  // Word 9 is the title-bar double-click switch (the window procedure reads it); the touch
  // gesture option, which nothing reads, is the same word. Word 5 is not read.
  flag(9, &s.touch_gesture_option);
  flag(9, &s.title_bar_double_click);
  flag(10, &s.user_option);
  flag(12, &s.skip_hardware_vertex_tier);
  flag(13, &s.use_16bit_textures);
  flag(14, &s.dither_textures);
  if (w[15] <= 2) s.reserved_word15 = static_cast<std::uint8_t>(w[15]);
  flag(22, &s.disable_desktop_composition);
  // A player who ran the settings tool gets the CPU presenter and these renderer defaults.
  s.settings_file_present = true;
  s.use_direct3d = 0;
  s.second_filter_pass = 1;
  s.bilinear_scaling = 1;
  s.texture_tile_limit = 512;
  s.texture_tile_limit_small = 256;
  s.sampler_mag_linear = 1;
  s.sampler_min_linear = 1;
  s.sampler_mip_point = 1;
  s.gpu_presents_frame = 0;
}

std::string SaveFolderFor(const Engine &e, int mode) {
  // The product name is the game folder's name, so two games never share a save folder.
  std::string tail =
      std::string("/") + kPublisherName + "_SaveData/" + FolderName(e.core.game_folder) + "/save/";
  switch (mode) {
  case 1:
    // An empty folder override falls back to the user's folder, asked for on each call.
    return (e.core.app_data_folder.empty() ? UserDataFolder() : e.core.app_data_folder) + tail;
  case 2:
    return (e.core.documents_folder.empty() ? UserDocumentsFolder() : e.core.documents_folder) +
           tail;
  case 3:
    return (e.core.documents_folder.empty() ? UserDocumentsFolder() : e.core.documents_folder) +
           "/My Games" + tail;
  // Mode 0, and any mode outside 1 to 3, gives the relative "save\\".
  default:
    return "save\\";
  }
}

void ApplySaveFolderSettings(Engine &e, const std::uint8_t *data, std::size_t size) {
  std::uint32_t w[32];
  ReadWords(data, size, w);
  // A value above 3 keeps the current mode. The folder is recomputed either way.
  if (w[21] <= 3) e.settings.save_folder_mode = static_cast<int>(w[21]);
  e.settings.save_folder = SaveFolderFor(e, e.settings.save_folder_mode);
}

// -- the settings files' layout ---------------------------------------------------------------

namespace {

// The names are the settings tool's; ApplyEngineSettings and ApplySaveFolderSettings above
// give each word's effect.
const SettingsWord kSettingsWords[] = {
    {"movie-method", kEngineSettingsFile, 0, 0, 1, 1,
     "1 plays movies through the filter-graph player, 0 through the simple player"},
    {"mmx-kernels", kEngineSettingsFile, 1, 0, 1, 1, "kept for the file's sake, not used"},
    {"sse-kernels", kEngineSettingsFile, 2, 0, 1, 1, "0 keeps the pixel kernels off SSE"},
    {"sse2-kernels", kEngineSettingsFile, 3, 0, 1, 1, "0 keeps the pixel kernels off SSE2"},
    {"worker-threads", kEngineSettingsFile, 4, 0, 1, 1,
     "0 draws with one worker thread, 1 with one per processor (at most 4)"},
    {"fullscreen-keeps-resolution", kEngineSettingsFile, 6, 0, 1, 0,
     "1 keeps the monitor's resolution in full screen, 0 picks a display mode for the game"},
    {"scaling", kEngineSettingsFile, 7, 0, 3, 0,
     "full-screen scaling: 0 fit with bars, 1 fill and crop, 2 stretch, 3 unscaled"},
    {"title-double-click", kEngineSettingsFile, 9, 0, 1, 0,
     "1 reports a double-click on the title bar to the scripts instead of maximizing (the word "
     "also holds the touch gesture option, which nothing reads)"},
    {"user-option", kEngineSettingsFile, 10, 0, 1, 0, "a switch that the game's scripts read"},
    {"skip-hardware-vertex-tier", kEngineSettingsFile, 12, 0, 1, 0,
     "1 starts the GPU renderer with its second-best device tier"},
    {"textures-16bit", kEngineSettingsFile, 13, 0, 1, 0,
     "1 keeps layer textures in 16 bits per pixel"},
    {"dither-textures", kEngineSettingsFile, 14, 0, 1, 1, "1 dithers 16-bit textures"},
    {"disable-composition", kEngineSettingsFile, 22, 0, 1, 0,
     "1 switches desktop composition off while the game runs"},
    {"save-folder", kSaveFolderFile, 21, 0, 3, 0,
     "where saves go: 0 save/ in the game folder, 1 the data folder, 2 documents, "
     "3 documents/My Games"},
};

} // namespace

const SettingsWord *SettingsWords(std::size_t *count) {
  *count = sizeof kSettingsWords / sizeof kSettingsWords[0];
  return kSettingsWords;
}

const SettingsWord *FindSettingsWord(const std::string &name) {
  for (const SettingsWord &w : kSettingsWords) {
    // An exact, case-sensitive match on the tool's name. Unknown names give nullptr.
    if (name == w.name) return &w;
  }
  return nullptr;
}

void ReadSettingsWords(const std::uint8_t *data, std::size_t size,
                       std::uint32_t words[kSettingsWordCount]) {
  // raw starts zeroed, so short or null data give 0 words, and bytes beyond 128 are ignored.
  std::uint8_t raw[kSettingsFileBytes] = {};
  if (data) std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
  for (int i = 0; i < kSettingsWordCount; ++i)
    words[i] = LoadU32(raw + 4 * i);
}

void DefaultSettingsWords(const char *file, std::uint32_t words[kSettingsWordCount]) {
  for (int i = 0; i < kSettingsWordCount; ++i)
    words[i] = 0;
  for (const SettingsWord &w : kSettingsWords) {
    // Only entries for the named file, matched by strcmp, set their fallback. For zncfg.dat this
    // gives word 0 the value 1 and word 6 the value 0; words not listed stay 0.
    if (std::strcmp(w.file, file) == 0) words[w.word] = w.fallback;
  }
}

bool WriteSettingsFile(const std::string &path, const std::uint32_t words[kSettingsWordCount],
                       std::string *error) {
  std::uint8_t raw[kSettingsFileBytes];
  // Each word is written low byte first, e.g. 0x0102 becomes 02 01 00 00, which is the 32
  // little-endian words that ReadSettingsWords reads back.
  for (int i = 0; i < kSettingsWordCount; ++i) {
    for (int b = 0; b < 4; ++b)
      raw[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
  }
  return ReplaceFileAtomically(path, raw, sizeof raw, error);
}

// -- start-up steps ----------------------------------------------------------------------------

int ReadSettingsFiles(Engine &e) {
  std::vector<std::uint8_t> bytes;
  // Without zncfg.dat, neither the renderer defaults nor settings_file_present are set.
  if (ReadSettingsFile(e, kEngineSettingsFile, &bytes))
    ApplyEngineSettings(e, bytes.data(), bytes.size());
  bytes.clear();
  // Without znsfs.dat the save folder is still filled, from the current mode.
  if (ReadSettingsFile(e, kSaveFolderFile, &bytes))
    ApplySaveFolderSettings(e, bytes.data(), bytes.size());
  else
    e.settings.save_folder = SaveFolderFor(e, e.settings.save_folder_mode);
  return 0;
}

int HandleCommandLineSwitches(Engine &e) {
  // Reads args[0], so args must hold at least one element.
  const std::string &first = e.core.args[0];
  if (EqualsNoCase(first, "/zncfg")) {
    std::string exe = ExecutablePath();
    // The tool is looked for in the executable's folder, or in "." when the path has no slash.
    std::size_t cut = exe.rfind('/');
    std::string tool = (cut == std::string::npos ? std::string(".") : exe.substr(0, cut)) + "/" +
                       kSettingsToolName;
    std::string error;
    std::string folder = e.core.game_folder.empty() ? std::string(".") : e.core.game_folder;
    if (!IsRegularFile(tool) || !StartProcess({tool, "/zncfg", "--game", folder}, &error)) {
      ShowMessageText(Sjis("エラー").c_str(),
                      Sjis("設定ツール zanove-config が見つかりません。\nエンジンと同じフォルダに"
                           "置いてください。"));
    }
    // Returns 1 whether or not the tool started; the message covers a missing tool and a failed
    // start alike.
    return 1;
  }
  if (EqualsNoCase(first, "/info")) {
    // Sets the dialog title before reporting, so the notices appear under it.
    e.errors.dialog_title = "License Information";
    ReportErrorPlainNoLocation(err::kLicenceNotices, 0);
    return 1;
  }
  // 0 means neither switch matched.
  return 0;
}

int ReadGameConfig(Engine &e) {
  // Any nonzero result from LoadGameConfig becomes -1.
  return LoadGameConfig(e) == 0 ? 0 : -1;
}

} // namespace zn
