// Damaged games end, whatever the damage: copies of the demo whose compiled scripts or pack are
// damaged by a seeded generator each run to an end within seconds, with status 0 or 1 and no
// sanitizer report. ZN_DAMAGED_RUNS sets how many copies run (100 by default; more for a long
// soak).
#include "resource/pack_writer.h"
#include "support/spawn.h"
#include "support/test_engine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace zn {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Spill(const fs::path &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// One kind of damage, chosen by the generator: flipped bytes, a length field made huge, a
// truncation, or a run of zeros.
std::string Damage(std::string bytes, std::mt19937 &rng, std::string *what) {
  if (bytes.empty()) return bytes;
  auto at = [&] { return std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng); };
  switch (rng() % 4) {
  case 0: {
    int n = 1 + static_cast<int>(rng() % 8);
    *what = "flip " + std::to_string(n) + " bytes";
    for (int i = 0; i < n; ++i)
      bytes[at()] ^= static_cast<char>(1 + rng() % 255);
    break;
  }
  case 1: {
    std::size_t p = at();
    *what = "0xFFFFFFFF at " + std::to_string(p);
    for (std::size_t i = p; i < p + 4 && i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(0xFF);
    break;
  }
  case 2: {
    std::size_t p = at();
    *what = "cut at " + std::to_string(p);
    bytes.resize(p);
    break;
  }
  default: {
    std::size_t p = at();
    std::size_t n = 1 + rng() % 64;
    *what = "zeros at " + std::to_string(p);
    for (std::size_t i = p; i < p + n && i < bytes.size(); ++i)
      bytes[i] = 0;
    break;
  }
  }
  return bytes;
}

TEST(DamagedGames, EveryDamagedCopyOfTheDemoEndsCleanly) {
  const fs::path demo = fs::path(test::BinDir()) / "../games/demo";
  if (!fs::exists(demo / "data.zpf")) GTEST_SKIP() << "the demo game is not built";
  std::vector<fs::path> files = {"data.zpf", "zncfg.dat"};
  for (const auto &f : fs::directory_iterator(demo / "znbin"))
    files.push_back(fs::path("znbin") / f.path().filename());
  std::vector<std::string> pristine;
  for (const fs::path &f : files)
    pristine.push_back(Slurp(demo / f));

  int runs = 100;
  if (const char *n = std::getenv("ZN_DAMAGED_RUNS")) runs = std::max(1, std::atoi(n));
  test::TempDir game;
  fs::create_directories(game / "znbin");
  std::mt19937 rng(20261214);
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < files.size(); ++i)
      Spill(game / files[i].string(), pristine[i]);
    const std::size_t victim = rng() % files.size();
    std::string what;
    Spill(game / files[victim].string(), Damage(pristine[victim], rng, &what));
    SCOPED_TRACE("run " + std::to_string(run) + ": " + files[victim].string() + ", " + what);
    const std::string err = game / "stderr.txt";
    pid_t pid = test::SpawnProcess({test::BinDir() + "/zanove", "--headless", "--virtual-time",
                                    "--frames", "120", "--answer", "no", "--game", game.path()},
                                   err);
    ASSERT_GT(pid, 0);
    const int status = test::WaitExitWithin(pid, 10);
    const std::string out = Slurp(err);
    EXPECT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << out.substr(0, 2000);
    for (const char *report : {"Sanitizer", "runtime error:"})
      EXPECT_EQ(out.find(report), std::string::npos) << out.substr(0, 4000);
  }
}

// A release copy of the demo (its compiled scripts packed as well) whose pack headers are
// damaged. A damaged header is never passed over in silence nor taken for a development layout
// without its compiler (whose answer is the licence notices): every run ends with status 0 or 1
// and names the damaged pack; damage that leaves the game unable to start ends with status 1.
TEST(DamagedGames, DamagedPackHeadersNameThePack) {
  const fs::path demo = fs::path(test::BinDir()) / "../games/demo";
  if (!fs::exists(demo / "data.zpf")) GTEST_SKIP() << "the demo game is not built";
  std::vector<PackInput> scripts;
  for (const auto &f : fs::directory_iterator(demo / "znbin")) {
    PackInput in;
    in.name = "znbin\\" + f.path().filename().string();
    in.source_path = f.path().string();
    scripts.push_back(in);
  }
  test::TempDir game;
  std::string why;
  ASSERT_TRUE(WritePackArchive(game / "scripts.zpf", scripts, PackWriteOptions{}, &why)) << why;
  const std::string pristine_scripts = Slurp(game / "scripts.zpf");
  const std::string pristine_data = Slurp(demo / "data.zpf");
  Spill(game / "zncfg.dat", Slurp(demo / "zncfg.dat"));

  auto put32 = [](std::string &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto get32 = [](const std::string &b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
  };
  struct Case {
    const char *label;
    const char *pack;
    bool must_fail; // the game cannot start: status 1
    std::function<void(std::string &)> damage;
  };
  const Case cases[] = {
      {"undamaged", "", false, [](std::string &) {}},
      {"magic zeroed", "scripts.zpf", true, [](std::string &b) { b.replace(0, 4, 4, '\0'); }},
      {"magic flipped", "scripts.zpf", true, [](std::string &b) { b[1] ^= 0x10; }},
      {"cut inside the magic", "scripts.zpf", true, [](std::string &b) { b.resize(2); }},
      {"empty", "scripts.zpf", true, [](std::string &b) { b.clear(); }},
      {"cut inside the header", "scripts.zpf", true, [](std::string &b) { b.resize(20); }},
      {"version 0", "scripts.zpf", true, [&](std::string &b) { put32(b, 4, 0); }},
      {"entry count one more", "scripts.zpf", true,
       [&](std::string &b) { put32(b, 8, get32(b, 8) + 1); }},
      {"entry count one less", "scripts.zpf", true,
       [&](std::string &b) { put32(b, 8, get32(b, 8) - 1); }},
      {"table size one more", "scripts.zpf", true,
       [&](std::string &b) { put32(b, 12, get32(b, 12) + 1); }},
      {"table size one less", "scripts.zpf", true,
       [&](std::string &b) { put32(b, 12, get32(b, 12) - 1); }},
      {"table size huge", "scripts.zpf", true, [&](std::string &b) { put32(b, 12, 0xFFFFFFFF); }},
      // The pictures' pack: the scripts still start, without their pictures.
      {"pictures: magic zeroed", "data.zpf", false,
       [](std::string &b) { b.replace(0, 4, 4, '\0'); }},
      {"pictures: entry count one less", "data.zpf", true,
       [&](std::string &b) { put32(b, 8, get32(b, 8) - 1); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string scripts_bytes = pristine_scripts, data_bytes = pristine_data;
    c.damage(std::string(c.pack) == "data.zpf" ? data_bytes : scripts_bytes);
    Spill(game / "scripts.zpf", scripts_bytes);
    Spill(game / "data.zpf", data_bytes);
    const std::string err = game / "stderr.txt";
    pid_t pid = test::SpawnProcess({test::BinDir() + "/zanove", "--headless", "--virtual-time",
                                    "--frames", "30", "--answer", "no", "--game", game.path()},
                                   err);
    ASSERT_GT(pid, 0);
    const int status = test::WaitExitWithin(pid, 10);
    const std::string out = Slurp(err);
    if (*c.pack == '\0') {
      ASSERT_EQ(status, 0) << "the undamaged release copy must run\n" << out.substr(0, 2000);
      continue;
    }
    EXPECT_TRUE(status == 0 || status == 1) << "status " << status << "\n" << out.substr(0, 2000);
    if (c.must_fail) EXPECT_EQ(status, 1) << out.substr(0, 2000);
    EXPECT_NE(out.find(c.pack), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(out.find("has no script compiler"), std::string::npos) << out.substr(0, 2000);
  }
}

} // namespace
} // namespace zn
