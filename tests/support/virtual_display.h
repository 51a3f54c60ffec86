// Running the engine against a real X server (Xvfb) in tests: the server, the engine started
// with its own environment, and the processes a run leaves on the machine.
#pragma once
#include "support/spawn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zn::test {

// Starts `args` (args[0] looked up on PATH) with the environment plus `extra_env`, whose
// variables replace inherited ones of the same name; standard error goes to `err_file` when
// named. -1 on failure.
inline pid_t SpawnWithEnv(const std::vector<std::string> &args,
                          const std::vector<std::string> &extra_env,
                          const std::string &err_file = "") {
  std::vector<std::string> env_store;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string &x : extra_env)
      replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!replaced) env_store.push_back(entry);
  }
  for (const std::string &e : extra_env)
    env_store.push_back(e);
  std::vector<char *> env;
  for (std::string &e : env_store)
    env.push_back(e.data());
  env.push_back(nullptr);
  return SpawnWith(args, env.data(), err_file, true);
}

// The exit status of `pid`, 128 + the signal when it was killed.
inline int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Checks `done` every 20 ms until it holds (true) or `seconds` have passed (false).
inline bool WaitUntil(const std::function<bool()> &done, double seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The processes whose command line holds `text` as one of its arguments or inside one (a run's
// own game folder names the engine and every copy of it).
inline std::vector<pid_t> ProcessesNaming(const std::string &text) {
  std::vector<pid_t> found;
  DIR *dir = opendir("/proc");
  if (!dir) return found;
  while (dirent *d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    std::FILE *f = std::fopen((std::string("/proc/") + d->d_name + "/cmdline").c_str(), "rb");
    if (!f) continue;
    std::string cmdline;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      cmdline.append(buf, n);
    std::fclose(f);
    // A zombie has an empty command line: it holds nothing of the display any more.
    if (cmdline.find(text) != std::string::npos) found.push_back(std::atoi(d->d_name));
  }
  closedir(dir);
  return found;
}

// The children of `parent` (from /proc/PID/stat).
inline std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  DIR *dir = opendir("/proc");
  if (!dir) return found;
  while (dirent *d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    std::FILE *f = std::fopen((std::string("/proc/") + d->d_name + "/stat").c_str(), "r");
    if (!f) continue;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    char state = 0;
    int ppid = 0;
    if (close && std::sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
        state != 'Z')
      found.push_back(std::atoi(d->d_name));
  }
  closedir(dir);
  return found;
}

// Runs a shell command and returns its standard output (empty on failure).
inline std::string CaptureOutput(const std::string &command) {
  std::string out;
  if (std::FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

// An Xvfb server on a free display number for the life of the object; `name` is empty when
// there is none (Xvfb not installed).
class VirtualDisplay {
public:
  VirtualDisplay() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    for (int n = 90 + getpid() % 50; n < 200; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      pid_ = SpawnWithEnv({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24",
                           "-nolisten", "tcp"},
                          {});
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (pid_ > 0 && WaitUntil([&] { return std::filesystem::exists(socket); }, 5))
        display_ = ":" + std::to_string(n);
      break;
    }
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitExit(pid_);
    }
  }
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;
  const std::string &name() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

} // namespace zn::test
