// SDL2 backend: real windows, input, message boxes and the clock.
//
// Supports: windows (title, size, position, show/hide, full screen, borderless, resizable),
// mouse, wheel, keyboard as virtual-key codes, activation, close, size, move, dropped files,
// message boxes, presenting BGRA frames through a streaming texture (dirty rectangle upload).
// Lacks: window opacity/regions and the tray (later), shaped windows.
#include "platform/journal.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/sdl/open_dialog.h"

#include <SDL.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace zn {

// Declared here so that CreatePlatform below can return it when the kind is "headless".
std::unique_ptr<Platform> CreateHeadlessPlatform(const PlatformOptions &options);

// The audio device (audio_sdl.cpp).
std::unique_ptr<AudioDevice> CreateSdlAudio(std::string *error);

namespace {

// One entry of windows_, keyed by the SDL window id. It owns the window, its renderer and its
// streaming texture, and Free destroys them in reverse order. tex_w and tex_h record the texture's
// size, so Present knows when it must make a new texture. shown holds stride * height bytes of the
// last presented frame, padding included.
struct SdlWindow {
  SDL_Window *window = nullptr;
  SDL_Renderer *renderer = nullptr;
  SDL_Texture *texture = nullptr;
  int tex_w = 0, tex_h = 0;
  std::vector<std::uint8_t> shown; // copy of what was presented, for ClientPixels
  int shown_w = 0, shown_h = 0;
};

// SDL scancodes to virtual-key codes (US layout positions, as games on Windows read them).
std::uint8_t VirtualKeyOf(SDL_Scancode sc) {
  // SDL numbers the letter scancodes in a row, so an offset maps them: SDL_SCANCODE_C is A + 2,
  // which gives 'C'.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
    return static_cast<std::uint8_t>('A' + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
    return static_cast<std::uint8_t>('1' + (sc - SDL_SCANCODE_1));
  // SDL places 0 after 9 in its digit row, so 0 can't share the 1..9 offset.
  if (sc == SDL_SCANCODE_0) return '0';
  // F1..F12 are also in a row: F4 is kVkF1 + 3.
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
    return static_cast<std::uint8_t>(kVkF1 + (sc - SDL_SCANCODE_F1));
  // Keypad 1..9 map just past kVkNumpad0, so KP_5 gives kVkNumpad0 + 5. SDL puts KP_0 after KP_9,
  // which is why it gets its own case.
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9)
    return static_cast<std::uint8_t>(kVkNumpad0 + 1 + (sc - SDL_SCANCODE_KP_1));
  switch (sc) {
  case SDL_SCANCODE_KP_0:
    return kVkNumpad0;
  case SDL_SCANCODE_RETURN:
  case SDL_SCANCODE_KP_ENTER:
    return kVkReturn;
  case SDL_SCANCODE_ESCAPE:
    return kVkEscape;
  case SDL_SCANCODE_BACKSPACE:
    return kVkBack;
  case SDL_SCANCODE_TAB:
    return kVkTab;
  case SDL_SCANCODE_SPACE:
    return kVkSpace;
  case SDL_SCANCODE_MINUS:
    return kVkOemMinus;
  case SDL_SCANCODE_EQUALS:
    return kVkOemPlus;
  case SDL_SCANCODE_LEFTBRACKET:
    return kVkOem4;
  case SDL_SCANCODE_RIGHTBRACKET:
    return kVkOem6;
  case SDL_SCANCODE_BACKSLASH:
    return kVkOem5;
  case SDL_SCANCODE_SEMICOLON:
    return kVkOem1;
  case SDL_SCANCODE_APOSTROPHE:
    return kVkOem7;
  case SDL_SCANCODE_GRAVE:
    return kVkOem3;
  case SDL_SCANCODE_COMMA:
    return kVkOemComma;
  case SDL_SCANCODE_PERIOD:
    return kVkOemPeriod;
  case SDL_SCANCODE_SLASH:
    return kVkOem2;
  case SDL_SCANCODE_CAPSLOCK:
    return kVkCapital;
  case SDL_SCANCODE_PRINTSCREEN:
    return kVkSnapshot;
  case SDL_SCANCODE_SCROLLLOCK:
    return kVkScroll;
  case SDL_SCANCODE_PAUSE:
    return kVkPause;
  case SDL_SCANCODE_INSERT:
    return kVkInsert;
  case SDL_SCANCODE_HOME:
    return kVkHome;
  case SDL_SCANCODE_PAGEUP:
    return kVkPrior;
  case SDL_SCANCODE_DELETE:
    return kVkDelete;
  case SDL_SCANCODE_END:
    return kVkEnd;
  case SDL_SCANCODE_PAGEDOWN:
    return kVkNext;
  case SDL_SCANCODE_RIGHT:
    return kVkRight;
  case SDL_SCANCODE_LEFT:
    return kVkLeft;
  case SDL_SCANCODE_DOWN:
    return kVkDown;
  case SDL_SCANCODE_UP:
    return kVkUp;
  case SDL_SCANCODE_NUMLOCKCLEAR:
    return kVkNumLock;
  case SDL_SCANCODE_KP_DIVIDE:
    return kVkDivide;
  case SDL_SCANCODE_KP_MULTIPLY:
    return kVkMultiply;
  case SDL_SCANCODE_KP_MINUS:
    return kVkSubtract;
  case SDL_SCANCODE_KP_PLUS:
    return kVkAdd;
  case SDL_SCANCODE_KP_PERIOD:
    return kVkDecimal;
  case SDL_SCANCODE_APPLICATION:
    return kVkApps;
  case SDL_SCANCODE_LCTRL:
    return kVkLControl;
  case SDL_SCANCODE_RCTRL:
    return kVkRControl;
  case SDL_SCANCODE_LSHIFT:
    return kVkLShift;
  case SDL_SCANCODE_RSHIFT:
    return kVkRShift;
  case SDL_SCANCODE_LALT:
    return kVkLMenu;
  case SDL_SCANCODE_RALT:
    return kVkRMenu;
  case SDL_SCANCODE_LGUI:
    return kVkLWin;
  case SDL_SCANCODE_RGUI:
    return kVkRWin;
  // 0 means "no virtual key": Translate drops key events that map to it.
  default:
    return 0;
  }
}

// Maps SDL onto the engine's Windows-style model. Pump turns SDL events into Messages in queue_
// and keeps keys_ current for KeyState. Every window operation looks its window up by id and
// silently ignores an unknown one. Window changes are also written to journal_.
class SdlPlatform final : public Platform {
public:
  explicit SdlPlatform(const PlatformOptions &o) : options_(o) {}
  // Joysticks and windows are SDL handles, so they are released before SDL_Quit. inited_ is true
  // even when Init failed later, at the journal step, so SDL is still shut down.
  ~SdlPlatform() override {
    for (SDL_Joystick *j : joysticks_)
      SDL_JoystickClose(j);
    for (auto &[id, w] : windows_)
      Free(w);
    if (inited_) SDL_Quit();
  }

  const char *Name() const override { return "sdl"; }

  // keys_ is cleared first because SetKey derives the generic Shift, Control and Alt bytes from
  // both sides. The hints keep SDL from installing its own signal handlers and from disabling the
  // screen saver by default; SetScreenSaverAllowed controls the screen saver later.
  bool Init(std::string *error) override {
    std::memset(keys_, 0, sizeof keys_);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
      *error = SDL_GetError();
      return false;
    }
    inited_ = true;
    // Joysticks are optional: a machine without the subsystem simply has none.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0) {
      // No more than 16 joysticks are opened.
      int n = std::min(SDL_NumJoysticks(), 16);
      for (int i = 0; i < n; ++i) {
        if (SDL_Joystick *j = SDL_JoystickOpen(i)) joysticks_.push_back(j);
      }
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // The journal is opened only when a file is named; on failure, Journal::Open fills `error`.
    if (!options_.journal_file.empty() && !journal_.Open(options_.journal_file, error))
      return false;
    return true;
  }

  // SDL_GetTicks64 is cut to 32 bits, so Now wraps to 0 after 2^32 ms, about 49.7 days.
  std::uint32_t Now() override { return static_cast<std::uint32_t>(SDL_GetTicks64()); }
  void SleepMs(std::uint32_t ms) override { SDL_Delay(ms); }
  std::unique_ptr<AudioDevice> OpenAudio(std::string *error) override {
    return CreateSdlAudio(error);
  }

  // Returns the SDL window id, which is nonzero, or 0 on failure. A negative x or y centres the
  // window. If no accelerated renderer can be made, a software one is tried; if both fail, the
  // window is destroyed.
  int CreateWindow(const WindowParams &p) override {
    Uint32 flags = 0;
    flags |= p.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (p.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (p.resizable) flags |= SDL_WINDOW_RESIZABLE;
    int x = p.x < 0 ? SDL_WINDOWPOS_CENTERED : p.x;
    int y = p.y < 0 ? SDL_WINDOWPOS_CENTERED : p.y;
    SdlWindow w;
    w.window = SDL_CreateWindow(p.title_utf8.c_str(), x, y, p.width, p.height, flags);
    if (!w.window) return 0;
    w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
    if (!w.renderer) w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    if (!w.renderer) {
      SDL_DestroyWindow(w.window);
      return 0;
    }
    int id = static_cast<int>(SDL_GetWindowID(w.window));
    windows_[id] = w;
    journal_.WindowCreated(id, p);
    return id;
  }

  // The journal entry is written while the id is still valid; then the SDL objects are freed and
  // the entry is erased.
  void DestroyWindow(int window) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    journal_.WindowDestroyed(window);
    Free(it->second);
    windows_.erase(it);
  }
  void SetWindowTitle(int window, const std::string &t) override {
    if (auto *w = Find(window)) {
      SDL_SetWindowTitle(w, t.c_str());
      journal_.WindowRetitled(window, t);
    }
  }
  void SetWindowPosition(int window, int x, int y) override {
    if (auto *w = Find(window)) {
      SDL_SetWindowPosition(w, x, y);
      journal_.WindowMoved(window, x, y);
    }
  }
  void SetWindowSize(int window, int width, int height) override {
    if (auto *w = Find(window)) {
      SDL_SetWindowSize(w, width, height);
      journal_.WindowResized(window, width, height);
    }
  }
  void ShowWindow(int window, bool show) override {
    if (auto *w = Find(window)) {
      show ? SDL_ShowWindow(w) : SDL_HideWindow(w);
      journal_.WindowShown(window, show);
    }
  }
  void SetFullscreen(int window, bool fs, bool change_mode) override {
    if (auto *w = Find(window)) {
      // change_mode picks a real video mode switch; otherwise the full screen takes the desktop's
      // size.
      SDL_SetWindowFullscreen(
          w, fs ? (change_mode ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP) : 0);
      journal_.WindowFullscreen(window, fs, change_mode);
    }
  }
  void SetBorderless(int window, bool b) override {
    if (auto *w = Find(window)) {
      // SDL takes "bordered", so the flag is inverted: borderless true means bordered false.
      SDL_SetWindowBordered(w, b ? SDL_FALSE : SDL_TRUE);
      journal_.WindowFlag(window, "borderless", b);
    }
  }
  void SetResizable(int window, bool r) override {
    if (auto *w = Find(window)) {
      SDL_SetWindowResizable(w, r ? SDL_TRUE : SDL_FALSE);
      journal_.WindowFlag(window, "resizable", r);
    }
  }
  void RaiseWindow(int window) override {
    if (auto *w = Find(window)) {
      // A minimized window is restored first, so the raise brings it into view.
      if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
      SDL_RaiseWindow(w);
      journal_.WindowEvent(window, "raise");
    }
  }
  void MinimizeWindow(int window) override {
    if (auto *w = Find(window)) {
      SDL_MinimizeWindow(w);
      journal_.WindowEvent(window, "minimize");
    }
  }
  void MaximizeWindow(int window) override {
    if (auto *w = Find(window)) {
      SDL_MaximizeWindow(w);
      journal_.WindowEvent(window, "maximize");
    }
  }
  void RestoreWindow(int window) override {
    if (auto *w = Find(window)) {
      SDL_RestoreWindow(w);
      journal_.WindowEvent(window, "restore");
    }
  }
  void SetWindowOpacity(int window, int opacity) override {
    if (auto *w = Find(window)) {
      // Opacity 0..255 becomes SDL's 0..1: 128 gives about 0.502.
      SDL_SetWindowOpacity(w, static_cast<float>(opacity) / 255.0f);
      journal_.WindowFlag(window, "opacity", opacity);
    }
  }
  void SetAlwaysOnTop(int window, bool on_top) override {
    if (auto *w = Find(window)) {
      SDL_SetWindowAlwaysOnTop(w, on_top ? SDL_TRUE : SDL_FALSE);
      journal_.WindowFlag(window, "topmost", on_top);
    }
  }
  // SDL can raise a window but not lower it: the window keeps its place.
  void LowerWindow(int, int) override {}
  // SDL flashes at the system's rate; the interval is not its to choose.
  void FlashWindow(int window, int count, int) override {
    if (auto *w = Find(window)) {
      // count only chooses on or off: any positive count flashes until the window gets focus, and
      // 0 or less stops the flashing.
      SDL_FlashWindow(w, count > 0 ? SDL_FLASH_UNTIL_FOCUSED : SDL_FLASH_CANCEL);
      journal_.WindowEvent(window, count > 0 ? "flash" : "flash-stop");
    }
  }
  // Shaped windows must be created shaped in SDL; an existing window keeps its shape.
  bool SetWindowShape(int, const std::uint8_t *, int, int) override { return false; }
  void SetScreenSaverAllowed(bool allowed) override {
    allowed ? SDL_EnableScreenSaver() : SDL_DisableScreenSaver();
  }
  // Gives the position and client size; an unknown window gets a default Rect.
  Rect WindowFrame(int window) override {
    Rect r;
    if (auto *w = Find(window)) {
      SDL_GetWindowPosition(w, &r.x, &r.y);
      SDL_GetWindowSize(w, &r.w, &r.h);
    }
    return r;
  }
  bool IsMaximized(int window) override {
    auto *w = Find(window);
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED);
  }
  bool IsMinimized(int window) override {
    auto *w = Find(window);
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED);
  }

  // Uploads the dirty part of the BGRA frame, then draws the whole texture at its own size at
  // (dest_x, dest_y) over a black clear.
  void Present(int window, const std::uint8_t *bgra, int width, int height, int stride,
               const Rect &dirty, int dest_x, int dest_y) override {
    auto it = windows_.find(window);
    // Nothing is drawn for an unknown window or an empty frame.
    if (it == windows_.end() || width <= 0 || height <= 0) return;
    SdlWindow &w = it->second;
    bool full = false;
    // A new or resized texture has no content yet, so the whole frame is uploaded, whatever the
    // dirty rectangle.
    if (!w.texture || w.tex_w != width || w.tex_h != height) {
      if (w.texture) SDL_DestroyTexture(w.texture);
      w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888,
                                    SDL_TEXTUREACCESS_STREAMING, width, height);
      if (!w.texture) return;
      w.tex_w = width;
      w.tex_h = height;
      full = true;
    }
    SDL_Rect r{dirty.x, dirty.y, dirty.w, dirty.h};
    if (full) r = SDL_Rect{0, 0, width, height};
    SDL_Rect bounds{0, 0, width, height};
    SDL_Rect clipped;
    // The dirty rectangle is clipped to the frame, and the source pointer moves to the clipped
    // corner. On a 640x480 frame, dirty {-10, 0, 50, 20} becomes {0, 0, 40, 20}, starting at bgra
    // + 0 * stride + 0 * 4.
    if (SDL_IntersectRect(&r, &bounds, &clipped)) {
      // ARGB8888 in memory on little-endian machines is B, G, R, A: the engine's own order.
      SDL_UpdateTexture(w.texture, &clipped,
                        bgra + static_cast<std::size_t>(clipped.y) * stride + clipped.x * 4,
                        stride);
    }
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    SDL_Rect dst{dest_x, dest_y, width, height};
    SDL_RenderCopy(w.renderer, w.texture, nullptr, &dst);
    SDL_RenderPresent(w.renderer);
    // The copy keeps full rows of stride bytes, so ClientPixels returns rows that may be wider
    // than width * 4.
    w.shown.assign(bgra, bgra + static_cast<std::size_t>(stride) * height);
    w.shown_w = width;
    w.shown_h = height;
  }

  // For an unknown window, width and height are left untouched. Before any Present, the result is
  // empty with 0 by 0.
  std::vector<std::uint8_t> ClientPixels(int window, int *width, int *height) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return {};
    *width = it->second.shown_w;
    *height = it->second.shown_h;
    return it->second.shown;
  }

  // Each call pumps SDL, so messages come out in the order the events arrived. An activation
  // request is queued for window 0, behind the messages already waiting.
  bool PeekMessage(Message *out) override {
    Pump();
    if (TakeActivationRequest()) queue_.push_back(Message{0, kWmZnActivateRequest, 0, 0});
    if (queue_.empty()) return false;
    *out = queue_.front();
    queue_.pop_front();
    return true;
  }
  // The engine's own messages go into the same queue, behind the translated SDL events.
  void PostMessage(const Message &msg) override { queue_.push_back(msg); }
  void BeginFrame(std::int64_t frame) override {
    // The frame number is set before pumping, so journal entries made while this frame's events
    // are handled carry it.
    journal_.SetFrame(frame);
    Pump();
  }
  // 256 bytes indexed by virtual key, with 0x80 for a key that is down.
  const std::uint8_t *KeyState() override { return keys_; }
  // Desktop coordinates, not coordinates within a window.
  void CursorPosition(int *x, int *y) override { SDL_GetGlobalMouseState(x, y); }
  void ShowCursor(bool show) override {
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
    journal_.CursorShown(show);
  }

  int JoystickCount() override { return static_cast<int>(joysticks_.size()); }

  bool PollJoystick(int index, std::uint32_t *x, std::uint32_t *y,
                    std::uint32_t *buttons) override {
    // The index is checked against the joysticks opened at Init; an unplugged joystick reports
    // false.
    if (index < 0 || index >= static_cast<int>(joysticks_.size())) return false;
    SDL_Joystick *j = joysticks_[static_cast<std::size_t>(index)];
    if (!SDL_JoystickGetAttached(j)) return false;
    SDL_JoystickUpdate();
    // Axes to the 0..65535 range with 0x7FFF as the centre. Analogue sticks never rest exactly
    // at the centre, so a small dead zone stands in for the driver calibration players expect.
    auto axis = [&](int a) -> std::uint32_t {
      // SDL's axis range -32768..32767 plus 0x7FFF gives -1..65534, clamped to 0..65535. So -32768
      // becomes 0, a resting -3000 falls in the dead zone and becomes 0x7FFF, and 32767 becomes
      // 65534.
      int v = SDL_JoystickNumAxes(j) > a ? SDL_JoystickGetAxis(j, a) : 0;
      if (v > -kDeadZone && v < kDeadZone) v = 0;
      return static_cast<std::uint32_t>(std::clamp(v + 0x7FFF, 0, 0xFFFF));
    };
    *x = axis(0);
    *y = axis(1);
    // A hat reports like the stick, as the system's joystick driver does for pads.
    if (SDL_JoystickNumHats(j) > 0) {
      // A pressed hat direction overrides the stick on its axis, setting it to the far end.
      Uint8 hat = SDL_JoystickGetHat(j, 0);
      if (hat & SDL_HAT_LEFT) *x = 0;
      if (hat & SDL_HAT_RIGHT) *x = 0xFFFF;
      if (hat & SDL_HAT_UP) *y = 0;
      if (hat & SDL_HAT_DOWN) *y = 0xFFFF;
    }
    std::uint32_t b = 0;
    // Only the first 32 buttons are read, one bit each in the mask.
    int nb = std::min(SDL_JoystickNumButtons(j), 32);
    for (int i = 0; i < nb; ++i) {
      if (SDL_JoystickGetButton(j, i)) b |= 1u << i;
    }
    *buttons = b;
    return true;
  }

  // Moves the file list of the last completed drop out to the caller.
  std::vector<std::string> TakeDroppedFiles() override { return std::move(dropped_done_); }

  // Each button's id is the MessageBoxAnswer value, so the clicked id casts straight back into the
  // answer. Escape goes to the last button, which is Cancel or No.
  MessageBoxAnswer MessageBox(const std::string &caption, const std::string &text,
                              MessageBoxKind kind, const MessageBoxStyle &style) override {
    std::vector<SDL_MessageBoxButtonData> b;
    auto add = [&](MessageBoxAnswer a, const char *label, Uint32 flags) {
      b.push_back(SDL_MessageBoxButtonData{flags, static_cast<int>(a), label});
    };
    switch (kind) {
    case MessageBoxKind::kOk:
      add(MessageBoxAnswer::kOk, "OK", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
      break;
    case MessageBoxKind::kOkCancel:
      add(MessageBoxAnswer::kOk, "OK", 0);
      add(MessageBoxAnswer::kCancel, "キャンセル", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
      break;
    case MessageBoxKind::kYesNo:
      add(MessageBoxAnswer::kYes, "はい(&Y)", 0);
      add(MessageBoxAnswer::kNo, "いいえ(&N)", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
      break;
    case MessageBoxKind::kYesNoCancel:
      add(MessageBoxAnswer::kYes, "はい(&Y)", 0);
      add(MessageBoxAnswer::kNo, "いいえ(&N)", 0);
      add(MessageBoxAnswer::kCancel, "キャンセル", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
      break;
    }
    // Return chooses the default button; a number the box has no button for means the first.
    const int def = style.default_button >= 1 && style.default_button <= static_cast<int>(b.size())
                        ? style.default_button - 1
                        : 0;
    // default_button is 1-based. On kYesNo, 2 gives index 1 (No) the Return key, and 3 is out of
    // range, so index 0 (Yes) gets it.
    b[def].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    // SDL has no question icon: a question shows as information.
    Uint32 icon = SDL_MESSAGEBOX_INFORMATION;
    if (style.icon == MessageBoxIcon::kExclamation) icon = SDL_MESSAGEBOX_WARNING;
    if (style.icon == MessageBoxIcon::kStop) icon = SDL_MESSAGEBOX_ERROR;
    // No parent window and no colour scheme.
    SDL_MessageBoxData data{
        icon,     nullptr, caption.c_str(), text.c_str(), static_cast<int>(b.size()),
        b.data(), nullptr};
    int hit = -1;
    MessageBoxAnswer answer;
    // The bracket is opened just before the box, so a process SDL forks to show it is covered. The
    // box is skipped when the run is ending. If it fails, or closes without a button (hit < 0),
    // the answer is OK for an OK-only box and Cancel otherwise.
    OpenDialog dialog;
    if (!dialog.Allowed() || SDL_ShowMessageBox(&data, &hit) != 0 || hit < 0)
      answer = kind == MessageBoxKind::kOk ? MessageBoxAnswer::kOk : MessageBoxAnswer::kCancel;
    else
      answer = static_cast<MessageBoxAnswer>(hit);
    // The journal records the answer actually given, including a fallback answer.
    journal_.MessageBoxShown(caption, text, kind, answer, style);
    return answer;
  }

  bool SetClipboardText(const std::string &utf8) override {
    // The journal entry is written even when SDL then fails to set the text.
    journal_.ClipboardSet(utf8);
    return SDL_SetClipboardText(utf8.c_str()) == 0;
  }
  bool ClipboardText(std::string *utf8) override {
    bool found = false;
    if (SDL_HasClipboardText()) {
      // SDL hands back a copy that must be released with SDL_free. When there is no text, *utf8 is
      // left as it was.
      if (char *t = SDL_GetClipboardText()) {
        *utf8 = t;
        found = true;
        SDL_free(t);
      }
    }
    journal_.ClipboardGet(found, found ? *utf8 : std::string());
    return found;
  }
  bool OpenOnDesktop(const std::string &target_utf8, const std::string &params_utf8,
                     bool wait) override {
    journal_.Opened(target_utf8, params_utf8, wait);
    return ShellOpen(target_utf8, params_utf8, wait);
  }
  void JournalNote(const std::string &note) override { journal_.Note(note); }

  // Offers Edit (id 1) only when the edit action is both present and enabled. Exit (id 2) always
  // takes Escape, and takes Return as well when it is the only button. Returns true only when Edit
  // was chosen.
  bool ErrorDialog(const std::string &title, const std::string &text, bool edit_enabled,
                   bool edit_present) override {
    std::vector<SDL_MessageBoxButtonData> b;
    if (edit_present && edit_enabled)
      b.push_back(SDL_MessageBoxButtonData{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "編集(&E)"});
    b.push_back(SDL_MessageBoxButtonData{
        static_cast<Uint32>(edit_present && edit_enabled
                                ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT
                                : SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT |
                                      SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT),
        2, "終了(&X)"});
    SDL_MessageBoxData data{SDL_MESSAGEBOX_ERROR,       nullptr,  title.c_str(), text.c_str(),
                            static_cast<int>(b.size()), b.data(), nullptr};
    int hit = -1;
    bool edit = false;
    {
      OpenDialog dialog;
      if (!dialog.Allowed()) {
        // The run is ending: the report goes where the player can still read it.
        std::fprintf(stderr, "[%s]\n%s\n", title.c_str(), text.c_str());
      } else if (SDL_ShowMessageBox(&data, &hit) != 0) {
        // When the box can't be shown, the report still reaches stderr, together with SDL's
        // reason.
        std::fprintf(stderr, "zanove: the error dialog could not be shown (%s)\n[%s]\n%s\n",
                     SDL_GetError(), title.c_str(), text.c_str());
      } else {
        edit = hit == 1;
      }
    }
    journal_.ErrorDialogShown(title, text, edit_present && edit_enabled, edit);
    return edit;
  }

  // Reads display 0. If SDL fails, the result is a default DisplayMode.
  DisplayMode DesktopMode() override {
    SDL_DisplayMode m;
    DisplayMode d;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
      d.width = m.w;
      d.height = m.h;
      d.bits = static_cast<int>(SDL_BITSPERPIXEL(m.format));
      d.refresh = m.refresh_rate;
    }
    return d;
  }
  // Starts from display 0's mode and index 0. These are kept when the window is unknown or its
  // display can't be read.
  DisplayMode WindowDisplayMode(int window, int *index) override {
    DisplayMode d = DesktopMode();
    *index = 0;
    SDL_Window *w = Find(window);
    int i = w ? SDL_GetWindowDisplayIndex(w) : -1;
    SDL_DisplayMode m;
    if (i >= 0 && SDL_GetDesktopDisplayMode(i, &m) == 0) {
      *index = i;
      d.width = m.w;
      d.height = m.h;
      d.bits = static_cast<int>(SDL_BITSPERPIXEL(m.format));
      d.refresh = m.refresh_rate;
    }
    return d;
  }

  // Records where the mouse and the window were when the drag began; FollowDrag then moves the
  // window by the mouse's offset. Starting with the mouse at (100, 100) and the window at (50,
  // 40), a mouse at (130, 90) puts the window at (80, 30).
  void BeginWindowDrag(int window) override {
    SDL_Window *w = Find(window);
    if (!w) return;
    drag_window_ = window;
    SDL_GetGlobalMouseState(&drag_mouse_x_, &drag_mouse_y_);
    SDL_GetWindowPosition(w, &drag_window_x_, &drag_window_y_);
  }

  bool HasDisplay() const override { return true; }

private:
  SDL_Window *Find(int id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.window;
  }
  // Fields are reset afterwards, so a later Free on the same entry destroys nothing twice.
  static void Free(SdlWindow &w) {
    if (w.texture) SDL_DestroyTexture(w.texture);
    if (w.renderer) SDL_DestroyRenderer(w.renderer);
    if (w.window) SDL_DestroyWindow(w.window);
    w = SdlWindow{};
  }

  static std::int64_t Point(int x, int y) { return MakePointParam(x, y); }

  // Builds the MK_-style button and modifier flags that mouse messages carry in wparam.
  std::uint64_t MouseKeys() const {
    std::uint64_t k = 0;
    if (keys_[kVkLButton]) k |= kMkLButton;
    if (keys_[kVkRButton]) k |= kMkRButton;
    if (keys_[kVkMButton]) k |= kMkMButton;
    if (keys_[kVkShift]) k |= kMkShift;
    if (keys_[kVkControl]) k |= kMkControl;
    return k;
  }

  void SetKey(std::uint8_t vk, bool down) {
    // The generic codes are recomputed from both sides on every change. With both Shift keys down,
    // releasing the left one leaves kVkShift at 0x80.
    keys_[vk] = down ? 0x80 : 0;
    // The generic Shift/Control/Alt codes follow either side, as Windows reports them.
    keys_[kVkShift] = (keys_[kVkLShift] | keys_[kVkRShift]) & 0x80;
    keys_[kVkControl] = (keys_[kVkLControl] | keys_[kVkRControl]) & 0x80;
    keys_[kVkMenu] = (keys_[kVkLMenu] | keys_[kVkRMenu]) & 0x80;
  }

  void Pump() {
    SDL_Event ev;
    // Every pending event is translated before the drag is followed, so a button release seen in
    // this pump also ends the drag.
    while (SDL_PollEvent(&ev))
      Translate(ev);
    FollowDrag();
  }

  // A window drag started by the engine follows the mouse until the left button is released.
  void FollowDrag() {
    // SDL window ids are nonzero, so 0 means no drag is under way.
    if (!drag_window_) return;
    SDL_Window *w = Find(drag_window_);
    int mx = 0, my = 0;
    Uint32 buttons = SDL_GetGlobalMouseState(&mx, &my);
    // The drag ends, with kWmExitSizeMove queued, once the window is gone or the left button is
    // up.
    if (!w || !(buttons & SDL_BUTTON_LMASK)) {
      queue_.push_back(Message{drag_window_, kWmExitSizeMove, 0, 0});
      drag_window_ = 0;
      return;
    }
    SDL_SetWindowPosition(w, drag_window_x_ + mx - drag_mouse_x_,
                          drag_window_y_ + my - drag_mouse_y_);
  }

  // Builds one Message per event that matters. An event that maps to nothing returns before
  // anything is queued.
  void Translate(const SDL_Event &ev) {
    Message m;
    switch (ev.type) {
    case SDL_QUIT:
      return; // window close events carry the per-window request
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      std::uint8_t vk = VirtualKeyOf(ev.key.keysym.scancode);
      if (!vk) return;
      bool down = ev.type == SDL_KEYDOWN;
      SetKey(vk, down);
      // On an Alt release, SetKey has already cleared kVkMenu; checking vk keeps that release a
      // SysKeyUp.
      bool alt = keys_[kVkMenu] != 0 || vk == kVkLMenu || vk == kVkRMenu;
      m.window = static_cast<int>(ev.key.windowID);
      m.code = down ? (alt ? kWmSysKeyDown : kWmKeyDown) : (alt ? kWmSysKeyUp : kWmKeyUp);
      m.wparam = vk;
      // Bit 30 marks an auto-repeat, as the previous-key-state bit does on Windows.
      m.lparam = ev.key.repeat ? (1LL << 30) : 0;
      if (down && alt && vk == kVkF1 + 3) { // Alt+F4 is the close command
        m.code = kWmSysCommand;
        m.wparam = kScClose;
      }
      break;
    }
    case SDL_MOUSEMOTION:
      m.window = static_cast<int>(ev.motion.windowID);
      m.code = kWmMouseMove;
      m.wparam = MouseKeys();
      m.lparam = Point(ev.motion.x, ev.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = ev.type == SDL_MOUSEBUTTONDOWN;
      int idx;
      std::uint8_t vk;
      switch (ev.button.button) {
      case SDL_BUTTON_LEFT:
        idx = 0;
        vk = kVkLButton;
        break;
      case SDL_BUTTON_RIGHT:
        idx = 1;
        vk = kVkRButton;
        break;
      case SDL_BUTTON_MIDDLE:
        idx = 2;
        vk = kVkMButton;
        break;
      default:
        return;
      }
      SetKey(vk, down);
      static const std::uint32_t kDown[] = {kWmLButtonDown, kWmRButtonDown, kWmMButtonDown};
      static const std::uint32_t kDbl[] = {kWmLButtonDblClk, kWmRButtonDblClk, kWmMButtonDblClk};
      static const std::uint32_t kUp[] = {kWmLButtonUp, kWmRButtonUp, kWmMButtonUp};
      m.window = static_cast<int>(ev.button.windowID);
      // clicks == 2 gives a double click; a third click, with clicks 3, reports as a plain down.
      m.code = down ? (ev.button.clicks == 2 ? kDbl[idx] : kDown[idx]) : kUp[idx];
      m.wparam = MouseKeys();
      m.lparam = Point(ev.button.x, ev.button.y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      int mx = 0, my = 0;
      // The wheel message carries the pointer position in the focused window, as SDL_GetMouseState
      // reports it.
      SDL_GetMouseState(&mx, &my);
      m.window = static_cast<int>(ev.wheel.windowID);
      m.code = kWmMouseWheel;
      // 120 per notch: y = -2 gives -240, and a flipped wheel reverses the sign. The 16-bit delta
      // goes into the high word: -240 becomes 0xFF10 << 16, ORed with the mouse flags.
      int delta = ev.wheel.y * 120 * (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
      m.wparam =
          (static_cast<std::uint64_t>(static_cast<std::uint16_t>(delta)) << 16) | MouseKeys();
      m.lparam = Point(mx, my);
      break;
    }
    case SDL_DROPBEGIN:
      // A new drop starts an empty list; files arrive one event at a time until SDL_DROPCOMPLETE.
      dropped_.clear();
      return;
    case SDL_DROPFILE:
      dropped_.push_back(ev.drop.file ? ev.drop.file : "");
      // SDL allocates each dropped path, and it is released here after being copied.
      SDL_free(ev.drop.file);
      return;
    case SDL_DROPCOMPLETE:
      // One message for the whole drop, like a shell drop of several files.
      m.window = static_cast<int>(ev.drop.windowID);
      m.code = kWmDropFiles;
      // This drop replaces any earlier list that was not taken; wparam holds the file count.
      dropped_done_ = std::move(dropped_);
      dropped_.clear();
      m.wparam = dropped_done_.size();
      break;
    case SDL_WINDOWEVENT:
      m.window = static_cast<int>(ev.window.windowID);
      switch (ev.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        // Closing a window becomes a close command, so the engine decides whether the window goes.
        m.code = kWmSysCommand;
        m.wparam = kScClose;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        m.code = kWmActivate;
        m.wparam = kWaActive;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        m.code = kWmActivate;
        m.wparam = kWaInactive;
        break;
      case SDL_WINDOWEVENT_MOVED:
        m.code = kWmMove;
        m.lparam = Point(ev.window.data1, ev.window.data2);
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        m.code = kWmSize;
        // Every size change reports as restored, even when the window is maximized.
        m.wparam = kSizeRestored;
        m.lparam = Point(ev.window.data1, ev.window.data2);
        break;
      // The desktop has already minimized or maximized the window: the engine hears it as
      // the system command (lParam 1 = already done) and undoes it when it refuses.
      case SDL_WINDOWEVENT_MINIMIZED:
        m.code = kWmSysCommand;
        m.wparam = kScMinimize;
        m.lparam = 1;
        break;
      case SDL_WINDOWEVENT_MAXIMIZED:
        m.code = kWmSysCommand;
        m.wparam = kScMaximize;
        m.lparam = 1;
        break;
      case SDL_WINDOWEVENT_RESTORED:
        m.code = kWmSysCommand;
        m.wparam = kScRestore;
        m.lparam = 1;
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        m.code = kWmPaint;
        break;
      default:
        return;
      }
      break;
    default:
      return;
    }
    // Only events that reach here are queued.
    queue_.push_back(m);
  }

  PlatformOptions options_;
  Journal journal_;
  bool inited_ = false;
  std::map<int, SdlWindow> windows_;
  // FIFO shared by translated events, PostMessage and activation requests.
  std::deque<Message> queue_;
  std::uint8_t keys_[256];
  // dropped_ collects the drop in progress; dropped_done_ holds the last completed one for
  // TakeDroppedFiles.
  std::vector<std::string> dropped_, dropped_done_;
  std::vector<SDL_Joystick *> joysticks_;
  // Drag state: the window id, which is 0 when idle, and the mouse and window positions when the
  // drag began.
  int drag_window_ = 0, drag_mouse_x_ = 0, drag_mouse_y_ = 0, drag_window_x_ = 0,
      drag_window_y_ = 0;
  // About a quarter of SDL's axis half-range, which is 32767.
  static constexpr int kDeadZone = 8000;
};

} // namespace

// Any other kind gives nullptr. The SDL platform is returned uninitialised: Init must succeed
// before it is used.
std::unique_ptr<Platform> CreatePlatform(const std::string &kind, const PlatformOptions &options) {
  if (kind == "headless") return CreateHeadlessPlatform(options);
  if (kind == "sdl") return std::make_unique<SdlPlatform>(options);
  return nullptr;
}

} // namespace zn
