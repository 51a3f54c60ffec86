#include "platform/sdl/open_dialog.h"

#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace zn {
namespace {

std::atomic<bool> g_ended{false};
std::atomic<int> g_open{0};
std::atomic<pid_t> g_engine_pid{0};
// True on a thread inside a box. A forked child inherits the forking thread's copy, so in the
// child it says whether the fork came from inside a box.
thread_local bool t_in_dialog = false;

void AfterForkInChild() {
  if (!t_in_dialog) return;
  // The box's copy goes when the engine goes, however the engine ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_engine_pid.load()) _exit(1);
}

std::string LinkTarget(const std::string &path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// The parent of process `pid`, or 0.
pid_t ParentOf(const char *pid) {
  const std::string path = std::string("/proc/") + pid + "/stat";
  std::FILE *f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // "pid (name) state ppid ...": the name may hold spaces and parentheses; the last ')' ends it.
  const char *close = std::strrchr(buf, ')');
  int parent = 0;
  if (!close || std::sscanf(close + 1, " %*c %d", &parent) != 1) return 0;
  return static_cast<pid_t>(parent);
}

// Ends the processes that show our boxes: the engine's children that run the engine's own
// image (SDL's forked copy on X11) or zenity (SDL's box on Wayland). Programs the scripts
// started are left alone.
void EndBoxProcesses() {
  const std::string self = LinkTarget("/proc/self/exe");
  const pid_t me = getpid();
  DIR *dir = opendir("/proc");
  if (!dir) return;
  while (dirent *d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    if (ParentOf(d->d_name) != me) continue;
    const std::string exe = LinkTarget(std::string("/proc/") + d->d_name + "/exe");
    const std::size_t slash = exe.rfind('/');
    const std::string name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    if ((!self.empty() && exe == self) || name == "zenity")
      kill(static_cast<pid_t>(std::atoi(d->d_name)), SIGKILL);
  }
  closedir(dir);
}

} // namespace

OpenDialog::OpenDialog() {
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, AfterForkInChild); });
  g_engine_pid.store(getpid());
  t_in_dialog = true;
  // Counted before the check, and EndDialogs sets its flag before it counts: one of the two
  // always sees the other.
  g_open.fetch_add(1);
  allowed_ = !g_ended.load();
}

OpenDialog::~OpenDialog() {
  g_open.fetch_sub(1);
  t_in_dialog = false;
}

void EndDialogs() {
  g_ended.store(true);
  if (g_open.load() > 0) EndBoxProcesses();
}

} // namespace zn
