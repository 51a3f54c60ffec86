// The platform seen from more than one thread. Every call is carried out on the thread that
// owns the backend (the main thread, which created the windows and takes the events): a call
// from the owner goes straight to the backend; a call from any other thread is queued, and
// the caller waits until the owner has run it and handed back its answer (a message box's
// button, a window's frame). The owner runs queued calls whenever it waits in ServeUntil.
//
// The clock (Now, SleepMs) is called directly from any thread: every backend's clock is
// thread-safe, and the frame thread's pacing sleep must not hold up the owner.
//
// The relay's lock also guards the small hand-over state of the main loop (whose turn it is):
// Update changes such state and wakes every waiter, so the owner waiting for the frame thread
// also sees the calls it has to run, and neither side can miss a wake-up.
#pragma once
#include "platform/platform.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zn {

class PlatformRelay final : public Platform {
public:
  // The constructing thread becomes the owner.
  explicit PlatformRelay(std::unique_ptr<Platform> backend);
  // Gives the backend back (owner thread, once no other thread uses the relay).
  std::unique_ptr<Platform> TakeBackend() { return std::move(backend_); }

  // Owner: runs other threads' calls until `done()` holds. `done` is evaluated under the
  // relay's lock, so it may read state that Update changes.
  void ServeUntil(const std::function<bool()> &done);
  // Any thread: waits until `ready()` holds (evaluated under the lock). Not for the owner,
  // which must use ServeUntil so that queued calls keep running.
  void WaitUntil(const std::function<bool()> &ready);
  // Any thread: runs `change` under the lock and wakes every waiter.
  void Update(const std::function<void()> &change);
  // Any thread: how many calls of other threads wait for the owner to run them.
  std::size_t QueuedCalls();

  const char *Name() const override { return backend_->Name(); }
  bool Init(std::string *error) override;
  std::uint32_t Now() override { return backend_->Now(); }
  WallTime WallClock() override { return backend_->WallClock(); }
  void SleepMs(std::uint32_t ms) override { backend_->SleepMs(ms); }
  bool SetClockListener(ClockListener *listener) override {
    return backend_->SetClockListener(listener);
  }
  std::unique_ptr<AudioDevice> OpenAudio(std::string *error) override {
    return backend_->OpenAudio(error);
  }
  int CreateWindow(const WindowParams &params) override;
  void DestroyWindow(int window) override;
  void SetWindowTitle(int window, const std::string &title_utf8) override;
  void SetWindowPosition(int window, int x, int y) override;
  void SetWindowSize(int window, int width, int height) override;
  void ShowWindow(int window, bool show) override;
  void SetFullscreen(int window, bool fullscreen, bool change_mode) override;
  void SetBorderless(int window, bool borderless) override;
  void SetResizable(int window, bool resizable) override;
  void RaiseWindow(int window) override;
  void MinimizeWindow(int window) override;
  void MaximizeWindow(int window) override;
  void RestoreWindow(int window) override;
  void SetWindowOpacity(int window, int opacity_0_255) override;
  void SetAlwaysOnTop(int window, bool on_top) override;
  void LowerWindow(int window, int under) override;
  void FlashWindow(int window, int count, int interval_ms) override;
  bool SetWindowShape(int window, const std::uint8_t *bgra, int width, int height) override;
  void SetScreenSaverAllowed(bool allowed) override;
  Rect WindowFrame(int window) override;
  bool IsMinimized(int window) override;
  bool IsMaximized(int window) override;
  // The frame crosses as the caller's buffer: the caller waits until the owner has copied it
  // to the screen, so the buffer can't change meanwhile.
  void Present(int window, const std::uint8_t *bgra, int width, int height, int stride,
               const Rect &dirty, int dest_x, int dest_y) override;
  std::vector<std::uint8_t> ClientPixels(int window, int *width, int *height) override;
  bool PeekMessage(Message *out) override;
  void PostMessage(const Message &msg) override;
  void BeginFrame(std::int64_t frame) override;
  // The pointer is the backend's own array: read it on the owner thread only.
  const std::uint8_t *KeyState() override;
  void CursorPosition(int *screen_x, int *screen_y) override;
  void ShowCursor(bool show) override;
  int JoystickCount() override;
  bool PollJoystick(int index, std::uint32_t *x, std::uint32_t *y, std::uint32_t *buttons) override;
  std::vector<std::string> TakeDroppedFiles() override;
  MessageBoxAnswer MessageBox(const std::string &caption, const std::string &text,
                              MessageBoxKind kind, const MessageBoxStyle &style = {}) override;
  bool SetClipboardText(const std::string &utf8) override;
  bool ClipboardText(std::string *utf8) override;
  bool OpenOnDesktop(const std::string &target_utf8, const std::string &params_utf8,
                     bool wait) override;
  void JournalNote(const std::string &note) override;
  bool ErrorDialog(const std::string &title, const std::string &text, bool edit_enabled,
                   bool edit_present) override;
  DisplayMode DesktopMode() override;
  DisplayMode WindowDisplayMode(int window, int *index) override;
  void BeginWindowDrag(int window) override;
  bool HasDisplay() const override { return backend_->HasDisplay(); }

private:
  struct Call {
    const std::function<void()> *run;
    bool done = false;
  };
  // Runs `fn` on the owner thread and returns when it has run.
  void Run(const std::function<void()> &fn);
  // Runs the queued calls; `lock` is held on entry and on return.
  void RunQueued(std::unique_lock<std::mutex> &lock);

  std::unique_ptr<Platform> backend_;
  const std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Call *> calls_;
};

} // namespace zn
