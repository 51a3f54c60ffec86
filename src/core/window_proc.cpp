/*
 * Turns platform messages into engine actions on its windows. An activate request raises the main
 * window; a close message or close system command goes to HandleClose, which acts on the target's
 * close mode. Destroying window 0 posts the quit message that ends the message loop.
 */
#include "core/window_proc.h"

#include "core/engine.h"
#include "display/windows.h"
#include "platform/text.h"

namespace zn {
namespace {

void DestroyEngineWindow(Engine& e, int number) {
  WindowRecord& w = e.display.windows[number];
  if (e.platform && w.platform_id) e.platform->DestroyWindow(w.platform_id);
  w.platform_id = 0;
  // Destroying the main window ends the message loop.
  if (number == 0 && e.platform) e.platform->PostMessage(Message{0, kWmQuit, 0, 0});
}

void HandleClose(Engine& e, int number) {
  WindowRecord& w = e.display.windows[number];
  switch (w.close_mode) {
    case 0:
      // Refused; the scripts see the request.
      break;
    case 1: {
      // Frame steps stay suspended only while the modal question is open.
      e.frame.frame_step_suspended.store(1);
      MessageBoxAnswer a = e.platform->MessageBox(
          Utf8FromSjis(e.settings.window_title), "終了します。よろしいですか？", MessageBoxKind::kYesNo);
      e.frame.frame_step_suspended.store(0);
      if (a == MessageBoxAnswer::kYes) {
        e.core.quit_requested.store(1);
        DestroyEngineWindow(e, 0);
      }
      break;
    }
    case 2:
      DestroyEngineWindow(e, 0);
      break;
    // Close modes above 2 destroy just the window asked to close, while mode 2, and mode 1 on a
    // yes, destroy the main window.
    default:
      DestroyEngineWindow(e, number);
      break;
  }
}

} // namespace

void DispatchEngineMessage(Engine& e, const Message& msg) {
  if (msg.code == kWmZnActivateRequest) {
    WindowRecord& main = e.display.windows[0];
    if (e.platform && main.platform_id) e.platform->RaiseWindow(main.platform_id);
    return;
  }
  int number = WindowNumberOf(e, msg.window);
  if (number < 0) {
    // RequestQuit posts its close to the main window even before the platform names it.
    if (msg.code == kWmClose && msg.window == 0) number = 0;
    else return;
  }
  e.frame.in_window_proc.store(1);
  switch (msg.code) {
    case kWmClose:
      HandleClose(e, number);
      break;
    case kWmSysCommand:
      // The low four bits of the system command are masked off before comparing.
      if ((msg.wparam & 0xFFF0) == kScClose) HandleClose(e, number);
      break;
    default:
      break;
  }
  e.frame.in_window_proc.store(0);
}

void InputPreStep(Engine&) {}

} // namespace zn
