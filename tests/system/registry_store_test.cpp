// The registry store: the user's file over the game's defaults, delete markers, the file
// format, and a round trip through the files.
#include "support/test_engine.h"
#include "system/registry_store.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace zn {
namespace {

constexpr const char *kDefaults = "[HKEY_CURRENT_USER\\Software\\Game]\n"
                                  "Path=C:\\Game\n"
                                  "Volume=80\n"
                                  "=default value\n"
                                  "[HKEY_CURRENT_USER\\Software\\Game\\Sub]\n"
                                  "Deep=1\n"
                                  "[HKEY_LOCAL_MACHINE\\Software\\Maker\\Game]\n"
                                  "Installed=yes\n";

std::string Read(const RegistryStore &s, const std::string &key, const std::string &name) {
  std::string out;
  return s.Read(key, name, &out) ? out : std::string("<none>");
}

TEST(RegistryStore, TheUserFileOverTheDefaults) {
  struct Case {
    const char *user;
    const char *key, *name, *want;
  };
  const Case cases[] = {
      {"", "HKEY_CURRENT_USER\\Software\\Game", "Path", "C:\\Game"},
      {"", "hkey_current_user\\software\\GAME", "path", "C:\\Game"}, // case does not matter
      {"", "HKEY_CURRENT_USER/Software//Game/", "Path", "C:\\Game"}, // nor the separators
      {"", "HKEY_CURRENT_USER\\Software\\Game", "", "default value"},
      {"", "HKEY_CURRENT_USER\\Software\\Game", "Missing", "<none>"},
      {"[HKEY_CURRENT_USER\\Software\\Game]\nPath=/home/game\n",
       "HKEY_CURRENT_USER\\Software\\Game", "Path", "/home/game"},
      {"[HKEY_CURRENT_USER\\Software\\Game]\nPath=/home/game\n",
       "HKEY_CURRENT_USER\\Software\\Game", "Volume", "80"},
      {"[HKEY_CURRENT_USER\\Software\\Game]\n-Volume\n", "HKEY_CURRENT_USER\\Software\\Game",
       "Volume", "<none>"},
      {"[-HKEY_CURRENT_USER\\Software\\Game]\n", "HKEY_CURRENT_USER\\Software\\Game", "Path",
       "<none>"},
      {"[-HKEY_CURRENT_USER\\Software\\Game]\n[HKEY_CURRENT_USER\\Software\\Game]\nNew=1\n",
       "HKEY_CURRENT_USER\\Software\\Game", "New", "1"},
      {"# a comment\n; another\n[HKEY_USERS\\X]\nA\\=B=C:\\new=1\n", "HKEY_USERS\\X", "A=B",
       "C:\\new=1"},
  };
  for (const Case &c : cases) {
    RegistryStore s;
    s.LoadTexts(kDefaults, c.user);
    EXPECT_EQ(Read(s, c.key, c.name), c.want) << c.user << " | " << c.key << " " << c.name;
  }
}

TEST(RegistryStore, DeletesHideDefaultsAndRefuseRootsAndParents) {
  RegistryStore s;
  s.LoadTexts(kDefaults, "");
  const std::string game = "HKEY_CURRENT_USER\\Software\\Game";
  EXPECT_FALSE(s.DeleteKey(""));
  EXPECT_FALSE(s.DeleteKey("HKEY_CURRENT_USER"));
  EXPECT_FALSE(s.DeleteKey("HKEY_CURRENT_USER\\"));
  EXPECT_FALSE(s.DeleteKey(game)); // it still has a subkey
  EXPECT_EQ(Read(s, game, "Path"), "C:\\Game");
  EXPECT_TRUE(s.DeleteValue(game, "volume"));
  EXPECT_FALSE(s.DeleteValue(game, "Volume")); // already gone
  EXPECT_EQ(Read(s, game, "Volume"), "<none>");
  EXPECT_TRUE(s.DeleteKey(game + "\\Sub"));
  EXPECT_FALSE(s.KeyExists(game + "\\Sub"));
  EXPECT_TRUE(s.DeleteKey(game));
  EXPECT_FALSE(s.KeyExists(game));
  EXPECT_EQ(Read(s, game, "Path"), "<none>");
  EXPECT_EQ(Read(s, "HKEY_LOCAL_MACHINE\\Software\\Maker\\Game", "Installed"), "yes");
  // Only markers are written: the defaults stay where they are.
  EXPECT_EQ(s.UserText(), "# ZANOVE registry: the values this game changed (see docs/system.md)\n"
                          "[-HKEY_CURRENT_USER\\Software\\Game]\n"
                          "[-HKEY_CURRENT_USER\\Software\\Game\\Sub]\n");
}

// Names and values that look like the file's own syntax survive writing and reading back.
TEST(RegistryStore, TheUserTextReadsBackAsWritten) {
  RegistryStore s;
  // Also a value ending in CRs, and a path that would begin with '-' (read as nothing, since
  // writing it back would make it a marker).
  s.LoadTexts("", "[\\-x]\nlost=1\n[HKEY_USERS\\K]\ncr=v\r\r\n\\-dash=v\n\\[br=[x]\n\\#h=#\nmulti="
                  "a\\nb\\\\c\n\\n\\\\=x\n\\=eq\\==1\n");
  const std::string text = s.UserText();
  RegistryStore again;
  again.LoadTexts("", text);
  EXPECT_EQ(again.UserText(), text);
  const std::pair<const char *, const char *> values[] = {
      {"cr", "v"},   {"-dash", "v"}, {"[br", "[x]"}, {"#h", "#"}, {"multi", "a\\nb\\\\c"},
      {"\n\\", "x"}, {"=eq=", "1"}};
  for (const auto &[name, want] : values)
    EXPECT_EQ(Read(again, "HKEY_USERS\\K", name), want) << name;
  EXPECT_EQ(text.find("lost"), std::string::npos) << text;
}

// A delete in one run is what the next run reads: the user's file is written (atomically) under
// XDG_CONFIG_HOME, in a folder named after the game folder, and the defaults are never touched.
TEST(RegistryStore, ADeleteLastsIntoTheNextRun) {
  test::TempDir dir;
  const std::string game = dir / "MyGame";
  std::filesystem::create_directories(game);
  { std::ofstream(game + "/registry.ini") << kDefaults; }
  const char *old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  const std::string user = UserRegistryPath(game);
  EXPECT_EQ(user, dir / "config/zanove/MyGame/registry.ini");
  {
    RegistryStore s;
    s.Load(game + "/registry.ini", user);
    ASSERT_TRUE(s.DeleteValue("HKEY_CURRENT_USER\\Software\\Game", "Path"));
    std::string error;
    ASSERT_TRUE(s.SaveUser(&error)) << error;
  }
  {
    RegistryStore s;
    s.Load(game + "/registry.ini", user);
    EXPECT_EQ(Read(s, "HKEY_CURRENT_USER\\Software\\Game", "Path"), "<none>");
    EXPECT_EQ(Read(s, "HKEY_CURRENT_USER\\Software\\Game", "Volume"), "80");
  }
  EXPECT_EQ(test::ReadText(game + "/registry.ini"), kDefaults);
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace zn
