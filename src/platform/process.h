// Processes, single-instance guards, dynamic libraries and the user's folders.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zn {

// Starts a program with an argument vector (never through a shell). Returns false when it
// could not be started. The child is not waited for.
bool StartProcess(const std::vector<std::string> &argv, std::string *error = nullptr);
// A started program that the caller waits for (the script compiler of the development layout).
class ChildProcess {
public:
  // An ended child is reaped here; one still running is reaped in the background.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  struct Options {
    // The child gets SIGTERM when the starting thread ends (the process dies, also by SIGKILL),
    // so a helper the caller waits for never outlives it. Start from a thread that lives as
    // long as the child should.
    bool end_with_parent = false;
  };
  // Starts `argv[0]` (a path, no PATH search) with the argument vector. Null when it could not
  // be started (also when the file is not executable).
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string> &argv,
                                             std::string *error = nullptr);
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string> &argv,
                                             const Options &options, std::string *error);
  // Non-blocking: true once the child has ended (and was reaped).
  bool HasEnded();
  // Asks a running child to end (SIGTERM), forces it (SIGKILL) when it has not ended after
  // `grace_ms`, and reaps it.
  void Terminate(int grace_ms);
  int Pid() const { return pid_; }
  // Exit status once ended: the code it exited with, or 128 + the signal that ended it.
  int ExitStatus() const { return status_; }

private:
  ChildProcess() = default;
  int pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};
// Starts a program with an argument vector and waits until it ends. False when it could not
// be started.
bool RunProcessAndWait(const std::vector<std::string> &argv, std::string *error = nullptr);
// Runs a program, waits for it and keeps the first 64 KiB it writes to standard output. False
// when it could not be started or ended with a non-zero status.
bool RunProcessForOutput(const std::vector<std::string> &argv, std::string *output);
// Splits a parameter string into arguments by the rules of the Windows C runtime: blanks
// separate, double quotes group, 2n backslashes before a quote give n and the quote counts,
// 2n+1 give n and a literal quote, and "" inside a quoted part is a literal quote.
std::vector<std::string> SplitWindowsCommandLine(std::string_view params);
// Opens a file with the desktop's associated program (xdg-open), as an argument vector.
bool OpenWithAssociatedProgram(const std::string &path);
// Opens `path` as the desktop's shell would: an executable file is started itself with `params`
// split into its arguments; anything else (a document, a folder, an address) goes to xdg-open.
// With `wait`, blocks until the started process ends. False when nothing could be started.
bool ShellOpen(const std::string &path, const std::string &params, bool wait);
// The program the desktop opens this existing file with (full path), or empty when none: asks
// GIO when its library is there, else xdg-mime and the desktop entry it names.
std::string AssociatedProgram(const std::string &path);
// The same answer from xdg-mime and the desktop entry it names, as on systems without GIO.
std::string AssociatedProgramByXdgMime(const std::string &path);
// The user's text editor (VISUAL, then EDITOR), or empty.
std::string TextEditorProgram();
// Full path of the running executable.
std::string ExecutablePath();

// A named single-instance guard: a record lock on a file in a folder of the user's own (released
// by the kernel when the process ends, also after a crash; the file is removed on release). A
// later copy finds the holder through the lock itself to ask it to come to the front. Where the
// folder or the file is not safe to use (not ours, open to others, a symlink), the guard is
// given without a lock and a warning says why: a planted file never decides.
class NamedGuard {
public:
  ~NamedGuard();
  // Tries to take the guard. Returns null when another process holds it.
  static std::unique_ptr<NamedGuard> TryAcquire(const std::string &name);
  // Takes the guard, waiting up to `timeout_ms` for a holder to let go. Null on timeout.
  static std::unique_ptr<NamedGuard> Acquire(const std::string &name, int timeout_ms);
  void Release();

private:
  int fd_ = -1;
  std::string path_;
};
// The file behind the guard `name` (empty when no safe folder exists), for tests.
std::string GuardPath(const std::string &name);
// Asks the process holding the guard `name` to raise its main window. False when none holds it.
bool SignalGuardHolder(const std::string &name);
// Set (from a signal handler) when another copy asked us to come to the front; cleared by read.
bool TakeActivationRequest();
void InstallActivationHandler();

// A dynamic library (the plug-ins).
class DynamicLibrary {
public:
  ~DynamicLibrary();
  static std::unique_ptr<DynamicLibrary> Open(const std::string &path, std::string *error);
  // Loads a library held in memory (a plug-in carried inside a single-file game): through an
  // anonymous memory file, or where the system refuses to run one, a private temporary file
  // removed at once. `name` is what the system's listings show for it.
  static std::unique_ptr<DynamicLibrary> OpenFromMemory(const std::uint8_t *bytes,
                                                        std::size_t length, const std::string &name,
                                                        std::string *error);
  void *Symbol(const char *name) const;

private:
  void *handle_ = nullptr;
  // The memory file behind a library loaded from memory, open while the library is, so that
  // no later library can be loaded under the same /proc path while this one lives.
  int memory_fd_ = -1;
};

// The user's data folder (XDG data home) and documents folder, without trailing separator.
std::string UserDataFolder();
std::string UserDocumentsFolder();
// The user's settings folder: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string UserConfigFolder();
// Number of processors available to this process.
int ProcessorCount();

} // namespace zn
