// Single-instance guards against a hostile neighbour: files and folders planted in the guard's
// place are never followed or trusted, and the running copy is found through the lock.
#include "platform/process.h"
#include "support/test_engine.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zn {
namespace {

namespace fs = std::filesystem;

// Points the guards at a fresh runtime folder for the test's lifetime.
class Guards : public ::testing::Test {
protected:
  // Saves any existing XDG_RUNTIME_DIR before pointing it at a fresh temporary folder, so each
  // test starts with no guard folder and TearDown can put the variable back.
  void SetUp() override {
    const char *old = std::getenv("XDG_RUNTIME_DIR");
    had_old_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  // Restores the saved value, or unsets the variable if there was none, so later tests see the
  // environment as it was.
  void TearDown() override {
    if (had_old_)
      setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  // The folder the guards are expected to create under the runtime folder; the first test checks
  // it is made with mode 0700.
  std::string Folder() const { return runtime_ / "zanove"; }

  test::TempDir runtime_;
  std::string old_;
  bool had_old_ = false;
};

// Reads the whole file as bytes; if the file cannot be opened the iterator range is empty and the
// result is "".
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `fn` in a child process; its exit status.
template <typename Fn> int InChild(Fn fn) {
  // The child leaves through _exit with fn's result, so it never returns into the test framework.
  // The parent gets the exit code, or 128 plus the signal number if the child was killed: SIGKILL
  // (9) gives 137.
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Guards, AHeldGuardShutsOutOtherProcessesAndGoesAwayOnRelease) {
  auto g = NamedGuard::TryAcquire("c:game:");
  ASSERT_NE(g, nullptr);
  const std::string path = GuardPath("c:game:");
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::exists(path));
  struct stat st {};
  ASSERT_EQ(stat(Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Each child lambda returns 0 for the expected outcome. Here the parent still holds "c:game:",
  // so the child's acquire must fail.
  EXPECT_EQ(InChild([] { return NamedGuard::TryAcquire("c:game:") ? 1 : 0; }), 0);
  EXPECT_EQ(InChild([] { return NamedGuard::TryAcquire("c:other:") ? 0 : 1; }), 0);
  g.reset();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(InChild([] { return NamedGuard::TryAcquire("c:game:") ? 0 : 1; }), 0);
}

TEST_F(Guards, ASymlinkPlantedAsTheGuardFileIsNeverFollowed) {
  test::TempDir elsewhere;
  const std::string victim = elsewhere / "precious.txt";
  std::ofstream(victim) << "keep me";
  const std::string path = GuardPath("c:game:");
  ASSERT_FALSE(path.empty());
  // Plants a link to the victim file exactly where the guard file would go, before any guard
  // exists.
  ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
  auto g = NamedGuard::TryAcquire("c:game:"); // the game runs, unguarded
  EXPECT_NE(g, nullptr);
  g.reset();
  // The victim's text is unchanged, so nothing was written through the link, and the link itself
  // is left in place.
  EXPECT_EQ(Slurp(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_FALSE(SignalGuardHolder("c:game:"));
}

TEST_F(Guards, UnsafeGuardFoldersAreNotUsed) {
  struct Case {
    const char *what;
    void (*plant)(const std::string &folder, const std::string &elsewhere);
    bool needs_root;
  };
  const Case cases[] = {
      {"open to everyone",
       [](const std::string &f, const std::string &) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0777);
       },
       false},
      {"a symlink to another folder",
       [](const std::string &f, const std::string &e) { symlink(e.c_str(), f.c_str()); }, false},
      {"owned by another user",
       [](const std::string &f, const std::string &) {
         mkdir(f.c_str(), 0700);
         if (chown(f.c_str(), 65534, 65534) != 0) {
         }
       },
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue; // only root can give a folder away
    // Clears whatever the previous case planted, then plants this case's folder.
    fs::remove_all(Folder());
    test::TempDir elsewhere;
    c.plant(Folder(), elsewhere.path());
    // An empty path means the planted folder was refused as a guard location.
    EXPECT_EQ(GuardPath("c:game:"), "");
    auto g = NamedGuard::TryAcquire("c:game:");
    EXPECT_NE(g, nullptr);
    // Nothing was created through a symlinked folder.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    fs::remove(Folder());
  }
}

TEST_F(Guards, TheRunningCopyIsFoundThroughItsLockNeverThroughTheFile) {
  // A bystander whose pid is written into a guard file nobody holds is left alone.
  pid_t bystander = fork();
  // The bystander child sleeps in pause() until some signal arrives.
  if (bystander == 0) {
    pause();
    _exit(0);
  }
  const std::string path = GuardPath("c:game:");
  // Writes the bystander's pid into the guard file without holding its lock.
  std::ofstream(path) << bystander << "\n";
  EXPECT_FALSE(SignalGuardHolder("c:game:"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int status = 0;
  // With WNOHANG, waitpid returns 0 only while the bystander is still running.
  EXPECT_EQ(waitpid(bystander, &status, WNOHANG), 0) << "the bystander was signalled";
  kill(bystander, SIGKILL);
  waitpid(bystander, &status, 0);

  // The holder itself gets the request to come to the front.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // The handler is installed before the lock is taken, so a request sent as soon as the parent
    // reads from the pipe is never lost.
    InstallActivationHandler();
    auto g = NamedGuard::TryAcquire("c:game:");
    char one = g ? 1 : 0;
    if (write(ready[1], &one, 1) != 1) _exit(3);
    // Polls for up to 500 × 10 ms = 5 s. The child exits 0 on a request, 2 on timeout, and 3 if
    // the pipe write failed.
    for (int i = 0; i < 500; ++i) {
      if (TakeActivationRequest()) _exit(0);
      usleep(10000);
    }
    _exit(2);
  }
  char one = 0;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  ASSERT_EQ(one, 1);
  EXPECT_TRUE(SignalGuardHolder("c:game:"));
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

} // namespace
} // namespace zn
