#include "app/process.h"
#include "engine/engine.h"
#include "platform/platform_relay.h"
#include "support/spawn.h"
#include "support/test_engine.h"

#include <chrono>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zn {
namespace {

int RunHeadless(const std::string &folder, std::int64_t frames, std::uint32_t *clock_after) {
  Engine e;
  e.options.headless = true;
  e.options.platform.virtual_time = true;
  e.options.game_folder = folder;
  e.options.frames = frames;
  e.platform = CreatePlatform("headless", e.options.platform);
  char cwd[4096];
  std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
  int rc = RunEngine(e);
  if (clock_after) *clock_after = e.platform->Now();
  EXPECT_EQ(chdir(here.c_str()), 0);
  return rc;
}

TEST(EngineRun, IdleGameRunsPacedFramesAndExitsCleanly) {
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), test::kIdleGame));
  std::uint32_t clock = 0;
  EXPECT_EQ(RunHeadless(game.path(), 120, &clock), 0);
  // The sum of 120 frame budgets at 60 frames per second (16.16 accumulator).
  EXPECT_EQ(clock, 1999u);
}

// With the frame thread the same frames run at the same pace, and the thread has ended by
// the time the engine returns.
TEST(EngineRun, FrameThreadRunsTheSamePacedFramesAndEnds) {
  for (const char *config : {"", "config framethread=1\n"}) {
    SCOPED_TRACE(config);
    test::TempDir game;
    ASSERT_TRUE(test::MakeGame(game.path(), std::string(config) + test::kIdleGame));
    Engine e;
    e.options.headless = true;
    e.options.platform.virtual_time = true;
    e.options.game_folder = game.path();
    e.options.frames = 120;
    e.platform = CreatePlatform("headless", e.options.platform);
    char cwd[4096];
    std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
    EXPECT_EQ(RunEngine(e), 0);
    EXPECT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(e.settings.frame_thread, config[0] ? 1 : 0);
    EXPECT_EQ(e.frame.frame_counter, 120);
    EXPECT_EQ(e.platform->Now(), 1999u);
    EXPECT_EQ(e.core.frame_thread_state.load(), config[0] ? 9 : 0);
    // The backend is the engine's own again, not the relay of the frame-thread run.
    EXPECT_STREQ(e.platform->Name(), "headless");
    EXPECT_EQ(dynamic_cast<PlatformRelay *>(e.platform.get()), nullptr);
  }
}

TEST(EngineRun, MissingGameFolderFails) {
  EXPECT_EQ(RunHeadless("/nonexistent/zanove-game", 1, nullptr), 1);
}

pid_t Spawn(const std::vector<std::string> &args) {
  return test::SpawnProcess(args);
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using test::WaitExitWithin;
pid_t SpawnToFile(const std::vector<std::string> &args, const std::string &err_file) {
  return test::SpawnProcess(args, err_file);
}

// A fatal report while the compiled scripts load (here a damaged opcode in a string variable's
// initial value) ends the start with status 1, with one thread and with the frame thread; it
// used to leave the main loop idling forever.
TEST(EngineRun, FatalReportWhileScriptsLoadEndsTheStart) {
  for (const char *config : {"", "config framethread=1\n"}) {
    SCOPED_TRACE(config);
    test::TempDir game;
    ASSERT_TRUE(test::MakeGame(game.path(), std::string(config) + "global string s = \"abc\"\n" +
                                                test::kIdleGame));
    // The declaration file ends with the string's initial value: opcode, u16 length, "abc".
    std::string decls = test::ReadText(game / "znbin/znv.zbn");
    ASSERT_GE(decls.size(), 8u);
    ASSERT_EQ(decls.substr(decls.size() - 5), "\"abc\"");
    decls[decls.size() - 8] = static_cast<char>(0xEE);
    std::FILE *f = std::fopen((game / "znbin/znv.zbn").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(decls.data(), 1, decls.size(), f);
    std::fclose(f);
    pid_t pid = SpawnToFile({test::BinDir() + "/zanove", "--headless", "--virtual-time", "--frames",
                             "30", "--game", game.path()},
                            game / "stderr.txt");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExitWithin(pid, 20), 1);
    EXPECT_NE(test::ReadText(game / "stderr.txt").find("error 900030"), std::string::npos);
  }
}

// --timeout ends a run whose script loops without waiting, with status 3 and the place it was
// running; a run that ends in time is not affected.
TEST(EngineRun, TimeoutStopsALoopWithoutAWaitAndNamesItsPlace) {
  const std::string busy = "global int n\nSYSTEM_START:\n  WAIT frames=3\n  loop\n"
                           "    n = n + 1\n  end\n";
  for (const char *config : {"", "config framethread=1\n"}) {
    SCOPED_TRACE(config);
    test::TempDir game;
    ASSERT_TRUE(test::MakeGame(game.path(), std::string(config) + busy));
    pid_t pid = SpawnToFile({test::BinDir() + "/zanove", "--headless", "--virtual-time",
                             "--timeout", "0.5", "--game", game.path()},
                            game / "stderr.txt");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExitWithin(pid, 20), 3);
    // Stopped inside the loop: its body or its end (the configuration line comes first).
    const std::string err = test::ReadText(game / "stderr.txt");
    const std::string where = "stopped in task \"SYSTEM\", script main.zns line ";
    const std::size_t at = err.find(where);
    ASSERT_NE(at, std::string::npos) << err;
    const int line = std::atoi(err.c_str() + at + where.size()) - (config[0] ? 1 : 0);
    EXPECT_TRUE(line == 5 || line == 6) << err;
  }
  test::TempDir idle;
  ASSERT_TRUE(test::MakeGame(idle.path(), test::kIdleGame));
  pid_t pid = Spawn({test::BinDir() + "/zanove", "--headless", "--virtual-time", "--frames", "5",
                     "--timeout", "30", "--game", idle.path()});
  EXPECT_EQ(WaitExitWithin(pid, 20), 0);
  EXPECT_EQ(WaitExit(Spawn({test::BinDir() + "/zanove", "--timeout", "0"})), 2);
}

// A game that asks for more memory than the machine gives (here 4,000,000 strings of 4000
// bytes under a 1 GB address-space limit) gets the out-of-memory report and ends with status 1,
// not an abort.
TEST(EngineRun, AVariableTooLargeForMemoryIsReportedNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators need more address space than the limit leaves";
#else
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), "global string zs[4000000] = \"" +
                                              std::string(4000, 'x') + "\"\n" + test::kIdleGame));
  const std::string err = game / "stderr.txt";
  pid_t pid = SpawnToFile({"/bin/sh", "-c",
                           "ulimit -v 1000000; exec \"$0\" --headless --virtual-time --frames 5 "
                           "--game \"$1\"",
                           test::BinDir() + "/zanove", game.path()},
                          err);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExitWithin(pid, 60), 1);
  EXPECT_NE(test::ReadText(err).find("error 100010"), std::string::npos) << test::ReadText(err);
#endif
}

TEST(EngineRun, SecondCopyOfTheSameGameExitsAtOnce) {
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), test::kIdleGame));
  std::string zanove = test::BinDir() + "/zanove";
  // The first copy runs in real time for up to 20 seconds. Its main window is created after it
  // holds its guards, so the window's journal line says the guards are taken.
  const std::string journal = game / "first-journal.txt";
  pid_t first = Spawn(
      {zanove, "--headless", "--frames", "1200", "--game", game.path(), "--journal", journal});
  ASSERT_GT(first, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::ReadText(journal).find("window 1 create") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the first copy never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_t second = Spawn({zanove, "--headless", "--frames", "1200", "--game", game.path()});
  ASSERT_GT(second, 0);
  EXPECT_EQ(WaitExit(second), 0);
  // "At once" means without playing: the first copy, 1200 real-time frames long, still runs.
  int status = 0;
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the second copy waited for the first";
  // A copy of another game is not affected by the first.
  test::TempDir other;
  ASSERT_TRUE(test::MakeGame(other.path(), test::kIdleGame));
  pid_t third =
      Spawn({zanove, "--headless", "--virtual-time", "--frames", "3", "--game", other.path()});
  EXPECT_EQ(WaitExit(third), 0);
  kill(first, SIGTERM);
  WaitExit(first);
  // The guard died with the process: a new copy starts normally.
  pid_t again =
      Spawn({zanove, "--headless", "--virtual-time", "--frames", "3", "--game", game.path()});
  EXPECT_EQ(WaitExit(again), 0);
}

TEST(EngineRun, BadOptionsExitWithTwo) {
  std::string zanove = test::BinDir() + "/zanove";
  EXPECT_EQ(WaitExit(Spawn({zanove, "--frames", "many"})), 2);
  EXPECT_EQ(WaitExit(Spawn({zanove, "--no-such-option"})), 2);
  EXPECT_EQ(WaitExit(Spawn({zanove, "--headless", "--answer", "maybe"})), 2);
  EXPECT_EQ(WaitExit(Spawn({zanove, "--headless", "--answers"})), 2);
  EXPECT_EQ(WaitExit(Spawn({zanove, "--answers", "answers.txt"})), 2); // needs --headless
  EXPECT_EQ(WaitExit(Spawn({zanove, "--headless", "--journal"})), 2);
  // Files the platform can't open end the start with status 1.
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), test::kIdleGame));
  EXPECT_EQ(WaitExit(Spawn({zanove, "--headless", "--frames", "1", "--game", game.path(),
                            "--answers", game / "missing.txt"})),
            1);
  EXPECT_EQ(WaitExit(Spawn({zanove, "--headless", "--frames", "1", "--game", game.path(),
                            "--journal", game / "no/such/folder/journal.txt"})),
            1);
  // An input file that is a folder, and frame dumps that can't be written: status 1.
  for (const std::vector<std::string> &extra :
       std::vector<std::vector<std::string>>{{"--input", game.path()},
                                             {"--dump-frame", game / "no/such/folder/last.png"},
                                             {"--dump-frame", game / "no/such/folder/f%d.png"}}) {
    std::vector<std::string> args = {zanove, "--headless", "--virtual-time", "--frames",
                                     "2",    "--game",     game.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(WaitExit(Spawn(args)), 1) << extra[0] << " " << extra[1];
  }
  EXPECT_EQ(WaitExit(Spawn({zanove, "--help"})), 0);
}

// Eng() on a thread without an engine (a worker, the sound thread) is a fault of the caller:
// checked builds stop there with a message instead of reading through null.
TEST(EngineDeathTest, EngOnAThreadWithoutAnEngineStopsInCheckedBuilds) {
#if ZN_CHECK_ENGINE
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread worker([] { (void)Eng(); });
        worker.join();
      },
      "thread without an engine");
#else
  GTEST_SKIP() << "release builds leave the check out";
#endif
}

} // namespace
} // namespace zn
