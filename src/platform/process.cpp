// Processes, guards, dynamic libraries and user folders on POSIX systems.
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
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

// Folder for guard files: the user's runtime folder, else a per-user folder in /tmp.
std::string GuardFolder() {
  std::string dir = Env("XDG_RUNTIME_DIR");
  if (dir.empty() || access(dir.c_str(), W_OK) != 0) {
    dir = "/tmp/zanove-" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    return dir;
  }
  dir += "/zanove";
  mkdir(dir.c_str(), 0700);
  return dir;
}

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
  return GuardFolder() + buf;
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
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  char pid[32];
  int len = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
  if (ftruncate(fd, 0) == 0) {
    ssize_t w = pwrite(fd, pid, static_cast<std::size_t>(len), 0);
    (void)w;
  }
  auto g = std::unique_ptr<NamedGuard>(new NamedGuard());
  g->fd_ = fd;
  g->path_ = path;
  return g;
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
    // The file stays: unlinking a lock file races with a copy that just opened it.
    if (ftruncate(fd_, 0) != 0) {
    }
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }
}

bool SignalGuardHolder(const std::string &name) {
  std::string path = GuardPath(name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Only a held lock proves the pid inside belongs to a live holder.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!held) flock(fd, LOCK_UN);
  char buf[32] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  if (!held || n <= 0) return false;
  int pid = std::atoi(buf);
  if (pid <= 0 || pid == getpid()) return false;
  return kill(pid, SIGUSR1) == 0;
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
