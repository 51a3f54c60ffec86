// Engine configuration: the game's znbin\zncfg.zbn, the player's zncfg.dat (engine settings)
// and znsfs.dat (save folder), and the command-line switches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zn {

struct Engine;

constexpr const char *kGameConfigName = "znbin\\zncfg.zbn";
constexpr const char *kEngineSettingsFile = "zncfg.dat";
constexpr const char *kSaveFolderFile = "znsfs.dat";
constexpr const char *kSettingsToolName = "zanove-config";
constexpr std::size_t kSettingsFileBytes = 128; // 32 little-endian words
constexpr std::size_t kMaxTitleBytes = 128;
// Screen size of znbin\zncfg.zbn: both 0 (the desktop's size), or each side in its range.
constexpr std::uint32_t kMinScreenWidth = 128;
constexpr std::uint32_t kMinScreenHeight = 16;
constexpr std::uint32_t kMaxScreenSide = 8192;
constexpr std::uint32_t kMaxFrameThread = 1; // FrameThread is 0 or 1
// Build settings that name the save folder of modes 1-3.
constexpr const char *kPublisherName = "ZANOVE";

// Applies the bytes of znbin\zncfg.zbn to the settings. Returns 0, or -1 after reporting
// 901020 (screen size, frame thread), 901000 (title) or 104010 (file too short).
int ApplyGameConfig(Engine &e, const std::uint8_t *data, std::size_t size);
// Finds and reads znbin\zncfg.zbn through the resource lookup, then applies it. Returns 0 or
// -1 after a message.
int LoadGameConfig(Engine &e);
// Applies the words of zncfg.dat (as far as `size` goes; missing bytes count as 0), then the
// fixed values that come with the file.
void ApplyEngineSettings(Engine &e, const std::uint8_t *data, std::size_t size);
// Applies znsfs.dat and fills the save folder.
void ApplySaveFolderSettings(Engine &e, const std::uint8_t *data, std::size_t size);
// The save folder for a mode (0..3) with the product name of this game.
std::string SaveFolderFor(const Engine &e, int mode);
// Derives the frame texture size from the screen size when still 0.
void DeriveFrameTextureSize(Engine &e);

// -- the layout of zncfg.dat and znsfs.dat, shared by the engine and the settings tool --------

// One word of a settings file as players name it (docs/settings.md). A value outside
// min..max leaves the engine's default; `fallback` is the value that gives that default.
struct SettingsWord {
  const char *name;
  const char *file; // kEngineSettingsFile or kSaveFolderFile
  int word;
  std::uint32_t min, max, fallback;
  const char *meaning;
};
constexpr int kSettingsWordCount = 32;
// Every setting that the engine reads, in word order, zncfg.dat first.
const SettingsWord *SettingsWords(std::size_t *count);
const SettingsWord *FindSettingsWord(const std::string &name);
// Copies up to 128 bytes into 32 little-endian words; missing bytes are 0.
void ReadSettingsWords(const std::uint8_t *data, std::size_t size,
                       std::uint32_t words[kSettingsWordCount]);
// The words of a file that hold the engine's defaults (the words it does not read stay 0).
void DefaultSettingsWords(const char *file, std::uint32_t words[kSettingsWordCount]);
// Replaces a settings file atomically with the 32 words (128 bytes). False with a reason.
bool WriteSettingsFile(const std::string &path, const std::uint32_t words[kSettingsWordCount],
                       std::string *error);

} // namespace zn
