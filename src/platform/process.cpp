// Processes, guards, dynamic libraries and user folders on POSIX systems.
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zn {
namespace {

std::atomic<bool> g_activation_requested{false};

void OnActivationSignal(int) {
  g_activation_requested.store(true);
}

std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A folder fit for guard files: a real folder (not a symlink), ours, and closed to everyone
// else. Anything else in its place may have been planted by another user.
bool SafeGuardFolder(const std::string &dir, std::string *why) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) {
    *why = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
    *why = "not a folder (a symlink or a file in its place)";
    return false;
  }
  if (st.st_uid != getuid()) {
    *why = "owned by another user";
    return false;
  }
  if ((st.st_mode & 0777) != 0700) {
    *why = "open to other users (mode is not 0700)";
    return false;
  }
  return true;
}

// Folder for guard files: the user's runtime folder, else a per-user folder in /tmp (which
// anyone could have created first, hence the checks). Empty, with a warning once, when the
// folder is not safe to use.
std::string GuardFolder() {
  std::string dir = Env("XDG_RUNTIME_DIR");
  if (dir.empty() || access(dir.c_str(), W_OK) != 0)
    dir = "/tmp/zanove-" + std::to_string(getuid());
  else
    dir += "/zanove";
  mkdir(dir.c_str(), 0700);
  std::string why;
  if (SafeGuardFolder(dir, &why)) return dir;
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true))
    std::fprintf(stderr, "zanove: not using %s for single-instance guards: %s\n", dir.c_str(),
                 why.c_str());
  return std::string();
}

// The whole file, for the record locks of the guards.
struct flock WholeFile(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  l.l_len = 0;
  return l;
}

// Reaps started children in the background so they never linger as zombies.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

} // namespace

// Guard names are paths with ":" separators; the file name is a 64-bit FNV-1a digest so
// that any name length and character set maps to a safe file name.
std::string GuardPath(const std::string &name) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "/guard-%016llx.lock", static_cast<unsigned long long>(h));
  std::string folder = GuardFolder();
  return folder.empty() ? folder : folder + buf;
}

bool StartProcess(const std::vector<std::string> &argv, std::string *error) {
  if (argv.empty()) {
    if (error) *error = "no program";
    return false;
  }
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return false;
  }
  ReapLater(pid);
  return true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !HasEnded()) ReapLater(pid_);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string> &argv,
                                                  std::string *error) {
  if (argv.empty()) {
    if (error) *error = "no program";
    return nullptr;
  }
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports a failed exec (missing, not executable) as its result.
  int rc = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return nullptr;
  }
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  return child;
}

bool ChildProcess::HasEnded() {
  if (ended_ || pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  ended_ = true;
  if (r == pid_) {
    if (WIFEXITED(status))
      status_ = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
      status_ = 128 + WTERMSIG(status);
  }
  return true;
}

bool OpenWithAssociatedProgram(const std::string &path) {
  return StartProcess({"xdg-open", path});
}

std::string AssociatedProgram(const std::string &path) {
  // The desktop's choice for text files; VISUAL/EDITOR are what terminal users set.
  std::string editor = Env("VISUAL");
  if (editor.empty()) editor = Env("EDITOR");
  (void)path;
  return editor;
}

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = 0;
  return std::string(buf);
}

NamedGuard::~NamedGuard() {
  Release();
}

std::unique_ptr<NamedGuard> NamedGuard::TryAcquire(const std::string &name) {
  std::string path = GuardPath(name);
  auto g = std::unique_ptr<NamedGuard>(new NamedGuard());
  // No safe folder: run unguarded rather than let a planted file decide.
  if (path.empty()) return g;
  // A holder removes its file when it ends; a file replaced between our open and our lock is
  // not the guard any more, so the lock is taken again on the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A symlink (or worse) in the guard's place: never followed; the game runs unguarded.
      std::fprintf(stderr, "zanove: guard file %s unusable: %s\n", path.c_str(),
                   std::strerror(errno));
      return g;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
      close(fd);
      std::fprintf(stderr, "zanove: guard file %s is not ours\n", path.c_str());
      return g;
    }
    struct flock l = WholeFile(F_WRLCK);
    if (fcntl(fd, F_SETLK, &l) != 0) {
      close(fd);
      return nullptr; // another process holds it
    }
    struct stat now {};
    if (stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      g->fd_ = fd;
      g->path_ = path;
      return g;
    }
    close(fd);
  }
  return nullptr;
}

std::unique_ptr<NamedGuard> NamedGuard::Acquire(const std::string &name, int timeout_ms) {
  for (int waited = 0;; waited += 5) {
    if (auto g = TryAcquire(name)) return g;
    if (waited >= timeout_ms) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedGuard::Release() {
  if (fd_ >= 0) {
    // Removed while still locked: a copy that opened it meanwhile finds it replaced or gone
    // once it has its lock, and opens the path again.
    unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
  }
}

bool SignalGuardHolder(const std::string &name) {
  std::string path = GuardPath(name);
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel names the process that holds the lock; the file's contents prove nothing.
  struct flock l = WholeFile(F_WRLCK);
  int rc = fcntl(fd, F_GETLK, &l);
  close(fd);
  if (rc != 0 || l.l_type == F_UNLCK) return false;
  if (l.l_pid <= 0 || l.l_pid == getpid()) return false;
  return kill(l.l_pid, SIGUSR1) == 0;
}

bool TakeActivationRequest() {
  return g_activation_requested.exchange(false);
}

void InstallActivationHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnActivationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const std::string &path, std::string *error) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (error) {
      const char *e = dlerror();
      *error = e ? e : "dlopen failed";
    }
    return nullptr;
  }
  auto lib = std::unique_ptr<DynamicLibrary>(new DynamicLibrary());
  lib->handle_ = h;
  return lib;
}

void *DynamicLibrary::Symbol(const char *name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string UserDataFolder() {
  std::string d = Env("XDG_DATA_HOME");
  if (!d.empty()) return d;
  std::string home = Env("HOME");
  return home.empty() ? std::string("/tmp") : home + "/.local/share";
}

std::string UserConfigFolder() {
  std::string d = Env("XDG_CONFIG_HOME");
  if (!d.empty() && d[0] == '/') return d;
  std::string home = Env("HOME");
  return home.empty() ? std::string("/tmp") : home + "/.config";
}

std::string UserDocumentsFolder() {
  std::string d = Env("XDG_DOCUMENTS_DIR");
  if (!d.empty()) return d;
  std::string home = Env("HOME");
  if (home.empty()) return "/tmp";
  std::string docs = home + "/Documents";
  struct stat st;
  if (stat(docs.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return docs;
  return home;
}

int ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace zn
