/*
 * Lets several threads share one backend by running every window, input, dialog and desktop call
 * on the owner thread. Run executes a call inline on the owner. From any other thread it queues a
 * pointer to a Call on its own stack and sleeps on changed_ until the owner has run it and set
 * done; the owner does this inside ServeUntil via RunQueued. One mutex and one condition variable
 * cover the queue, the done flags and whatever Update changes. So every notification wakes all
 * waiters, and each rechecks its own predicate. Each wrapper captures its arguments and a result
 * local by reference, and the caller reads that local once Run has returned.
 */
#include "platform/platform_relay.h"

namespace zn {

// owner_ is fixed here, so the relay must be constructed on the thread that will serve calls.
PlatformRelay::PlatformRelay(std::unique_ptr<Platform> backend)
    : backend_(std::move(backend)), owner_(std::this_thread::get_id()) {}

void PlatformRelay::Run(const std::function<void()> &fn) {
  // The owner must not queue its own call: only the owner drains the queue, so it would wait
  // forever.
  if (std::this_thread::get_id() == owner_) {
    fn();
    return;
  }
  // The queue holds the address of this stack object; it stays valid because this function returns
  // only after done is set.
  Call call{&fn};
  std::unique_lock<std::mutex> lock(mutex_);
  calls_.push_back(&call);
  // notify_all, not notify_one: waiters on other predicates share changed_, and waking only one of
  // them could leave the owner asleep.
  changed_.notify_all();
  changed_.wait(lock, [&] { return call.done; });
}

void PlatformRelay::RunQueued(std::unique_lock<std::mutex> &lock) {
  // Calls run in FIFO order, and calls queued while one runs are taken in this same loop.
  while (!calls_.empty()) {
    Call *call = calls_.front();
    calls_.pop_front();
    // The caller waits for `done`, so its function and arguments outlive the call.
    lock.unlock();
    (*call->run)();
    // done is set under the lock because the waiting caller's predicate reads it under the lock.
    // This also makes the result written by the call visible to the caller.
    lock.lock();
    call->done = true;
    changed_.notify_all();
  }
}

// The queue is drained before done is first checked, so calls queued before the owner arrived are
// not left behind.
void PlatformRelay::ServeUntil(const std::function<bool()> &done) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    RunQueued(lock);
    if (done()) return;
    // Wakes for a new call or for done. For example, the frame thread's Update sets a flag, the
    // predicate holds, the loop drains the queue and then returns.
    changed_.wait(lock, [&] { return !calls_.empty() || done(); });
  }
}

// Runs no queued calls. If the owner waited here while another thread sat in Run, both threads
// would block for good.
void PlatformRelay::WaitUntil(const std::function<bool()> &ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, ready);
}

// The count can change as soon as the lock is released.
std::size_t PlatformRelay::QueuedCalls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_.size();
}

// `change` runs under the non-recursive mutex, so it must not call any relay method that takes the
// mutex, or it deadlocks.
void PlatformRelay::Update(const std::function<void()> &change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change();
  changed_.notify_all();
}

bool PlatformRelay::Init(std::string *error) {
  bool ok = false;
  // ok is always assigned, because Run returns only after the lambda has run.
  Run([&] { ok = backend_->Init(error); });
  return ok;
}

int PlatformRelay::CreateWindow(const WindowParams &params) {
  int result{};
  Run([&] { result = backend_->CreateWindow(params); });
  return result;
}

void PlatformRelay::DestroyWindow(int window) {
  Run([&] { backend_->DestroyWindow(window); });
}

void PlatformRelay::SetWindowTitle(int window, const std::string &title_utf8) {
  Run([&] { backend_->SetWindowTitle(window, title_utf8); });
}

void PlatformRelay::SetWindowPosition(int window, int x, int y) {
  Run([&] { backend_->SetWindowPosition(window, x, y); });
}

void PlatformRelay::SetWindowSize(int window, int width, int height) {
  Run([&] { backend_->SetWindowSize(window, width, height); });
}

void PlatformRelay::ShowWindow(int window, bool show) {
  Run([&] { backend_->ShowWindow(window, show); });
}

void PlatformRelay::SetFullscreen(int window, bool fullscreen, bool change_mode) {
  Run([&] { backend_->SetFullscreen(window, fullscreen, change_mode); });
}

void PlatformRelay::SetBorderless(int window, bool borderless) {
  Run([&] { backend_->SetBorderless(window, borderless); });
}

void PlatformRelay::SetResizable(int window, bool resizable) {
  Run([&] { backend_->SetResizable(window, resizable); });
}

void PlatformRelay::RaiseWindow(int window) {
  Run([&] { backend_->RaiseWindow(window); });
}

void PlatformRelay::MinimizeWindow(int window) {
  Run([&] { backend_->MinimizeWindow(window); });
}

void PlatformRelay::MaximizeWindow(int window) {
  Run([&] { backend_->MaximizeWindow(window); });
}

void PlatformRelay::RestoreWindow(int window) {
  Run([&] { backend_->RestoreWindow(window); });
}

void PlatformRelay::SetWindowOpacity(int window, int opacity_0_255) {
  Run([&] { backend_->SetWindowOpacity(window, opacity_0_255); });
}

void PlatformRelay::SetAlwaysOnTop(int window, bool on_top) {
  Run([&] { backend_->SetAlwaysOnTop(window, on_top); });
}

void PlatformRelay::LowerWindow(int window, int under) {
  Run([&] { backend_->LowerWindow(window, under); });
}

void PlatformRelay::FlashWindow(int window, int count, int interval_ms) {
  Run([&] { backend_->FlashWindow(window, count, interval_ms); });
}

bool PlatformRelay::SetWindowShape(int window, const std::uint8_t *bgra, int width, int height) {
  bool result{};
  Run([&] { result = backend_->SetWindowShape(window, bgra, width, height); });
  return result;
}

void PlatformRelay::SetScreenSaverAllowed(bool allowed) {
  Run([&] { backend_->SetScreenSaverAllowed(allowed); });
}

Rect PlatformRelay::WindowFrame(int window) {
  Rect result{};
  Run([&] { result = backend_->WindowFrame(window); });
  return result;
}

bool PlatformRelay::IsMinimized(int window) {
  bool result{};
  Run([&] { result = backend_->IsMinimized(window); });
  return result;
}

bool PlatformRelay::IsMaximized(int window) {
  bool result{};
  Run([&] { result = backend_->IsMaximized(window); });
  return result;
}

void PlatformRelay::Present(int window, const std::uint8_t *bgra, int width, int height, int stride,
                            const Rect &dirty, int dest_x, int dest_y) {
  Run([&] { backend_->Present(window, bgra, width, height, stride, dirty, dest_x, dest_y); });
}

// width and height are written by the backend on the owner thread before Run returns.
std::vector<std::uint8_t> PlatformRelay::ClientPixels(int window, int *width, int *height) {
  std::vector<std::uint8_t> result{};
  Run([&] { result = backend_->ClientPixels(window, width, height); });
  return result;
}

// out is filled on the owner thread, so the caller's Message must outlive the wait, which it does.
bool PlatformRelay::PeekMessage(Message *out) {
  bool result{};
  Run([&] { result = backend_->PeekMessage(out); });
  return result;
}

void PlatformRelay::PostMessage(const Message &msg) {
  Run([&] { backend_->PostMessage(msg); });
}

void PlatformRelay::BeginFrame(std::int64_t frame) {
  Run([&] { backend_->BeginFrame(frame); });
}

// Only the pointer crosses threads; the array is not copied.
const std::uint8_t *PlatformRelay::KeyState() {
  const std::uint8_t *result{};
  Run([&] { result = backend_->KeyState(); });
  return result;
}

void PlatformRelay::CursorPosition(int *screen_x, int *screen_y) {
  Run([&] { backend_->CursorPosition(screen_x, screen_y); });
}

void PlatformRelay::ShowCursor(bool show) {
  Run([&] { backend_->ShowCursor(show); });
}

int PlatformRelay::JoystickCount() {
  int result{};
  Run([&] { result = backend_->JoystickCount(); });
  return result;
}

bool PlatformRelay::PollJoystick(int index, std::uint32_t *x, std::uint32_t *y,
                                 std::uint32_t *buttons) {
  bool result{};
  Run([&] { result = backend_->PollJoystick(index, x, y, buttons); });
  return result;
}

std::vector<std::string> PlatformRelay::TakeDroppedFiles() {
  std::vector<std::string> result{};
  Run([&] { result = backend_->TakeDroppedFiles(); });
  return result;
}

// A non-owner caller is blocked until the user answers. The owner is inside the backend's dialog
// meanwhile and serves no other queued calls.
MessageBoxAnswer PlatformRelay::MessageBox(const std::string &caption, const std::string &text,
                                           MessageBoxKind kind, const MessageBoxStyle &style) {
  MessageBoxAnswer result{};
  Run([&] { result = backend_->MessageBox(caption, text, kind, style); });
  return result;
}

bool PlatformRelay::SetClipboardText(const std::string &utf8) {
  bool result{};
  Run([&] { result = backend_->SetClipboardText(utf8); });
  return result;
}

bool PlatformRelay::ClipboardText(std::string *utf8) {
  bool result{};
  Run([&] { result = backend_->ClipboardText(utf8); });
  return result;
}

// With wait set, both the owner and any caller stay blocked until the started program ends.
bool PlatformRelay::OpenOnDesktop(const std::string &target_utf8, const std::string &params_utf8,
                                  bool wait) {
  bool result{};
  Run([&] { result = backend_->OpenOnDesktop(target_utf8, params_utf8, wait); });
  return result;
}

void PlatformRelay::JournalNote(const std::string &note) {
  Run([&] { backend_->JournalNote(note); });
}

// The owner runs the dialog while the caller waits; the dialog may be shown again inside the
// backend before it returns.
bool PlatformRelay::ErrorDialog(const std::string &title, const std::string &text,
                                bool edit_enabled, bool edit_present) {
  bool result{};
  Run([&] { result = backend_->ErrorDialog(title, text, edit_enabled, edit_present); });
  return result;
}

DisplayMode PlatformRelay::DesktopMode() {
  DisplayMode result{};
  Run([&] { result = backend_->DesktopMode(); });
  return result;
}

DisplayMode PlatformRelay::WindowDisplayMode(int window, int *index) {
  DisplayMode result{};
  Run([&] { result = backend_->WindowDisplayMode(window, index); });
  return result;
}

void PlatformRelay::BeginWindowDrag(int window) {
  // Blocks a non-owner caller for as long as the backend's drag lasts on the owner thread.
  Run([&] { backend_->BeginWindowDrag(window); });
}

} // namespace zn
