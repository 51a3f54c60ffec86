// Helpers for tests that need an engine: a fresh Engine on a headless, virtual-time platform.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/engine.h"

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
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// An engine with a headless virtual-time platform, current for the test's lifetime.
struct HeadlessEngine {
  Engine engine;
  EngineScope scope{engine};
  explicit HeadlessEngine(const std::string& game_folder = ".") {
    engine.options.headless = true;
    engine.options.platform.virtual_time = true;
    engine.platform = CreatePlatform("headless", engine.options.platform);
    std::string err;
    engine.platform->Init(&err);
    engine.core.game_folder = game_folder;
  }
};

inline std::string BinDir() {
  const char* d = std::getenv("ZN_BIN_DIR");
  return d ? d : "build/bin";
}

} // namespace zn::test
