// Damaged games end, whatever the damage: copies of the demo whose compiled scripts or pack are
// damaged by a seeded generator each run to an end within seconds, with status 0 or 1 and no
// sanitizer report. ZN_DAMAGED_RUNS sets how many copies run (100 by default; more for a long
// soak).
#include "support/spawn.h"
#include "support/test_engine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

} // namespace
} // namespace zn
