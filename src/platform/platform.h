// The platform layer: everything the engine needs from the operating system, behind one
// interface with two backends (sdl/ for real windows and audio, headless/ for tests and CI).
//
// Sections: clock | windows and presentation | messages and input | dialogs | desktop.
// Services that do not depend on the backend (files, processes, guards, libraries, folders,
// text conversion) are free functions in files.h, process.h and text.h.
#pragma once
#include "platform/audio.h"
#include "platform/messages.h"
#include "platform/wall_clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zn {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
};

// Window creation parameters; the engine asks, the backend does what its display allows.
struct WindowParams {
  std::string title_utf8;
  int x = -1, y = -1; // -1: let the backend centre it
  int width = 640, height = 480;
  bool visible = false;
  bool borderless = false;
  bool resizable = false;
};

enum class MessageBoxKind { kOk, kYesNo, kOkCancel, kYesNoCancel };
enum class MessageBoxAnswer { kOk = 1, kCancel = 2, kYes = 6, kNo = 7 };
enum class MessageBoxIcon { kNone, kInformation, kQuestion, kExclamation, kStop };
// How a message box looks beyond its buttons: the icon and the button that Return chooses
// (1 = first).
struct MessageBoxStyle {
  MessageBoxIcon icon = MessageBoxIcon::kNone;
  int default_button = 1;
};

// Display mode of a monitor.
struct DisplayMode {
  int width = 0, height = 0, bits = 32, refresh = 60;
};

struct PlatformOptions {
  bool virtual_time = false; // headless: clock moves only when the engine sleeps
  std::string answer = "";   // headless: yes|no|cancel|ok, empty = first button
  std::string input_file;    // headless: frame-stamped events
  std::string dump_frame;    // headless: PNG path, %d numbers every frame
  std::string answers_file;  // headless: one answer per dialog, the last repeats
  std::string journal_file;  // one line per desktop action (see journal.h)
  bool quiet = false;        // headless: dialogs are answered without being printed (fuzzing)
  std::string audio_out;     // headless: the whole mix as a WAV file
};

// Work that must happen at fixed times of a virtual clock (the sound thread's passes): the
// clock stops at each due time in order and runs it, so the work happens at the same virtual
// moment in every run.
class ClockListener {
public:
  virtual ~ClockListener() = default;
  // The next time (clock milliseconds) the listener wants to run.
  virtual std::uint32_t NextDue() = 0;
  // Runs the work due at `now` (the clock reads `now` meanwhile); afterwards NextDue is later.
  virtual void Tick(std::uint32_t now) = 0;
};

class Platform {
public:
  virtual ~Platform() = default;
  virtual const char *Name() const = 0;
  virtual bool Init(std::string *error) = 0;

  // -- clock: milliseconds with timeGetTime semantics (wrapping u32) ---------------------------
  virtual std::uint32_t Now() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  // The calendar date and time of day (dates, log headers, seeds, times written into files).
  virtual WallTime WallClock() { return RealWallTime(); }
  // A virtual clock runs `listener` as it passes its due times and returns true; a real clock
  // returns false (the caller keeps its own thread). Null removes the listener.
  virtual bool SetClockListener(ClockListener *listener) {
    (void)listener;
    return false;
  }

  // -- audio ---------------------------------------------------------------------------------
  // The audio output, or null (with `*error`) when there is none to be had.
  virtual std::unique_ptr<AudioDevice> OpenAudio(std::string *error) {
    *error = "no audio output";
    return nullptr;
  }

  // -- windows and presentation --------------------------------------------------------------
  // Returns a window id > 0, or 0 when the window could not be created.
  virtual int CreateWindow(const WindowParams &params) = 0;
  virtual void DestroyWindow(int window) = 0;
  virtual void SetWindowTitle(int window, const std::string &title_utf8) = 0;
  virtual void SetWindowPosition(int window, int x, int y) = 0;
  virtual void SetWindowSize(int window, int width, int height) = 0;
  virtual void ShowWindow(int window, bool show) = 0;
  virtual void SetFullscreen(int window, bool fullscreen, bool change_mode) = 0;
  virtual void SetBorderless(int window, bool borderless) = 0;
  virtual void SetResizable(int window, bool resizable) = 0;
  virtual void RaiseWindow(int window) = 0;
  virtual void MinimizeWindow(int window) = 0;
  virtual void MaximizeWindow(int window) = 0;
  virtual void RestoreWindow(int window) = 0;
  virtual void SetWindowOpacity(int window, int opacity_0_255) = 0;
  virtual void SetAlwaysOnTop(int window, bool on_top) = 0;
  // Puts the window at the bottom of the stacking order, or right under window `under` when it
  // is not 0.
  virtual void LowerWindow(int window, int under) = 0;
  // Flashes the window's taskbar entry `count` times, `interval_ms` apart (0: the system's rate).
  virtual void FlashWindow(int window, int count, int interval_ms) = 0;
  // Cuts the window to the non-black pixels of a BGRA image; false when the platform can't.
  virtual bool SetWindowShape(int window, const std::uint8_t *bgra, int width, int height) = 0;
  virtual void SetScreenSaverAllowed(bool allowed) = 0;
  virtual Rect WindowFrame(int window) = 0; // outer position and client size
  virtual bool IsMinimized(int window) = 0;
  virtual bool IsMaximized(int window) = 0;
  // Shows a BGRA frame (stride in bytes) in the window's client area with its top-left corner
  // at (dest_x, dest_y); only `dirty` (frame coordinates) changed. The client area outside the
  // frame is black.
  virtual void Present(int window, const std::uint8_t *bgra, int width, int height, int stride,
                       const Rect &dirty, int dest_x = 0, int dest_y = 0) = 0;
  // The pixels the window's client area shows now (BGRA); empty when unknown.
  virtual std::vector<std::uint8_t> ClientPixels(int window, int *width, int *height) = 0;

  // -- messages and input --------------------------------------------------------------------
  // Takes the next waiting message without blocking; false when none waits.
  virtual bool PeekMessage(Message *out) = 0;
  virtual void PostMessage(const Message &msg) = 0;
  // Called once per frame step: lets the backend feed scripted or device input.
  virtual void BeginFrame(std::int64_t frame) = 0;
  // 256-entry virtual-key state, bit 0x80 = down.
  virtual const std::uint8_t *KeyState() = 0;
  virtual void CursorPosition(int *screen_x, int *screen_y) = 0;
  virtual void ShowCursor(bool show) = 0;
  // Joysticks: count of devices found at start-up, and one device's state (axes 0..65535 with
  // 0x7FFF as the centre, 32 button bits). False when the device can't be read.
  virtual int JoystickCount() = 0;
  virtual bool PollJoystick(int index, std::uint32_t *x, std::uint32_t *y,
                            std::uint32_t *buttons) = 0;
  // The files of the last kWmDropFiles message (UTF-8 paths), taken once.
  virtual std::vector<std::string> TakeDroppedFiles() = 0;

  // -- dialogs (texts in UTF-8) --------------------------------------------------------------
  virtual MessageBoxAnswer MessageBox(const std::string &caption, const std::string &text,
                                      MessageBoxKind kind, const MessageBoxStyle &style = {}) = 0;
  // The error dialog: returns true when the user chose Edit (the dialog is then shown again).
  virtual bool ErrorDialog(const std::string &title, const std::string &text, bool edit_enabled,
                           bool edit_present) = 0;

  // -- desktop --------------------------------------------------------------------------------
  virtual DisplayMode DesktopMode() = 0;
  // The desktop mode of the display that holds the window, and that display's index.
  virtual DisplayMode WindowDisplayMode(int window, int *index) = 0;
  // Moves the window with the mouse while the left button stays down, as a title-bar drag.
  virtual void BeginWindowDrag(int window) = 0;
  virtual bool HasDisplay() const = 0;
  // The clipboard as plain UTF-8 text. ClipboardText is false when it holds no text.
  virtual bool SetClipboardText(const std::string &utf8) {
    (void)utf8;
    return false;
  }
  virtual bool ClipboardText(std::string *utf8) {
    (void)utf8;
    return false;
  }
  // Opens a file or an address as the desktop's shell would (ShellOpen in process.h: an
  // executable is started with `params_utf8` split into its arguments, anything else goes to the
  // desktop's opener); with `wait`, returns once the started program has ended. Journalled.
  virtual bool OpenOnDesktop(const std::string &target_utf8, const std::string &params_utf8,
                             bool wait) {
    (void)target_utf8;
    (void)params_utf8;
    (void)wait;
    return false;
  }
  // Writes a line about an engine action that no dialog or window shows (a file name a
  // listing had to leave out) into the journal.
  virtual void JournalNote(const std::string &note) { (void)note; }
  // Writes what the run was asked to leave behind (the last frame's dump) once the run has
  // ended; false when any requested output, now or during the run, could not be written.
  virtual bool FinishOutputs() { return true; }
};

// Closes the dialogs the desktop shows now and answers every later one at once as if it were
// closed: the run is ending and no dialog may hold it (a watchdog's end). Safe from any thread;
// a backend without dialogs of its own has nothing to close.
void EndDialogs();

// Creates the backend by name ("sdl" or "headless").
std::unique_ptr<Platform> CreatePlatform(const std::string &kind, const PlatformOptions &options);

} // namespace zn
