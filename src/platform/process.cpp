// Processes, guards, dynamic libraries and user folders on POSIX systems.
#include "platform/process.h"

#include <algorithm>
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
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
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

namespace {

// Starts `argv` with an argument vector (never a shell): looked up on PATH when `search_path`,
// else argv[0] is the path itself. posix_spawn reports a failed exec (missing, not
// executable) as its result.
// The C form of an argument vector (null-terminated, the strings still owned by `argv`), or
// an empty one with `error` set when there is no program to start.
std::vector<char *> CArguments(const std::vector<std::string> &argv, std::string *error) {
  std::vector<char *> args;
  if (argv.empty()) {
    if (error) *error = "no program";
    return args;
  }
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

bool Spawn(const std::vector<std::string> &argv, const posix_spawn_file_actions_t *actions,
           bool search_path, pid_t *pid, std::string *error) {
  std::vector<char *> args = CArguments(argv, error);
  if (args.empty()) return false;
  int rc = search_path ? posix_spawnp(pid, args[0], actions, nullptr, args.data(), environ)
                       : posix_spawn(pid, args[0], actions, nullptr, args.data(), environ);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return false;
  }
  return true;
}

// posix_spawn cannot ask for a parent-death signal, so fork and exec by hand. Between the two
// only async-signal-safe calls: everything the child needs is made before the fork. A failed
// exec comes back through a close-on-exec pipe, as posix_spawn reports it.
bool SpawnEndingWithParent(const std::vector<std::string> &argv, pid_t *pid, std::string *error) {
  std::vector<char *> args = CArguments(argv, error);
  if (args.empty()) return false;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    if (error) *error = std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    // A mask or an ignore inherited from the starting thread would swallow the signal.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &dfl, nullptr);
    // The parent may have died before the signal was asked for: then nobody would send it.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    execve(args[0], args.data(), environ);
    const int why = errno;
    ssize_t ignored = write(report[1], &why, sizeof why);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int why = 0;
  ssize_t n;
  while ((n = read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof why)) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (error) *error = std::strerror(why);
    return false;
  }
  *pid = child;
  return true;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

} // namespace

bool StartProcess(const std::vector<std::string> &argv, std::string *error) {
  pid_t pid = 0;
  if (!Spawn(argv, nullptr, true, &pid, error)) return false;
  ReapLater(pid);
  return true;
}

bool RunProcessAndWait(const std::vector<std::string> &argv, std::string *error) {
  pid_t pid = 0;
  if (!Spawn(argv, nullptr, true, &pid, error)) return false;
  WaitFor(pid);
  return true;
}

bool RunProcessForOutput(const std::vector<std::string> &argv, std::string *output) {
  output->clear();
  if (argv.empty()) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const bool started = Spawn(argv, &actions, true, &pid, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return false;
  }
  constexpr std::size_t kLimit = 65536;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Read on past the limit so that the child never blocks on a full pipe.
    if (output->size() < kLimit)
      output->append(buf, std::min(static_cast<std::size_t>(n), kLimit - output->size()));
  }
  close(fds[0]);
  const int status = WaitFor(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view params) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  while (i < params.size()) {
    const char c = params[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (in_argument) args.push_back(current);
      current.clear();
      in_argument = false;
      ++i;
      continue;
    }
    in_argument = true;
    if (c == '\\') {
      std::size_t run = 0;
      while (i < params.size() && params[i] == '\\') {
        ++run;
        ++i;
      }
      if (i < params.size() && params[i] == '"') {
        current.append(run / 2, '\\');
        if (run % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even run leaves the quote to the next round, where it groups.
      } else {
        current.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < params.size() && params[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (in_argument) args.push_back(current);
  return args;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !HasEnded()) ReapLater(pid_);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string> &argv,
                                                  std::string *error) {
  return Start(argv, Options{}, error);
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string> &argv,
                                                  const Options &options, std::string *error) {
  pid_t pid = 0;
  if (!(options.end_with_parent ? SpawnEndingWithParent(argv, &pid, error)
                                : Spawn(argv, nullptr, false, &pid, error)))
    return nullptr;
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess());
  child->pid_ = pid;
  return child;
}

void ChildProcess::Terminate(int grace_ms) {
  if (HasEnded()) return;
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (!HasEnded()) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      ended_ = true;
      status_ = 128 + SIGKILL;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

bool ShellOpen(const std::string &path, const std::string &params, bool wait) {
  std::vector<std::string> argv;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
    // A relative name must not be looked up on PATH: it names the file beside the game.
    argv.push_back(path.find('/') == std::string::npos ? "./" + path : path);
    for (std::string &a : SplitWindowsCommandLine(params))
      argv.push_back(std::move(a));
  } else {
    // xdg-open takes one file or address and no parameters for the program it picks.
    argv = {"xdg-open", path};
  }
  return wait ? RunProcessAndWait(argv) : StartProcess(argv);
}

namespace {

// GIO, when its library is installed, answers as the desktop itself does.
struct GioFunctions {
  void *(*file_new_for_path)(const char *) = nullptr;
  void *(*file_query_info)(void *, const char *, int, void *, void **) = nullptr;
  const char *(*file_info_get_content_type)(void *) = nullptr;
  void *(*app_info_get_default_for_type)(const char *, int) = nullptr;
  const char *(*app_info_get_executable)(void *) = nullptr;
  char *(*find_program_in_path)(const char *) = nullptr;
  void (*object_unref)(void *) = nullptr;
  void (*free)(void *) = nullptr;
  void (*error_free)(void *) = nullptr;
  bool ok = false;
};

const GioFunctions &Gio() {
  static const GioFunctions gio = [] {
    GioFunctions g;
    void *lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return g;
    auto get = [lib](auto *fn, const char *name) {
      *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(dlsym(lib, name));
      return *fn != nullptr;
    };
    g.ok = get(&g.file_new_for_path, "g_file_new_for_path") &&
           get(&g.file_query_info, "g_file_query_info") &&
           get(&g.file_info_get_content_type, "g_file_info_get_content_type") &&
           get(&g.app_info_get_default_for_type, "g_app_info_get_default_for_type") &&
           get(&g.app_info_get_executable, "g_app_info_get_executable") &&
           get(&g.find_program_in_path, "g_find_program_in_path") &&
           get(&g.object_unref, "g_object_unref") && get(&g.free, "g_free") &&
           get(&g.error_free, "g_error_free");
    return g; // the library stays loaded for the process
  }();
  return gio;
}

std::string ProgramByGio(const std::string &path) {
  const GioFunctions &g = Gio();
  std::string program;
  void *file = g.file_new_for_path(path.c_str());
  if (!file) return program;
  void *error = nullptr;
  void *info = g.file_query_info(file, "standard::content-type", 0, nullptr, &error);
  if (error) g.error_free(error);
  if (info) {
    const char *type = g.file_info_get_content_type(info);
    void *app = type ? g.app_info_get_default_for_type(type, 0) : nullptr;
    if (app) {
      const char *exe = g.app_info_get_executable(app);
      if (exe && *exe) {
        char *full = g.find_program_in_path(exe);
        program = full ? full : exe;
        if (full) g.free(full);
      }
      g.object_unref(app);
    }
    g.object_unref(info);
  }
  g.object_unref(file);
  return program;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
  return s;
}

// The program of a desktop entry's Exec line, found on PATH when it is a bare name.
std::string ProgramOfDesktopEntry(const std::string &id) {
  std::vector<std::string> folders;
  std::string home = Env("XDG_DATA_HOME");
  if (home.empty() && !Env("HOME").empty()) home = Env("HOME") + "/.local/share";
  if (!home.empty()) folders.push_back(home);
  std::string dirs = Env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (end > start) folders.push_back(dirs.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string &folder : folders) {
    std::FILE *f = std::fopen((folder + "/applications/" + id).c_str(), "r");
    if (!f) continue;
    char line[4096];
    std::string exec;
    bool in_entry = false;
    while (std::fgets(line, sizeof line, f)) {
      std::string l = Trimmed(line);
      if (!l.empty() && l[0] == '[') in_entry = l == "[Desktop Entry]";
      if (in_entry && l.rfind("Exec=", 0) == 0) {
        exec = l.substr(5);
        break;
      }
    }
    std::fclose(f);
    if (exec.empty()) continue;
    std::string first;
    if (exec[0] == '"') {
      std::size_t close = exec.find('"', 1);
      first = exec.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
      first = exec.substr(0, exec.find(' '));
    }
    if (first.empty() || first.find('/') != std::string::npos) return first;
    std::string path = Env("PATH");
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string candidate = path.substr(start, end - start) + "/" + first;
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return first;
  }
  return std::string();
}

} // namespace

std::string AssociatedProgramByXdgMime(const std::string &path) {
  std::string type, id;
  if (!RunProcessForOutput({"xdg-mime", "query", "filetype", path}, &type)) return std::string();
  type = Trimmed(type);
  if (type.empty() || !RunProcessForOutput({"xdg-mime", "query", "default", type}, &id))
    return std::string();
  id = Trimmed(id);
  return id.empty() ? id : ProgramOfDesktopEntry(id);
}

std::string AssociatedProgram(const std::string &path) {
  if (access(path.c_str(), F_OK) != 0) return std::string();
  return Gio().ok ? ProgramByGio(path) : AssociatedProgramByXdgMime(path);
}

std::string TextEditorProgram() {
  std::string editor = Env("VISUAL");
  if (editor.empty()) editor = Env("EDITOR");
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
  if (memory_fd_ >= 0) close(memory_fd_);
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

namespace {

bool WriteAll(int fd, const std::uint8_t *bytes, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string DlError() {
  const char *e = dlerror();
  return e ? e : "dlopen failed";
}

} // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::OpenFromMemory(const std::uint8_t *bytes,
                                                               std::size_t length,
                                                               const std::string &name,
                                                               std::string *error) {
  std::string why;
  // A memory file needs no folder and leaves nothing behind. Kernels that keep memory files
  // from executing unless asked (MFD_EXEC) refuse the flag on older kernels: try both.
  constexpr unsigned kMfdExec = 0x0010; // MFD_EXEC, newer than some system headers
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | kMfdExec);
  if (fd < 0 && errno == EINVAL) fd = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd >= 0) {
    if (WriteAll(fd, bytes, length)) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      if (void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        auto lib = std::unique_ptr<DynamicLibrary>(new DynamicLibrary());
        lib->handle_ = h;
        lib->memory_fd_ = fd;
        return lib;
      }
      why = DlError();
    } else {
      why = std::string("cannot fill a memory file: ") + std::strerror(errno);
    }
    close(fd);
  } else {
    why = std::string("no memory file: ") + std::strerror(errno);
  }
  // Where memory files may not run code (a hardened sysctl, no /proc), a private file does.
  std::string dir = Env("TMPDIR");
  if (dir.empty() || dir[0] != '/') dir = "/tmp";
  std::string path = dir + "/zanove-plugin-XXXXXX";
  fd = mkstemp(path.data());
  if (fd >= 0) {
    void *h = nullptr;
    if (fchmod(fd, 0700) == 0 && WriteAll(fd, bytes, length)) {
      h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) why += "; " + DlError();
    } else {
      why += std::string("; cannot write ") + path + ": " + std::strerror(errno);
    }
    unlink(path.c_str());
    close(fd);
    if (h) {
      auto lib = std::unique_ptr<DynamicLibrary>(new DynamicLibrary());
      lib->handle_ = h;
      return lib;
    }
  } else {
    why += "; no temporary file in " + dir + ": " + std::strerror(errno);
  }
  if (error) *error = why;
  return nullptr;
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
