// Fuzz target: a whole compiled game, run headless. A small game is assembled once; each input
// is a list of edits to its compiled files (records of file, offset and byte; a record with the
// top bit of its file byte cuts the file there), so every input, down to the empty one, is a
// game that starts, and the fuzzer's mutations become damage the engine must survive: it runs
// 30 frames, or until it stops, under a short --timeout.
#include "app/process.h"
#include "engine/engine.h"
#include "resource/pack_writer.h"
#include "znasm_core.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char kSource[] = R"(global int count, cells[4][3] = 2
global string name = "fuzz", lines[3]
global float speed = 1.5
SYSTEM_START:
  LAYER path="bg" no=1 image=""
  LAYEROP src="bg" srcno=1 canvas=1 x0=0 y0=0 x1=63 y1=47
  LAYEROP src="bg" srcno=1 fillpixel=1 value=0xFF204060
  loop
    count = count + 1
    cells[count % 4][1] = count * 3
    lines[count % 3] = name + str(count)
    call STEP
    if count > 5
      SYSCALL op=52 t1=lines[1]
    end
    WAIT frames=1
  end
STEP:
  speed = speed * 1.25
  LAYER path="bg" no=1 x=count y=count % 7 opacity=200
  return
)";

std::map<std::string, std::vector<std::uint8_t>> g_base;
std::string g_game;

void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::vector<zn::znasm::Diagnostic> errors;
  if (!zn::znasm::Assemble({{"main.zns", kSource}}, &g_base, &errors)) {
    std::fprintf(stderr, "fuzz_game: the base game does not assemble\n");
    std::abort();
  }
  char templ[] = "/tmp/zn-fuzz-game-XXXXXX";
  g_game = mkdtemp(templ);
  fs::create_directories(g_game + "/znbin");
  // A 64 x 48 screen with its main window shown; the rest of the configuration zero.
  std::vector<std::uint8_t> config(78, 0);
  config[16] = 64;
  config[20] = 48;
  config[24] = 1;
  const std::uint8_t order[] = {1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 0, 0};
  for (int i = 0; i < 12; ++i)
    config[28 + i] = order[i];
  // The configuration in a pack makes the folder a release layout: the engine starts no
  // compiler, and the damaged compiled files below are what it loads.
  zn::PackInput member;
  member.name = "znbin\\zncfg.zbn";
  member.bytes = config;
  std::string why;
  if (!zn::WritePackArchive(g_game + "/data.zpf", {member}, zn::PackWriteOptions{}, &why)) {
    std::fprintf(stderr, "fuzz_game: %s\n", why.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> files;
  std::vector<std::string> names;
  for (const auto &[name, bytes] : g_base) {
    names.push_back(name);
    files.push_back(bytes);
  }
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    auto &f = files[(data[i] & 0x7F) % files.size()];
    if (f.empty()) continue;
    const std::size_t at = (data[i + 1] | (data[i + 2] << 8)) % f.size();
    if (data[i] & 0x80)
      f.resize(at);
    else
      f[at] = data[i + 3];
  }
  for (std::size_t k = 0; k < files.size(); ++k)
    WriteFile(g_game + "/znbin/" + names[k], files[k]);

  zn::Engine e;
  e.options.headless = true;
  e.options.game_folder = g_game;
  e.options.frames = 30;
  e.options.timeout_seconds = 2;
  e.options.platform.virtual_time = true;
  e.options.platform.quiet = true;
  // No system font scan per input (fontconfig's caches would read as leaks); the game draws no
  // text.
  e.options.font_dirs = {g_game + "/fonts"};
  e.errors.shown_once = true; // reports are recorded, not printed: the log stays small
  e.platform = zn::CreatePlatform("headless", e.options.platform);
  char cwd[4096];
  const char *here = getcwd(cwd, sizeof cwd);
  zn::RunEngine(e);
  if (here && chdir(here) != 0) std::abort();
  return 0;
}
