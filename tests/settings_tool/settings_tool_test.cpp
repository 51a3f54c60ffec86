// zanove-config end to end: what it shows and writes, checked with the engine's own reader, and
// the refusals that must leave the files as they were.
#include "engine/engine.h"
#include "platform/files.h"
#include "platform/process.h"
#include "resource/config.h"
#include "support/run_tool.h"
#include "support/test_engine.h"
#include "system/registry_store.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace zn::test {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string Get(const std::string &path) {
  std::vector<std::uint8_t> v;
  if (!ReadWholeFile(path, &v)) return "<missing>";
  return std::string(v.begin(), v.end());
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::string &err_file) {
  ToolRun run = RunTool(program, args, err_file);
  return {run.status, run.output, Get(err_file)};
}

class SettingsTool : public ::testing::Test {
protected:
  RunResult Config(std::vector<std::string> args) {
    args.insert(args.begin(), {"--game", game_.path()});
    return RunProgram("zanove-config", args, err_.path() + "/stderr.txt");
  }
  std::string Path(const char *name) const { return game_ / name; }
  void Put(const char *name, const std::vector<std::uint32_t> &words, std::size_t bytes) {
    std::string raw;
    for (std::uint32_t w : words)
      for (int b = 0; b < 4; ++b)
        raw.push_back(static_cast<char>(w >> (8 * b)));
    raw.resize(bytes, '\0');
    std::ofstream(Path(name), std::ios::binary) << raw;
  }
  // What the engine makes of the files now.
  EngineSettings Engine() {
    zn::Engine e;
    std::vector<std::uint8_t> bytes;
    if (ReadWholeFile(Path(kEngineSettingsFile), &bytes))
      ApplyEngineSettings(e, bytes.data(), bytes.size());
    bytes.clear();
    if (ReadWholeFile(Path(kSaveFolderFile), &bytes))
      ApplySaveFolderSettings(e, bytes.data(), bytes.size());
    return e.settings;
  }
  TempDir game_, err_;
};

TEST_F(SettingsTool, MissingFilesShowDefaultsAndASetCreatesOnlyItsFile) {
  RunResult show = Config({"--show"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("# zncfg.dat: no file"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nscaling=0\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\ndither-textures=1\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nsave-folder=0\n"), std::string::npos) << show.out;

  RunResult set = Config({"--set", "scaling=3", "--set", "textures-16bit=1"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Get(Path(kEngineSettingsFile)).size(), kSettingsFileBytes);
  EXPECT_FALSE(fs::exists(Path(kSaveFolderFile)));
  // The engine reads what the tool wrote: the new values, every other setting at its default.
  EngineSettings s = Engine();
  EngineSettings d;
  EXPECT_EQ(s.scaling_mode, 0); // word 3 is scaling mode 0
  EXPECT_EQ(s.use_16bit_textures, 1);
  EXPECT_EQ(s.dither_textures, d.dither_textures);
  EXPECT_EQ(s.movie_method, d.movie_method);
  EXPECT_EQ(s.max_worker_threads, d.max_worker_threads);
  EXPECT_EQ(s.full_screen_changes_mode, d.full_screen_changes_mode);
  EXPECT_TRUE(s.settings_file_present);
}

// A refused command exits 2 and leaves both files byte for byte.
// --show says where the engine will save for each mode, and that the folders outside the game
// are named after the game folder's name alone, so games of the same folder name share them.
TEST_F(SettingsTool, ShowSaysWhereSavesGoAndThatTheyAreSharedByName) {
  char real[4096];
  ASSERT_TRUE(realpath(game_.path().c_str(), real));
  const std::string folder = real;
  const std::string name = folder.substr(folder.rfind('/') + 1);
  for (std::uint32_t mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<std::uint32_t> words(22, 0);
    words[21] = mode;
    Put(kSaveFolderFile, words, 128);
    RunResult show = Config({"--show"});
    ASSERT_EQ(show.status, 0) << show.err;
    zn::Engine e;
    e.core.game_folder = folder;
    e.core.app_data_folder = UserDataFolder();
    e.core.documents_folder = UserDocumentsFolder();
    const std::string shared = " (shared by every game in a folder named \"" + name + "\")\n";
    const std::string saves = mode == 0 || mode == 4
                                  ? "# saves: " + folder + "/save/ (inside this game's folder"
                                  : "# saves: " + SaveFolderFor(e, static_cast<int>(mode)) + shared;
    EXPECT_NE(show.out.find("\nsave-folder=" + std::to_string(mode)), std::string::npos);
    EXPECT_NE(show.out.find(saves), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("# registry values: " + UserRegistryPath(folder) + shared),
              std::string::npos)
        << show.out;
  }
}

TEST_F(SettingsTool, BadNamesValuesAndOptionsChangeNothing) {
  Put(kEngineSettingsFile, {0, 1, 1, 1, 1, 0, 0, 2}, 128);
  Put(kSaveFolderFile, std::vector<std::uint32_t>(22, 0), 128);
  const std::string before = Get(Path(kEngineSettingsFile)) + Get(Path(kSaveFolderFile));
  const std::vector<std::vector<std::string>> cases = {
      {"--set", "scaling=4"},           // above the range
      {"--set", "save-folder=-1"},      // not a number of the range
      {"--set", "scaling="},            // no value
      {"--set", "scaling=99999999999"}, // would wrap in 32 bits
      {"--set", "scaling"},             // no '='
      {"--set", "no-such-setting=1"},
      {"--set", "user-option=1", "--set", "user-option=2"}, // one bad value spoils all
      {"--set", "user-option=1", "--reset"},                // two actions
      {"--frobnicate"},
      {"--set"},
  };
  for (const auto &args : cases) {
    RunResult r = Config(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_FALSE(r.err.empty()) << args.back();
    EXPECT_EQ(Get(Path(kEngineSettingsFile)) + Get(Path(kSaveFolderFile)), before) << args.back();
  }
}

// A short file is read as the engine reads it (missing words 0) and written back whole; words
// the engine does not read, and out-of-range values, stay as they were.
TEST_F(SettingsTool, DamagedAndForeignWordsAreReadAsTheEngineDoesAndKept) {
  Put(kEngineSettingsFile, {0, 1, 1, 1, 0}, 20);
  RunResult show = Config({"--show"});
  ASSERT_EQ(show.status, 0);
  EXPECT_NE(show.err.find("20 bytes"), std::string::npos) << show.err;
  EXPECT_NE(show.out.find("movie-method=0\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("worker-threads=0\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("dither-textures=0\n"), std::string::npos) << show.out; // word 14 missing

  ASSERT_EQ(Config({"--set", "user-option=1"}).status, 0);
  std::vector<std::uint32_t> want = {0, 1, 1, 1, 0};
  want.resize(32, 0);
  want[10] = 1;
  std::string raw = Get(Path(kEngineSettingsFile));
  ASSERT_EQ(raw.size(), 128u);
  std::uint32_t words[32];
  ReadSettingsWords(reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size(), words);
  EXPECT_EQ(std::vector<std::uint32_t>(words, words + 32), want);

  std::vector<std::uint32_t> foreign(32, 0);
  foreign[7] = 9;          // out of range: the engine keeps its default
  foreign[8] = 0xDEADBEEF; // a word the engine does not read
  Put(kEngineSettingsFile, foreign, 128);
  show = Config({});
  EXPECT_NE(show.out.find("scaling=9  # not 0..3"), std::string::npos) << show.out;
  ASSERT_EQ(Config({"--set", "dither-textures=0"}).status, 0);
  raw = Get(Path(kEngineSettingsFile));
  ReadSettingsWords(reinterpret_cast<const std::uint8_t *>(raw.data()), raw.size(), words);
  EXPECT_EQ(words[7], 9u);
  EXPECT_EQ(words[8], 0xDEADBEEFu);
  EXPECT_EQ(words[14], 0u);
}

TEST_F(SettingsTool, ResetWritesTheDefaultsIntoTheFileWhateverItsCase) {
  std::vector<std::uint32_t> odd(32, 1);
  odd[7] = 2;
  odd[21] = 3;
  Put("ZNCFG.DAT", odd, 128);
  Put("Znsfs.dat", odd, 128);
  ASSERT_EQ(Config({"--reset"}).status, 0);
  EXPECT_FALSE(fs::exists(game_ / "zncfg.dat")); // the existing file was replaced in place
  EXPECT_FALSE(fs::exists(game_ / "znsfs.dat"));
  ::rename((game_ / "ZNCFG.DAT").c_str(), Path(kEngineSettingsFile).c_str());
  ::rename((game_ / "Znsfs.dat").c_str(), Path(kSaveFolderFile).c_str());
  EngineSettings s = Engine(), d;
  EXPECT_EQ(s.scaling_mode, d.scaling_mode);
  EXPECT_EQ(s.movie_method, d.movie_method);
  EXPECT_EQ(s.dither_textures, d.dither_textures);
  EXPECT_EQ(s.use_16bit_textures, d.use_16bit_textures);
  EXPECT_EQ(s.user_option, d.user_option);
  EXPECT_EQ(s.max_worker_threads, d.max_worker_threads);
  EXPECT_EQ(s.full_screen_changes_mode, d.full_screen_changes_mode);
  EXPECT_EQ(s.save_folder_mode, 0);
}

TEST_F(SettingsTool, UnreadableFilesFailWithStatusOne) {
  fs::create_directory(Path(kEngineSettingsFile)); // a folder where the file should be
  RunResult r = Config({"--show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zncfg.dat"), std::string::npos) << r.err;
  EXPECT_EQ(RunProgram("zanove-config", {"--game", game_ / "missing"}, err_ / "e").status, 1);
}

// The engine's /zncfg switch starts the tool from beside itself on the game folder and ends.
TEST_F(SettingsTool, TheEngineSwitchStartsTheTool) {
  Put(kEngineSettingsFile, {1, 1, 1, 1, 1, 0, 0, 2}, 128);
  RunResult r = RunProgram("zanove", {"--headless", "--game", game_.path(), "/ZNCFG"}, err_ / "e");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("scaling=2\n"), std::string::npos) << r.out << r.err;
}

} // namespace
} // namespace zn::test
