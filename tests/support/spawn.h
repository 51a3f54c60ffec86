// Starting the project's programs as child processes with a deadline (for runs that might
// hang: a hang becomes a failure, not a stuck test).
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace zn::test {

// Starts `args` with standard error into `err_file` (when named) and `env` as its environment
// (null: this process's). `search_path` looks args[0] up on PATH. -1 on failure.
inline pid_t SpawnWith(const std::vector<std::string> &args, char *const *env,
                       const std::string &err_file, bool search_path) {
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!err_file.empty())
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  char *const *environment = env ? env : environ;
  const int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environment)
                             : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Starts `args` (args[0] a path) with standard error into `err_file` (when named). -1 on
// failure.
inline pid_t SpawnProcess(const std::vector<std::string> &args, const std::string &err_file = "") {
  return SpawnWith(args, nullptr, err_file, false);
}

// The exit status (128 + signal for a killed process), or -1 when the process had to be killed
// after `seconds`.
inline int WaitExitWithin(pid_t pid, int seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace zn::test
