// The platform relay: calls from another thread run on the owner thread, with their answers
// handed back; the owner's own calls and the clock go straight through.
#include "platform/platform_relay.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace zn {
namespace {

// A backend that records which thread made each call and answers with fixed values.
class RecordingPlatform final : public Platform {
public:
  std::vector<std::thread::id> callers;
  std::atomic<int> calls{0};
  std::uint32_t clock = 1234;

  void Note() {
    callers.push_back(std::this_thread::get_id());
    ++calls;
  }
  const char *Name() const override { return "recording"; }
  bool Init(std::string *) override { return true; }
  std::uint32_t Now() override { return clock; }
  void SleepMs(std::uint32_t) override {}
  int CreateWindow(const WindowParams &p) override {
    Note();
    return p.width + 1;
  }
  void DestroyWindow(int) override { Note(); }
  void SetWindowTitle(int, const std::string &t) override {
    Note();
    title = t;
  }
  void SetWindowPosition(int, int, int) override { Note(); }
  void SetWindowSize(int, int, int) override { Note(); }
  void ShowWindow(int, bool) override { Note(); }
  void SetFullscreen(int, bool, bool) override { Note(); }
  void SetBorderless(int, bool) override { Note(); }
  void SetResizable(int, bool) override { Note(); }
  void RaiseWindow(int) override { Note(); }
  void MinimizeWindow(int) override { Note(); }
  void MaximizeWindow(int) override { Note(); }
  void RestoreWindow(int) override { Note(); }
  void SetWindowOpacity(int, int) override { Note(); }
  void SetAlwaysOnTop(int, bool) override { Note(); }
  void LowerWindow(int, int) override { Note(); }
  void FlashWindow(int, int, int) override { Note(); }
  bool SetWindowShape(int, const std::uint8_t *, int, int) override {
    Note();
    return true;
  }
  void SetScreenSaverAllowed(bool) override { Note(); }
  Rect WindowFrame(int w) override {
    Note();
    return Rect{w, 2, 640, 480};
  }
  bool IsMinimized(int w) override {
    Note();
    return w == 7;
  }
  bool IsMaximized(int) override {
    Note();
    return false;
  }
  void Present(int, const std::uint8_t *bgra, int, int, int, const Rect &dirty, int, int) override {
    Note();
    first_pixel = bgra[0];
    presented = dirty;
  }
  std::vector<std::uint8_t> ClientPixels(int, int *w, int *h) override {
    Note();
    *w = *h = 1;
    return {1, 2, 3, 4};
  }
  bool PeekMessage(Message *) override {
    Note();
    return false;
  }
  void PostMessage(const Message &m) override {
    Note();
    posted = m.code;
  }
  void BeginFrame(std::int64_t) override { Note(); }
  const std::uint8_t *KeyState() override {
    Note();
    return keys;
  }
  void CursorPosition(int *x, int *y) override {
    Note();
    *x = 5;
    *y = 6;
  }
  void ShowCursor(bool) override { Note(); }
  int JoystickCount() override {
    Note();
    return 0;
  }
  bool PollJoystick(int, std::uint32_t *, std::uint32_t *, std::uint32_t *) override {
    Note();
    return false;
  }
  std::vector<std::string> TakeDroppedFiles() override {
    Note();
    return {"a"};
  }
  MessageBoxAnswer MessageBox(const std::string &, const std::string &, MessageBoxKind,
                              const MessageBoxStyle &style) override {
    Note();
    box_default = style.default_button;
    return MessageBoxAnswer::kNo;
  }
  bool SetClipboardText(const std::string &utf8) override {
    Note();
    clipboard = utf8;
    return true;
  }
  bool ClipboardText(std::string *utf8) override {
    Note();
    *utf8 = clipboard + "!";
    return true;
  }
  bool ErrorDialog(const std::string &, const std::string &, bool, bool) override {
    Note();
    return true;
  }
  DisplayMode DesktopMode() override {
    Note();
    return DisplayMode{1920, 1080, 32, 60};
  }
  DisplayMode WindowDisplayMode(int, int *index) override {
    Note();
    *index = 3;
    return DesktopMode();
  }
  void BeginWindowDrag(int) override { Note(); }
  bool HasDisplay() const override { return true; }

  std::string title;
  std::string clipboard;
  int box_default = 0;
  std::uint8_t first_pixel = 0;
  Rect presented;
  std::uint32_t posted = 0;
  std::uint8_t keys[256] = {};
};

// What a frame step asks of the platform, from the frame thread: windows, a question that
// needs its answer, presenting a frame, posting a message.
TEST(PlatformRelay, CallsFromAnotherThreadRunOnTheOwnerAndReturnTheirAnswers) {
  auto owned = std::make_unique<RecordingPlatform>();
  RecordingPlatform *backend = owned.get();
  PlatformRelay relay(std::move(owned));
  std::atomic<bool> done{false};
  int window = 0;
  Rect frame;
  bool minimized = false;
  MessageBoxAnswer answer = MessageBoxAnswer::kOk;
  std::vector<std::uint8_t> pixels;
  std::string pasted;
  std::thread other([&] {
    window = relay.CreateWindow(WindowParams{});
    relay.SetWindowTitle(window, "title");
    frame = relay.WindowFrame(window);
    minimized = relay.IsMinimized(7);
    answer = relay.MessageBox("c", "t", MessageBoxKind::kYesNo,
                              MessageBoxStyle{MessageBoxIcon::kStop, 2});
    relay.SetClipboardText("copied");
    relay.ClipboardText(&pasted);
    std::uint8_t bgra[4] = {9, 0, 0, 255};
    relay.Present(window, bgra, 1, 1, 4, Rect{0, 0, 1, 1}, 0, 0);
    relay.PostMessage(Message{window, kWmClose, 0, 0});
    int w = 0, h = 0;
    pixels = relay.ClientPixels(window, &w, &h);
    relay.Update([&] { done = true; });
  });
  relay.ServeUntil([&] { return done.load(); });
  other.join();
  EXPECT_EQ(window, 641);
  EXPECT_EQ(backend->title, "title");
  EXPECT_EQ(frame.x, 641);
  EXPECT_EQ(frame.w, 640);
  EXPECT_TRUE(minimized);
  EXPECT_EQ(answer, MessageBoxAnswer::kNo);
  EXPECT_EQ(backend->box_default, 2);
  EXPECT_EQ(pasted, "copied!");
  // The frame's pixels were read while the caller still waited on its own buffer.
  EXPECT_EQ(backend->first_pixel, 9);
  EXPECT_EQ(backend->presented.w, 1);
  EXPECT_EQ(backend->posted, kWmClose);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(backend->callers.size(), 10u);
  for (std::thread::id id : backend->callers)
    EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(PlatformRelay, OwnerCallsAndTheClockGoStraightThrough) {
  auto owned = std::make_unique<RecordingPlatform>();
  RecordingPlatform *backend = owned.get();
  PlatformRelay relay(std::move(owned));
  // The owner is not serving: its own call still runs at once.
  relay.ShowWindow(1, true);
  EXPECT_EQ(backend->calls.load(), 1);
  // Another thread reads the clock without the owner's help (its pacing sleep must not wait
  // for the main thread).
  std::uint32_t now = 0;
  std::thread other([&] { now = relay.Now(); });
  other.join();
  EXPECT_EQ(now, 1234u);
  EXPECT_EQ(backend->calls.load(), 1);
}

TEST(PlatformRelay, AQueuedCallWaitsUntilTheOwnerServes) {
  auto owned = std::make_unique<RecordingPlatform>();
  RecordingPlatform *backend = owned.get();
  PlatformRelay relay(std::move(owned));
  std::atomic<bool> returned{false};
  std::thread other([&] {
    relay.RaiseWindow(1);
    relay.Update([&] { returned = true; });
  });
  // Once the call is queued, it waits: nothing reaches the backend until the owner serves.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (relay.QueuedCalls() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_EQ(relay.QueuedCalls(), 1u) << "the other thread's call never arrived";
  EXPECT_EQ(backend->calls.load(), 0);
  EXPECT_FALSE(returned.load());
  relay.ServeUntil([&] { return returned.load(); });
  other.join();
  EXPECT_EQ(backend->calls.load(), 1);
}

// The hand-over the main loop builds on: two threads take turns on plain data, and each sees
// the other's writes (a ThreadSanitizer run checks the ordering).
TEST(PlatformRelay, TurnsHandedOverThroughTheRelayOrderPlainData) {
  PlatformRelay relay(std::make_unique<RecordingPlatform>());
  bool other_turn = false;
  int shared = 0; // written by whichever thread has the turn
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      relay.WaitUntil([&] { return other_turn; });
      shared += 1;
      relay.SetWindowSize(1, shared, shared); // a call served in the middle of the turn
      relay.Update([&] { other_turn = false; });
    }
  });
  for (int i = 0; i < 100; ++i) {
    shared += 1;
    relay.Update([&] { other_turn = true; });
    relay.ServeUntil([&] { return !other_turn; });
  }
  other.join();
  EXPECT_EQ(shared, 200);
}

} // namespace
} // namespace zn
