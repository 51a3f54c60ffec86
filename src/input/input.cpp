/*
 * Turns the platform's raw input into per-frame key state for the scripts. PollInput runs in the
 * main loop: it finds the active window, copies the 256 keyboard bytes and maps the screen cursor
 * into each window's game pixels. InputPreStep then fills the mouse, keyboard and joystick sample
 * bytes and runs every key through StepKey's four-action table. It also drives the cursor's
 * auto-hide, marks minimised windows inactive, calls PauseDecision and posts a pending window
 * drag. key_state counts frames with a sign: 1, 2, 3… while a key is held and -1, -2… while it is
 * up.
 */
#include "input/input.h"

#include "engine/engine.h"
#include "platform/files.h"
#include "platform/text.h"
#include "script/scheduler.h"

#include <cstring>

namespace zn {

const std::uint8_t kKeyboardCodes[117] = {
    8,   9,   13,  16,  17,  18,  19,  27,  32,  33,  34,  35,  36,  37,  38,  39,  40,
    44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  65,  66,  67,
    68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,
    85,  86,  87,  88,  89,  90,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106,
    107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123,
    124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 144, 145, 160, 161, 162,
    163, 164, 165, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226};

namespace {

// The four actions, indexed by phase (0 or 2) + sample bit (0 or 1).
void StayUp(InputState &in, int c) {
  // A key that stays up counts further below zero. A key at 0 becomes -1 after its first up frame.
  --in.key_state[c];
}
void Press(InputState &in, int c) {
  in.key_state[c] = 1;
  in.key_phase[c] = 2;
  ++in.key_press_count[c];
}
void Release(InputState &in, int c) {
  in.key_state[c] = -1;
  in.key_phase[c] = 0;
}
void StayDown(InputState &in, int c) {
  ++in.key_state[c];
}

using KeyAction = void (*)(InputState &, int);
// The index is phase (0 or 2) plus the sample bit. 0 is up and not pressed, 1 is up and pressed (a
// new press), 2 is down and let go, 3 is down and still held.
const KeyAction kKeyActions[4] = {StayUp, Press, Release, StayDown};

} // namespace

void StepKey(InputState &in, int code) {
  // Only the high bit (0x80) of the sample byte means "down".
  int sample = (in.key_bytes[code] & 0x80) ? 1 : 0;
  kKeyActions[(in.key_phase[code] ? 2 : 0) + sample](in, code);
}

void WriteKeyState(InputState &in, int code, std::int64_t value) {
  if (code < 0 || code >= kKeyCodes) return;
  // The phase is left alone and only the count changes. For a held key, writing 5 gives 5 and
  // writing -3 gives 0. For an up key, -3 stays -3 and 5 gives 0. The next StepKey counts on from
  // the written value.
  if (in.key_phase[code] == 2)
    in.key_state[code] = value > 0 ? value : 0;
  else
    in.key_state[code] = value < 0 ? value : 0;
}

void PollInput(Engine &e) {
  InputState &in = e.input;
  // The first window flagged active wins; -1 when none is.
  in.active_window = -1;
  for (int i = 0; i < kWindowCount; ++i) {
    if (e.display.windows[i].active) {
      in.active_window = i;
      break;
    }
  }
  if (!e.platform) return;
  if (in.active_window < 0) {
    // With no active window every sample is cleared, so held keys step into Release on the next
    // InputPreStep.
    std::memset(in.key_bytes, 0, sizeof in.key_bytes);
    return;
  }
  std::memcpy(in.key_bytes, e.platform->KeyState(), 256);
  // Codes 1, 2 and 4 also count a button-down message seen since the last poll. The marks are
  // spent here so each one is counted once.
  for (int c : {1, 2, 4}) {
    in.key_bytes[c] |= in.button_marks[c];
    in.button_marks[c] = 0;
  }
  int sx = 0, sy = 0;
  e.platform->CursorPosition(&sx, &sy);
  const DisplayState &d = e.display;
  for (int i = 0; i < kWindowCount; ++i) {
    WindowRecord &w = e.display.windows[i];
    if (!w.platform_id) {
      w.cursor_x = w.cursor_y = 0;
      w.outside_area = w.outside_window = 1;
      continue;
    }
    Rect frame = e.platform->WindowFrame(w.platform_id);
    int x = sx - frame.x, y = sy - frame.y;
    // The main window's image is centred and scaled in its output. The centring offset is removed
    // first, then output pixels are scaled to game pixels. For example, with output_width 1600 and
    // width 800, x 400 becomes 200.
    if (i == 0) {
      x -= d.centre_x;
      y -= d.centre_y;
      if (d.output_width != 0)
        x = static_cast<int>(static_cast<std::int64_t>(x) * w.width / d.output_width);
      if (d.output_height != 0)
        y = static_cast<int>(static_cast<std::int64_t>(y) * w.height / d.output_height);
    }
    w.cursor_x = x;
    w.cursor_y = y;
    if (x >= 0 && x < w.width && y >= 0 && y < w.height) {
      w.outside_area = w.outside_window = 0;
      continue;
    }
    w.outside_area = 1;
    // outside_window uses a margin the size of the centring border, scaled the same way. With
    // centre_x 100, output 1600 and width 800, mx is 50, so x = -30 gives outside_area 1 but
    // outside_window 0. Other windows have no margin.
    int mx = d.output_width != 0 ? d.centre_x * w.width / d.output_width : d.centre_x;
    int my = d.output_height != 0 ? d.centre_y * w.height / d.output_height : d.centre_y;
    if (i != 0) mx = my = 0;
    w.outside_window = (x < -mx || y < -my || x >= mx + w.width || y >= my + w.height) ? 1 : 0;
  }
}

void ShowCursorRequest(Engine &e) {
  InputState &in = e.input;
  // Only acts when the cursor is hidden. Stopping the hide timer keeps the cursor from being
  // hidden again on the next frame.
  if (in.cursor_shown == 0) {
    e.display.windows[0].hide_timer_running = 0;
    in.cursor_request = 1;
    in.cursor_shown = 1;
  }
}

void ApplyCursorRequest(Engine &e) {
  InputState &in = e.input;
  if (e.platform && in.cursor_request == 1) e.platform->ShowCursor(true);
  if (e.platform && in.cursor_request == 2) e.platform->ShowCursor(false);
  // The request is used up on each call, so it is sent to the platform at most once.
  in.cursor_request = 0;
}

int DetectJoysticks(Engine &e) {
  InputState &in = e.input;
  int n = e.platform ? e.platform->JoystickCount() : 0;
  if (n <= 0) {
    in.joystick_count = 0;
    in.joystick_available = 0;
    return 0;
  }
  // More devices than kMaxJoysticks are ignored.
  in.joystick_count = std::min(n, kMaxJoysticks);
  in.joystick_available = 1;
  return 1;
}

void InputPreStep(Engine &e) {
  InputState &in = e.input;
  // 1. Mouse codes 1-7.
  if (in.mouse_input) {
    // Only the active window's position decides whether mouse presses are suppressed.
    bool outside = in.active_window >= 0 && e.display.windows[in.active_window].outside_window;
    if (outside) {
      // A button held when the cursor left stays held; no new press starts outside.
      for (int c : {1, 2, 4, 5, 6, 7}) {
        if (in.key_state[c] <= 0) in.key_bytes[c] = 0;
      }
    } else {
      // Wheel direction feeds codes 5 (positive) and 6 (negative); code 7 takes the movement mark.
      if (in.wheel_delta > 0) in.key_bytes[5] = 0x80;
      if (in.wheel_delta < 0) in.key_bytes[6] = 0x80;
      in.key_bytes[7] = in.mouse_moved_mark;
    }
    for (int c = 1; c <= 7; ++c)
      StepKey(in, c);
  }
  // 2.
  in.mouse_moved_mark = 0;
  in.wheel_delta = 0;
  // 3. Keyboard, then code 0 = any keyboard key.
  if (in.keyboard_input) {
    bool any = false;
    for (std::uint8_t c : kKeyboardCodes) {
      StepKey(in, c);
      any |= (in.key_bytes[c] & 0x80) != 0;
    }
    // Code 0 is down when any sampled keyboard code is down. It is stepped after them.
    in.key_bytes[0] = any ? 0x80 : 0;
    StepKey(in, 0);
  }
  // 4. Joysticks (centre 0x7FFF).
  if (in.joystick_input && in.joystick_available && e.platform) {
    for (int j = 0; j < in.joystick_count; ++j) {
      std::uint32_t x, y, b;
      // A failed poll keeps the last stored values, so the bytes are rebuilt from the previous
      // position.
      if (e.platform->PollJoystick(j, &x, &y, &b)) {
        in.joy_x[j] = x;
        in.joy_y[j] = y;
        in.joy_buttons[j] = b;
      }
      int base = kJoystickBase + kJoystickStride * j;
      // Axes are compared with the centre 0x7FFF: y low and high go to +0 and +1, x to +2 and +3.
      // Button bits 0 to 31 go to +4 onward; joystick 1's button 0 is code 424.
      in.key_bytes[base + 0] = in.joy_y[j] < 0x7FFF ? 0x80 : 0;
      in.key_bytes[base + 1] = in.joy_y[j] > 0x7FFF ? 0x80 : 0;
      in.key_bytes[base + 2] = in.joy_x[j] < 0x7FFF ? 0x80 : 0;
      in.key_bytes[base + 3] = in.joy_x[j] > 0x7FFF ? 0x80 : 0;
      for (int bit = 0; bit < 32; ++bit)
        in.key_bytes[base + 4 + bit] = (in.joy_buttons[j] >> bit) & 1 ? 0x80 : 0;
      for (int k = 0; k < kJoystickStride; ++k)
        StepKey(in, base + k);
    }
  }
  // 5. Cursor auto-hide on the main window.
  WindowRecord &r = e.display.windows[0];
  // The hide timer starts when any keyboard key is held and the timer is idle.
  if (in.cursor_auto_hide && !r.hide_timer_running && in.key_state[0] > 0) {
    r.hide_timer_running = 1;
    r.hide_timer_start = e.platform ? e.platform->Now() : 0;
  }
  // Hides only once, when the delay has passed and the cursor is still shown.
  if (r.hide_timer_running && r.hide_timer_start + in.cursor_hide_delay < e.frame.frame_time &&
      in.cursor_shown == 1) {
    in.cursor_request = 2;
    in.cursor_shown = 0;
  }
  if (in.cursor_auto_hide) {
    // Any of these reasons shows the cursor again and stops the timer.
    bool show =
        r.outside_window || in.menu_strip_shown || (in.key_state[7] > 0 && r.show_on_move) ||
        ((in.key_state[1] > 0 || in.key_state[2] > 0 || in.key_state[4] > 0) && r.show_on_button) ||
        ((in.key_state[5] > 0 || in.key_state[6] > 0) && r.show_on_wheel);
    if (show) {
      r.hide_timer_running = 0;
      ShowCursorRequest(e);
    }
  }
  // 6.
  ApplyCursorRequest(e);
  // 7. A minimised window counts as inactive.
  if (e.platform) {
    // Done before PauseDecision so that call sees a minimised window as inactive.
    for (WindowRecord &w : e.display.windows) {
      if (w.platform_id && e.platform->IsMinimized(w.platform_id)) w.active = 0;
    }
  }
  // 8.
  PauseDecision(e);
  // 9. A pending window drag: the window manager moves the window from here.
  if (in.drag_window && e.platform) {
    // drag_window holds the window number plus one. It is cleared after posting so the message
    // goes out once.
    int n = in.drag_window - 1;
    e.platform->PostMessage(
        Message{e.display.windows[n].platform_id, kWmNcLButtonDown, 2, in.drag_position});
    in.drag_window = 0;
  }
}

void StoreDroppedFiles(Engine &e, const std::vector<std::string> &utf8_paths) {
  // The engine's recursive lock is held while the list and its count are replaced.
  std::lock_guard<std::recursive_mutex> g(e.lock);
  InputState &in = e.input;
  in.file_list.clear();
  std::size_t n = std::min(utf8_paths.size(), kMaxDroppedFiles);
  in.file_list.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string sjis = SjisFromUtf8Lossy(utf8_paths[i]);
    // The second byte of a double-byte character is skipped, so only single-byte slashes become
    // backslashes.
    for (std::size_t k = 0; k < sjis.size(); ++k) {
      if (IsSjisLead(static_cast<unsigned char>(sjis[k]))) {
        ++k;
        continue;
      }
      if (sjis[k] == '/') sjis[k] = '\\';
    }
    if (IsDirectory(utf8_paths[i])) sjis += '\\';
    // Each entry is cut at 520 bytes, after the folder backslash was added.
    if (sjis.size() > 520) sjis.resize(520);
    in.file_list.push_back(sjis);
  }
  // The script-visible count is reset to the full list length.
  in.file_count = in.file_list.size();
}

void SetInputSwitches(Engine &e, bool has_keyboard, std::int64_t keyboard, bool has_joystick,
                      std::int64_t joystick, bool has_mouse, std::int64_t mouse) {
  InputState &in = e.input;
  if (has_keyboard) in.keyboard_input = static_cast<std::uint8_t>(keyboard);
  if (has_joystick) in.joystick_input = static_cast<std::uint8_t>(joystick);
  if (has_mouse) {
    auto v = static_cast<std::uint8_t>(mouse);
    // Switching the mouse off requests a hide and switching it on requests a show. Writing the
    // same value requests nothing. ApplyCursorRequest carries the request out.
    if (in.mouse_input == 1 && v == 0) {
      in.cursor_request = 2;
      in.cursor_shown = 0;
    } else if (in.mouse_input == 0 && v == 1) {
      in.cursor_request = 1;
      in.cursor_shown = 1;
    }
    in.mouse_input = v;
  }
}

} // namespace zn
