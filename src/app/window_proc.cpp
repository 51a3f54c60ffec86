// The engine's window procedure: every message of an engine window becomes engine state that
// the scripts read, a request the frame step carries out, or a window operation. The platform
// layer delivers messages with their Windows codes; what the system would do by default is
// done here through the platform ("default" below).
#include "app/window_proc.h"

#include "display/presenter.h"
#include "display/window_modes.h"
#include "display/windows.h"
#include "engine/engine.h"
#include "input/input.h"
#include "platform/text.h"
#include "script/scheduler.h"

namespace zn {
namespace {

constexpr std::uint64_t kHtCaption = 2;
constexpr std::uint64_t kWindowSizeResetCommand = 30001;

void OnDestroy(Engine &e, int n) {
  WindowRecord &w = e.display.windows[n];
  // Menus, tray icon and window shape belong to their subsystems' teardown.
  if (w.close_mode != 3 && e.platform) e.platform->PostMessage(Message{0, kWmQuit, 0, 0});
}

void OnClose(Engine &e, int n) {
  WindowRecord &w = e.display.windows[n];
  w.exists = -1;
  if (e.platform && w.platform_id) e.platform->DestroyWindow(w.platform_id);
  w.platform_id = 0;
  w.active = 0;
  OnDestroy(e, n);
}

// Returns true when the command is refused.
bool OnSysCommand(Engine &e, int n, const Message &msg) {
  WindowRecord &w = e.display.windows[n];
  InputState &in = e.input;
  Platform *p = e.platform.get();
  const bool already_done = msg.lparam == 1; // the desktop acted before telling us
  if (msg.wparam == kWindowSizeResetCommand) {
    in.last_menu_command = static_cast<std::int64_t>(kWindowSizeResetCommand);
    return true;
  }
  switch (msg.wparam & 0xFFF0) {
  case kScMinimize:
    in.minimize_request = static_cast<std::uint8_t>(n + 1);
    if (!w.minimize_allowed) {
      if (already_done && p) p->RestoreWindow(w.platform_id);
      return true;
    }
    if (!already_done && p) p->MinimizeWindow(w.platform_id);
    return false;
  case kScScreenSave:
    return e.display.block_screen_saver != 0;
  case kScClose:
    switch (w.close_mode) {
    case 0:
      in.close_request = 1;
      return true;
    case 1: {
      e.frame.frame_step_suspended.store(1);
      ShowCursorRequest(e);
      ApplyCursorRequest(e);
      MessageBoxAnswer a = p ? p->MessageBox(Utf8FromSjis(e.settings.window_title),
                                             "終了します。よろしいですか？", MessageBoxKind::kYesNo)
                             : MessageBoxAnswer::kYes;
      e.frame.frame_step_suspended.store(0);
      if (a != MessageBoxAnswer::kYes) return true;
      e.core.quit_requested.store(1);
      OnClose(e, n);
      return false;
    }
    case 3:
      OnClose(e, n);
      return false;
    default:
      e.core.quit_requested.store(1);
      OnClose(e, n);
      return false;
    }
  case kScMaximize:
    in.maximize_request = static_cast<std::uint8_t>(n + 1);
    if (!w.maximize_allowed) {
      if (already_done && p) p->RestoreWindow(w.platform_id);
      return true;
    }
    if (n == 0 && !e.display.full_screen) BeginMaximize(e);
    if (!already_done && p) p->MaximizeWindow(w.platform_id);
    return false;
  case kScRestore:
    if (n == 0 && !e.display.full_screen) BeginRestore(e);
    if (!already_done && p) p->RestoreWindow(w.platform_id);
    return false;
  default:
    return false;
  }
}

void OnLeftButton(Engine &e, int n, const Message &msg) {
  InputState &in = e.input;
  in.last_mouse_button = 1;
  in.key_bytes[1] = in.button_marks[1] = 0x80;
  int x = e.display.windows[n].cursor_x, y = e.display.windows[n].cursor_y;
  if (DragLayerHit(e, x, y)) {
    in.drag_window = static_cast<std::uint8_t>(n + 1);
    in.drag_position = msg.lparam;
  }
}

} // namespace

void DispatchEngineMessage(Engine &e, const Message &msg) {
  if (msg.code == kWmZnActivateRequest) {
    WindowRecord &main = e.display.windows[0];
    if (e.platform && main.platform_id) e.platform->RaiseWindow(main.platform_id);
    return;
  }
  int n = WindowNumberOf(e, msg.window);
  if (n < 0) {
    // RequestQuit's close may name the main window before (or after) it has a platform id.
    if (msg.code == kWmClose && msg.window == e.display.windows[0].platform_id)
      n = 0;
    else
      return;
  }
  InputState &in = e.input;
  e.frame.in_window_proc.store(1);
  switch (msg.code) {
  case kWmPaint:
  case kWmActivateApp:
    PaintWindow(e, n);
    break;
  case kWmMove:
    OnWindowMoved(e, n);
    break;
  case kWmSize:
    OnWindowSized(e, n, PointParamX(msg.lparam), PointParamY(msg.lparam));
    break;
  case kWmActivate:
    e.display.windows[n].active = (msg.wparam & 0xFFFF) != kWaInactive ? 1 : 0;
    PaintWindow(e, n);
    break;
  case kWmCommand:
    in.last_menu_command = static_cast<std::int64_t>(msg.wparam & 0xFFFF);
    break;
  case kWmSysCommand:
    OnSysCommand(e, n, msg);
    break;
  case kWmKeyDown:
    in.last_key = static_cast<std::int32_t>(msg.wparam);
    break;
  case kWmSysKeyDown:
    // F10 or Alt alone never activate a menu; other Alt combinations go on as usual.
    break;
  case kWmMouseMove:
    in.mouse_moved_mark = 0x80;
    break;
  case kWmLButtonDown:
  case kWmLButtonDblClk:
    OnLeftButton(e, n, msg);
    break;
  case kWmRButtonDown:
  case kWmRButtonDblClk:
    in.last_mouse_button = 2;
    in.key_bytes[2] = in.button_marks[2] = 0x80;
    break;
  case kWmMButtonDown:
  case kWmMButtonDblClk:
    in.last_mouse_button = 4;
    in.key_bytes[4] = in.button_marks[4] = 0x80;
    break;
  case kWmMouseWheel:
    in.wheel_delta = static_cast<std::int16_t>((msg.wparam >> 16) & 0xFFFF);
    break;
  case kWmNcLButtonDown:
    if (in.pause_while_dragging && msg.wparam == kHtCaption) PauseEngine(e);
    // What the system does with a caption press: the window follows the mouse.
    if (msg.wparam == kHtCaption && e.platform) e.platform->BeginWindowDrag(msg.window);
    break;
  case kWmLButtonUp:
  case kWmExitSizeMove:
    if (in.pause_while_dragging && e.script.vm.engine_paused == 1) ResumeEngine(e);
    break;
  case kWmNcLButtonDblClk:
    if (e.settings.title_bar_double_click == 1 && !e.display.maximized)
      in.title_double_click = static_cast<std::uint8_t>(n + 1);
    break;
  case kWmDropFiles:
    if (e.platform) StoreDroppedFiles(e, e.platform->TakeDroppedFiles());
    break;
  case kWmClose:
    OnClose(e, n);
    break;
  case kWmDestroy:
    OnDestroy(e, n);
    break;
  default:
    break;
  }
  e.frame.in_window_proc.store(0);
}

} // namespace zn
