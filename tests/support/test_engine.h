// Helpers for tests that need an engine: a fresh Engine on a headless, virtual-time platform.
#pragma once
#include "engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zn::test {

// A temporary folder removed at the end of the test.
class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zntest-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// An engine with a headless virtual-time platform, current for the test's lifetime.
struct HeadlessEngine {
  Engine engine;
  EngineScope scope{engine};
  explicit HeadlessEngine(const std::string &game_folder = ".") {
    engine.options.headless = true;
    engine.options.platform.virtual_time = true;
    engine.platform = CreatePlatform("headless", engine.options.platform);
    std::string err;
    engine.platform->Init(&err);
    engine.core.game_folder = game_folder;
  }
};

// The whole contents of a file, or "" when it can't be read.
inline std::string ReadText(const std::string &path) {
  std::string out;
  if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

inline std::string BinDir() {
  const char *d = std::getenv("ZN_BIN_DIR");
#ifdef ZN_TEST_BIN_DIR
  if (!d) d = ZN_TEST_BIN_DIR;
#endif
  return d ? d : "build/bin";
}

// Writes znbin/zncfg.zbn with a screen size and an ASCII title (other settings zero).
inline void WriteGameConfig(const std::string &game, int width, int height,
                            const std::string &title) {
  std::filesystem::create_directories(game + "/znbin");
  std::vector<unsigned char> b(78, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(16, static_cast<std::uint32_t>(width));
  put32(20, static_cast<std::uint32_t>(height));
  put32(24, 1); // main window shown
  const unsigned char order[] = {1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 0, 0};
  for (int i = 0; i < 12; ++i)
    b[28 + i] = order[i];
  put32(56, 1); // window caption
  b[76] = static_cast<unsigned char>(title.size());
  b[77] = static_cast<unsigned char>(title.size() >> 8);
  b.insert(b.end(), title.begin(), title.end());
  std::FILE *f = std::fopen((game + "/znbin/zncfg.zbn").c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Places the script compiler of the development layout in `game`: znasm, which with no source
// list beside it has nothing to compile and lets the game start from its znbin files.
inline bool PlaceCompiler(const std::string &game) {
  std::error_code ec;
  std::filesystem::create_directories(game + "/system/DODud", ec);
  std::filesystem::remove(game + "/system/DODud/DODud", ec);
  std::filesystem::create_symlink(std::filesystem::absolute(BinDir() + "/znasm"),
                                  game + "/system/DODud/DODud", ec);
  return !ec;
}

// Makes a runnable game in `game`: the script source compiled with znasm, plus a configuration
// and the compiler that a loose-file game starts with.
inline bool MakeGame(const std::string &game, const std::string &source, int width = 320,
                     int height = 240) {
  std::string src = game + "/main.zns";
  std::FILE *f = std::fopen(src.c_str(), "wb");
  if (!f) return false;
  std::fwrite(source.data(), 1, source.size(), f);
  std::fclose(f);
  std::string cmd = BinDir() + "/znasm -o '" + game + "' '" + src + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  if (!std::filesystem::exists(game + "/znbin/zncfg.zbn"))
    WriteGameConfig(game, width, height, "test");
  return PlaceCompiler(game);
}

// A game whose SYSTEM task waits one frame forever.
constexpr const char *kIdleGame = "SYSTEM_START:\n  loop\n    WAIT frames=1\n  end\n";

} // namespace zn::test
