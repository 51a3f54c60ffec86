// Input state: keyboard, mouse and joysticks sampled once per frame into 1024 key codes with a
// small state machine per key, the values the window procedure records for the scripts, and the
// list of dropped files. Scripts read all of it through system variables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zn {

struct Engine;

constexpr int kKeyCodes = 1024;
constexpr int kJoystickBase = 384; // 384 + 36 j + direction; 388 + 36 j + button
constexpr int kJoystickStride = 36;
constexpr int kMaxJoysticks = 16;
constexpr std::size_t kMaxDroppedFiles = 65536;

// The keyboard codes sampled each frame, in sampling order (117 codes).
extern const std::uint8_t kKeyboardCodes[117];

struct InputState {
  std::uint8_t key_bytes[kKeyCodes] = {};
  std::uint8_t key_phase[kKeyCodes] = {}; // 0 up, 2 down
  std::int64_t key_state[kKeyCodes] = {};
  std::int64_t key_press_count[kKeyCodes] = {};
  std::uint8_t keyboard_input = 1, joystick_input = 0, mouse_input = 1;
  std::uint8_t joystick_available = 0;
  int joystick_count = 0;
  std::uint32_t joy_x[kMaxJoysticks] = {}, joy_y[kMaxJoysticks] = {},
                joy_buttons[kMaxJoysticks] = {};
  int active_window = -1;
  std::uint8_t cursor_shown = 1;
  std::uint8_t cursor_request = 0; // 0 none, 1 show, 2 hide
  std::uint8_t cursor_auto_hide = 1;
  std::uint32_t cursor_hide_delay = 2500;
  std::uint8_t menu_strip_shown = 0;
  // Values recorded by the window procedure.
  std::uint8_t maximize_request = 0, minimize_request = 0, close_request = 0;
  std::uint8_t title_double_click = 0;
  std::int64_t last_menu_command = 0;
  std::int32_t last_key = 0, last_mouse_button = 0;
  std::uint8_t mouse_moved_mark = 0;
  // Button-down messages since the last sample: a click shorter than a frame is not missed.
  std::uint8_t button_marks[8] = {};
  std::int16_t wheel_delta = 0;
  std::uint8_t drag_window = 0; // window number + 1, 0 = none
  std::int64_t drag_position = 0;
  std::uint8_t pause_while_dragging = 0;
  // The `FileList`: dropped files or a directory listing (Shift-JIS, "\" separators, folders
  // end in "\"), and the count scripts read (they may shorten it).
  std::vector<std::string> file_list;
  std::size_t file_count = 0;
};

// Main-loop sampling: active window, keyboard snapshot, cursor positions in game pixels.
void PollInput(Engine &e);
// Frame-step input work: key state machines, joysticks, cursor auto-hide, inactive minimised
// windows, the pause decision and a pending window drag.
void InputPreStep(Engine &e);
// One state-machine step of key code `code` from its sample.
void StepKey(InputState &in, int code);
// Joystick detection at start-up; 1 when at least one device was found.
int DetectJoysticks(Engine &e);
void ShowCursorRequest(Engine &e);
void ApplyCursorRequest(Engine &e);
// Replaces the file list with dropped paths (UTF-8 from the platform), at most 65,536.
void StoreDroppedFiles(Engine &e, const std::vector<std::string> &utf8_paths);
// The input switches command: id 0 keyboard, 1 joystick, 2 mouse (given = value present).
void SetInputSwitches(Engine &e, bool has_keyboard, std::int64_t keyboard, bool has_joystick,
                      std::int64_t joystick, bool has_mouse, std::int64_t mouse);
// The state write rule: a script restarts the count of a held or released key but can't flip
// its phase.
void WriteKeyState(InputState &in, int code, std::int64_t value);

} // namespace zn
