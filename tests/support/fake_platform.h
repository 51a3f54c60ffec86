// A do-nothing platform for unit tests that need to see what the engine asks of the platform.
#pragma once
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zn::test {

// A platform that does nothing but keep a clock the test controls (every call of Now() can be
// pre-programmed, sleeping moves it). Tests derive from it to record the calls they check.
class FakePlatform : public Platform {
public:
  // The clock that Now() reports. A test may set it at any point, and SleepMs moves it forward.
  std::uint32_t now = 1000;
  // Every requested sleep, in call order, so a test can check the waits the engine asked for
  // without real time passing.
  std::vector<std::uint32_t> sleeps;
  const char *Name() const override { return "fake"; }
  bool Init(std::string *) override { return true; }
  std::uint32_t Now() override { return now; }
  // Records the request, then moves the clock by it, so a loop that sleeps sees exactly that much
  // time pass: at now 1000, SleepMs(16) makes Now() return 1016.
  void SleepMs(std::uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms;
  }
  // Every window request gets handle 1, and the window calls below ignore the handle they are
  // given.
  int CreateWindow(const WindowParams &) override { return 1; }
  void DestroyWindow(int) override {}
  void SetWindowTitle(int, const std::string &) override {}
  void SetWindowPosition(int, int, int) override {}
  void SetWindowSize(int, int, int) override {}
  void ShowWindow(int, bool) override {}
  void SetFullscreen(int, bool, bool) override {}
  void SetBorderless(int, bool) override {}
  void SetResizable(int, bool) override {}
  void RaiseWindow(int) override {}
  void MinimizeWindow(int) override {}
  void MaximizeWindow(int) override {}
  void RestoreWindow(int) override {}
  void SetWindowOpacity(int, int) override {}
  void SetAlwaysOnTop(int, bool) override {}
  void LowerWindow(int, int) override {}
  void FlashWindow(int, int, int) override {}
  bool SetWindowShape(int, const std::uint8_t *, int, int) override { return false; }
  void SetScreenSaverAllowed(bool) override {}
  Rect WindowFrame(int) override { return {}; }
  bool IsMinimized(int) override { return false; }
  bool IsMaximized(int) override { return false; }
  void Present(int, const std::uint8_t *, int, int, int, const Rect &, int, int) override {}
  std::vector<std::uint8_t> ClientPixels(int, int *, int *) override { return {}; }
  // No message ever arrives, so a message loop finds its queue empty at the first peek.
  bool PeekMessage(Message *) override { return false; }
  void PostMessage(const Message &) override {}
  void BeginFrame(std::int64_t) override {}
  const std::uint8_t *KeyState() override { return keys; }
  void CursorPosition(int *, int *) override {}
  void ShowCursor(bool) override {}
  int JoystickCount() override { return 0; }
  bool PollJoystick(int, std::uint32_t *, std::uint32_t *, std::uint32_t *) override {
    return false;
  }
  std::vector<std::string> TakeDroppedFiles() override { return {}; }
  MessageBoxAnswer MessageBox(const std::string &, const std::string &, MessageBoxKind,
                              const MessageBoxStyle &) override {
    return MessageBoxAnswer::kOk;
  }
  bool ErrorDialog(const std::string &, const std::string &, bool, bool) override { return false; }
  DisplayMode DesktopMode() override { return {}; }
  // Writes 0 into the index before returning an empty mode, so the caller's out value is always
  // set.
  DisplayMode WindowDisplayMode(int, int *index) override {
    *index = 0;
    return {};
  }
  void BeginWindowDrag(int) override {}
  bool HasDisplay() const override { return false; }
  // Starts all zero and stays so until a test writes to it. KeyState hands out this array itself,
  // so such writes show on the engine's next read.
  std::uint8_t keys[256] = {};
};

} // namespace zn::test
