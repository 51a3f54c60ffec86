#include "display/windows.h"

#include "engine/engine.h"
#include "platform/text.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zn {

void InitWindowRecords(Engine &e) {
  for (int i = 0; i < kWindowCount; ++i) {
    WindowRecord &w = e.display.windows[i];
    w = WindowRecord{};
    w.number = i;
    w.shown = i == 0 ? 1 : 0;
    w.exists = i == 0 ? 1 : -1;
    w.maximize_allowed = i == 0 ? 1 : 0;
  }
}

int AllocateFrame(Engine &e, int n) {
  WindowRecord &w = e.display.windows[n];
  if (w.width > 8192) {
    ShowMessage(nullptr, Sjis("ＣＧサイズが大きすぎます。X=%d, Y=%d"), w.width, w.height);
    ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
    return -1;
  }
  int width = std::max(w.width, 1), height = std::max(w.height, 1);
  try {
    w.frame.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  } catch (const std::bad_alloc &) {
    ReportAllocationFailure("", width, height);
    return -1;
  }
  for (std::size_t i = 3; i < w.frame.size(); i += 4)
    w.frame[i] = 0xFF;
  w.full_redraw = true;
  return 0;
}

int CreateSubWindow(Engine &e, int n) {
  WindowRecord &w = e.display.windows[n];
  if (AllocateFrame(e, n) < 0) return -1;
  if (!e.platform) return 0;
  WindowParams p;
  p.title_utf8 = Utf8FromSjis(w.title);
  p.width = w.width;
  p.height = w.height;
  // Framed sub-windows start at the origin; next to a borderless main window they are centred.
  p.x = e.settings.window_caption ? 0 : -1;
  p.y = e.settings.window_caption ? 0 : -1;
  p.visible = true;
  w.platform_id = e.platform->CreateWindow(p);
  return w.platform_id ? 0 : -1;
}

int CreateMainWindow(Engine &e) {
  WindowRecord &w = e.display.windows[0];
  int width = static_cast<int>(e.settings.screen_width);
  int height = static_cast<int>(e.settings.screen_height);
  w.width = width;
  w.height = height;
  if (AllocateFrame(e, 0) < 0) return -1;
  w.title = e.settings.window_title;
  w.shown = e.settings.main_window_shown;
  w.full_redraw = true;
  w.exists = 1;
  // A game starts in the foreground: the window counts as active until the desktop says
  // otherwise (it is shown only on the first frame, and a hidden window would pause at once).
  w.active = 1;
  w.maximize_allowed = 1;
  w.minimize_allowed = 1;
  // Windowed start: the output is the game size, shown 1:1.
  DisplayState &d = e.display;
  d.screen_area_width = d.output_width = width;
  d.screen_area_height = d.output_height = height;
  d.monitor_width = e.core.desktop_width;
  d.monitor_height = e.core.desktop_height;
  if (!e.platform) return 0;
  WindowParams p;
  p.title_utf8 = Utf8FromSjis(w.title);
  p.width = width;
  p.height = height;
  p.visible = false; // shown on the first frame, once there is something to show
  p.borderless = e.settings.window_caption == 0;
  p.resizable = e.settings.resizable_frame != 0;
  w.platform_id = e.platform->CreateWindow(p);
  if (w.platform_id == 0) {
    ShowMessageText(Sjis("エラー").c_str(), Sjis("ウィンドウが生成できませんでした。"));
    return -1;
  }
  return 0;
}

void ShowMainWindowIfWanted(Engine &e) {
  WindowRecord &w = e.display.windows[0];
  if (e.platform && w.platform_id && w.shown) e.platform->ShowWindow(w.platform_id, true);
}

void DestroyWindows(Engine &e) {
  for (int i = kWindowCount - 1; i >= 0; --i) {
    WindowRecord &w = e.display.windows[i];
    if (e.platform && w.platform_id) e.platform->DestroyWindow(w.platform_id);
    w.platform_id = 0;
  }
}

int WindowNumberOf(Engine &e, int platform_id) {
  if (platform_id == 0) return -1;
  for (int i = 0; i < kWindowCount; ++i) {
    if (e.display.windows[i].platform_id == platform_id) return i;
  }
  return -1;
}

} // namespace zn
