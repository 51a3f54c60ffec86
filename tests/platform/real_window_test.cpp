// The SDL backend in a real X server (Xvfb): the engine opens its window, runs paced frames,
// shows what it composed, and shuts down cleanly. Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_engine.h"

extern char** environ;

namespace zn {
namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const std::string& e : extra_env) env_store.push_back(e);
  std::vector<char*> env;
  for (std::string& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An Xvfb server on a free display number for the life of the object.
class VirtualDisplay {
public:
  VirtualDisplay() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    for (int n = 90 + getpid() % 50; n < 200; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      pid_ = Spawn({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {});
      for (int i = 0; i < 100 && pid_ > 0; ++i) {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display_ = ":" + std::to_string(n);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      break;
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitExit(pid_);
    }
  }
  const std::string& name() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(RealWindow, EngineRunsPacedFramesInAnXWindowAndQuits) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), test::kIdleGame));
  auto t0 = std::chrono::steady_clock::now();
  pid_t p = Spawn({test::BinDir() + "/zanove", "--frames", "60", "--game", game.path()},
                  {"DISPLAY=" + x.name(), "SDL_AUDIODRIVER=dummy"});
  ASSERT_GT(p, 0);
  EXPECT_EQ(WaitExit(p), 0);
  // 60 frames at 60 per second are paced in real time: about one second, not a busy loop.
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_GE(took.count(), 900);
}

} // namespace
} // namespace zn
