/*
 * Binds script system-variable numbers to the engine's input state. RegisterInputVariables fills a
 * caller's provider table with pairs of integer read and write functions. CmdInputSet handles
 * INPUTSET by passing the evaluated keyboard, joystick and mouse arguments to SetInputSwitches.
 * The accessors are mostly template instantiations, so every registered number can take a plain
 * function pointer with its key code, joystick direction or field fixed at compile time. Indexed
 * accessors turn the script's element index into a slot of the shared key_state and
 * key_press_count arrays. When that slot falls outside, they report an index-range error and read
 * 0 or skip the write.
 */
#include "input/input_commands.h"

#include "engine/engine.h"
#include "input/input.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/system_variables.h"

namespace zn {
namespace {

// Element indices beyond the key tables are refused as an array index out of range.
bool CodeInRange(std::int64_t code) {
  // Code 0 counts as in range here; ReadKeyState and WriteKeyStateVar turn it away before they
  // call this.
  if (code >= 0 && code < kKeyCodes) return true;
  ReportErrorPlain(err::kIndexRange, 1);
  return false;
}

std::uint8_t KeyCodeOf(Engine &e, std::int64_t i) {
  // Callers pass fixed table positions from the registration loops; the table is indexed directly
  // with them.
  return e.script.files.key_code_table[static_cast<std::size_t>(i)];
}

// Joystick direction / button codes from an element index; -1 after reporting.
std::int64_t JoystickDirection(std::int64_t joystick, int direction) {
  if (joystick < 0 || joystick >= kMaxJoysticks) {
    ReportErrorPlain(err::kIndexRange, 1);
    return -1;
  }
  // Each joystick owns a block of kJoystickStride codes from kJoystickBase, with its four
  // directions at offsets 0-3. For example, joystick 1, direction 2 gives kJoystickBase +
  // kJoystickStride + 2.
  return kJoystickBase + kJoystickStride * joystick + direction;
}
std::int64_t JoystickButton(std::int64_t k) {
  if (k < 0 || k >= kMaxJoysticks * 32) {
    ReportErrorPlain(err::kIndexRange, 1);
    return -1;
  }
  // The element index runs over all joysticks' 32 buttons in a row. For example, k = 33 is
  // joystick 1, button 1, giving kJoystickBase + 4 + kJoystickStride + 1, so buttons follow the
  // four directions in each block.
  return kJoystickBase + 4 + kJoystickStride * (k / 32) + k % 32;
}

template <int kFirst> std::int64_t ReadKeyByTable(Engine &e, std::int64_t) {
  // kFirst fixes the table position per variable; the element index argument is ignored.
  return e.input.key_state[KeyCodeOf(e, kFirst)];
}
template <int kFirst> void WriteKeyByTable(Engine &e, std::int64_t, std::int64_t v) {
  // State writes go through WriteKeyState; press counts are assigned directly.
  WriteKeyState(e.input, KeyCodeOf(e, kFirst), v);
}
template <int kFirst> std::int64_t ReadCountByTable(Engine &e, std::int64_t) {
  return e.input.key_press_count[KeyCodeOf(e, kFirst)];
}
template <int kFirst> void WriteCountByTable(Engine &e, std::int64_t, std::int64_t v) {
  e.input.key_press_count[KeyCodeOf(e, kFirst)] = v;
}
template <int kFirst> std::int64_t ReadCodeByTable(Engine &e, std::int64_t) {
  return KeyCodeOf(e, kFirst);
}
template <int kDir> std::int64_t ReadJoyState(Engine &e, std::int64_t k) {
  std::int64_t c = JoystickDirection(k, kDir);
  // A refused joystick index reads 0 after the error report; the write variants skip the store
  // instead.
  return c < 0 ? 0 : e.input.key_state[c];
}
template <int kDir> void WriteJoyState(Engine &e, std::int64_t k, std::int64_t v) {
  std::int64_t c = JoystickDirection(k, kDir);
  if (c >= 0) WriteKeyState(e.input, static_cast<int>(c), v);
}
template <int kDir> std::int64_t ReadJoyCount(Engine &e, std::int64_t k) {
  std::int64_t c = JoystickDirection(k, kDir);
  return c < 0 ? 0 : e.input.key_press_count[c];
}
template <int kDir> void WriteJoyCount(Engine &e, std::int64_t k, std::int64_t v) {
  std::int64_t c = JoystickDirection(k, kDir);
  if (c >= 0) e.input.key_press_count[c] = v;
}
template <int kDir> std::int64_t ReadJoyCode(Engine &, std::int64_t k) {
  std::int64_t c = JoystickDirection(k, kDir);
  // Returns the computed key code itself, or 0 when the joystick index was refused.
  return c < 0 ? 0 : c;
}

std::int64_t ReadKeyState(Engine &e, std::int64_t k) {
  // Element 0 and negative elements read 0 with no error report; only indexes at or past kKeyCodes
  // are reported, by CodeInRange.
  if (k <= 0) return 0;
  return CodeInRange(k) ? e.input.key_state[k] : 0;
}
void WriteKeyStateVar(Engine &e, std::int64_t k, std::int64_t v) {
  // Writes mirror the read: element 0 and below are ignored without a report.
  if (k >= 1 && CodeInRange(k)) WriteKeyState(e.input, static_cast<int>(k), v);
}
std::int64_t ReadButtonState(Engine &e, std::int64_t k) {
  std::int64_t c = JoystickButton(k);
  return c < 0 ? 0 : e.input.key_state[c];
}
void WriteButtonState(Engine &e, std::int64_t k, std::int64_t v) {
  std::int64_t c = JoystickButton(k);
  if (c >= 0) WriteKeyState(e.input, static_cast<int>(c), v);
}
std::int64_t ReadButtonCount(Engine &e, std::int64_t k) {
  std::int64_t c = JoystickButton(k);
  return c < 0 ? 0 : e.input.key_press_count[c];
}
void WriteButtonCount(Engine &e, std::int64_t k, std::int64_t v) {
  std::int64_t c = JoystickButton(k);
  if (c >= 0) e.input.key_press_count[c] = v;
}
std::int64_t ReadButtonCode(Engine &, std::int64_t k) {
  std::int64_t c = JoystickButton(k);
  return c < 0 ? 0 : c;
}

// Window events (107-110, 122) and the last key and button (135, 136): read and written as-is.
template <typename T, T InputState::*kField> std::int64_t ReadField(Engine &e, std::int64_t) {
  return static_cast<std::int64_t>(e.input.*kField);
}
template <typename T, T InputState::*kField>
void WriteField(Engine &e, std::int64_t, std::int64_t v) {
  // Narrows to the field's type, so writing 300 to a std::uint8_t field stores 44 (300 modulo
  // 256).
  e.input.*kField = static_cast<T>(v);
}

template <int kWindow, bool kY> std::int64_t ReadCursor(Engine &e, std::int64_t) {
  // kWindow indexes the display's window records directly; these getters are registered with no
  // writer.
  const WindowRecord &w = e.display.windows[kWindow];
  return kY ? w.cursor_y : w.cursor_x;
}

// Calls f once per I, in order, with a std::integral_constant, so the lambda's parameter can serve
// as a template argument, as in ReadKeyByTable<i>.
template <int... I, typename F> void ForEach(std::integer_sequence<int, I...>, F f) {
  (f(std::integral_constant<int, I>{}), ...);
}

} // namespace

Step CmdInputSet() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kInputSet) < 0) return Step::kError;
  // Each switch passes whether its argument was given alongside its value (0 when absent), so
  // SetInputSwitches can tell an omitted argument from an explicit 0.
  SetInputSwitches(e, Arg(arg::input_set::kKeyboard) != nullptr,
                   ArgInt(arg::input_set::kKeyboard, 0), Arg(arg::input_set::kJoystick) != nullptr,
                   ArgInt(arg::input_set::kJoystick, 0), Arg(arg::input_set::kMouse) != nullptr,
                   ArgInt(arg::input_set::kMouse, 0));
  return Step::kNext;
}

void RegisterInputVariables(SystemVariableProvider *t) {
  auto rw = [&](int n, std::int64_t (*r)(Engine &, std::int64_t),
                void (*w)(Engine &, std::int64_t, std::int64_t)) {
    // Fills entry n of the caller's table as an integer variable; a null w stores a null writer.
    t[n].type = kVarInt;
    t[n].read_int = r;
    t[n].write_int = w;
  };
  rw(107, ReadField<std::uint8_t, &InputState::maximize_request>,
     WriteField<std::uint8_t, &InputState::maximize_request>);
  rw(108, ReadField<std::uint8_t, &InputState::minimize_request>,
     WriteField<std::uint8_t, &InputState::minimize_request>);
  rw(109, ReadField<std::uint8_t, &InputState::close_request>,
     WriteField<std::uint8_t, &InputState::close_request>);
  rw(110, ReadField<std::uint8_t, &InputState::title_double_click>,
     WriteField<std::uint8_t, &InputState::title_double_click>);
  rw(122, ReadField<std::int64_t, &InputState::last_menu_command>,
     WriteField<std::int64_t, &InputState::last_menu_command>);
  // Cursor positions are read-only: x at 123-127 and y at 128-132, with the window fixed by each
  // template argument.
  rw(123, ReadCursor<0, false>, nullptr);
  rw(124, ReadCursor<0, false>, nullptr);
  rw(125, ReadCursor<1, false>, nullptr);
  rw(126, ReadCursor<2, false>, nullptr);
  rw(127, ReadCursor<3, false>, nullptr);
  rw(128, ReadCursor<0, true>, nullptr);
  rw(129, ReadCursor<0, true>, nullptr);
  rw(130, ReadCursor<1, true>, nullptr);
  rw(131, ReadCursor<2, true>, nullptr);
  rw(132, ReadCursor<3, true>, nullptr);
  rw(134, ReadKeyState, WriteKeyStateVar);
  rw(135, ReadField<std::int32_t, &InputState::last_key>,
     WriteField<std::int32_t, &InputState::last_key>);
  rw(136, ReadField<std::int32_t, &InputState::last_mouse_button>,
     WriteField<std::int32_t, &InputState::last_mouse_button>);
  // Numbers 137-265 read and write key states through key code table positions 0-128.
  ForEach(std::make_integer_sequence<int, 129>{},
          [&](auto i) { rw(137 + i, ReadKeyByTable<i>, WriteKeyByTable<i>); });
  ForEach(std::make_integer_sequence<int, 4>{}, [&](auto i) {
    // For each direction i from 0 to 3: state at 266-269, press count at 400-403 and code at
    // 533-536; the element index picks the joystick.
    rw(266 + i, ReadJoyState<i>, WriteJoyState<i>);
    rw(400 + i, ReadJoyCount<i>, WriteJoyCount<i>);
    rw(533 + i, ReadJoyCode<i>, nullptr);
  });
  // Numbers 270, 404 and 537 take a button number across all joysticks as their element index.
  rw(270, ReadButtonState, WriteButtonState);
  ForEach(std::make_integer_sequence<int, 129>{}, [&](auto i) {
    // 271-398 read; 271-399 accept writes.
    rw(271 + i, i < 128 ? ReadCountByTable<i> : t[271 + i].read_int, WriteCountByTable<i>);
  });
  rw(404, ReadButtonCount, WriteButtonCount);
  ForEach(std::make_integer_sequence<int, 128>{},
          [&](auto i) { rw(405 + i, ReadCodeByTable<i>, nullptr); });
  rw(537, ReadButtonCode, nullptr);
}

} // namespace zn
