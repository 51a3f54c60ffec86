// WINDOW, WINDOWHIDE, WINDOWINFO and SYSTEMSET: scripts open sub-windows and change any
// window, read facts about them, and set a few engine-wide display values.
#include "display/window_commands.h"

#include <algorithm>

#include "core/engine.h"
#include "core/process.h"
#include "display/presenter.h"
#include "display/window_modes.h"
#include "display/windows.h"
#include "graphics/layer.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/variables.h"

namespace zn {
namespace {

constexpr int kWindowCode = 92, kWindowHideCode = 93, kWindowInfoCode = 94, kSystemSetCode = 81;

bool Given(int id) { return Arg(id) != nullptr; }

// A window number argument; the record index is the number's low two bits only after the
// range check of the command definitions, so out-of-range values are refused here as well.
bool WindowNumber(int code, int id, int* n) {
  std::int64_t v = ArgInt(id, 0);
  if (v < 0 || v > 3) {
    ReportError(101000, 1, CommandName(code), ArgumentName(code, id), v, 0, 3);
    return false;
  }
  *n = static_cast<int>(v);
  return true;
}

// Marks a layer set to be composed and presented whole on the next frame.
void MarkWholeRedraw(Node* set) {
  Layer* l = LayerOf(set);
  if (!l) return;
  l->needs_present = l->whole_area = l->pending = 1;
  l->pending_rect = Rect64{0, 0, l->width - 1, l->height - 1};
}

Node* FindLayerNode(Engine& e, const char* path, std::string* resolved_out = nullptr) {
  std::string resolved;
  if (ResolvePath(&resolved, path, e.layer_tree.base_name, false) < 0) return nullptr;
  Node* n = FindNode(e.layer_tree.root.get(), resolved, 2);
  if (resolved_out) *resolved_out = resolved;
  return n;
}

} // namespace

std::int8_t CmdWindow() {
  Engine& e = Eng();
  if (EvaluateArguments(kWindowCode) < 0) return -1;
  int n = 0;
  if (!WindowNumber(kWindowCode, 0, &n)) return -1;
  DisplayState& d = e.display;
  WindowRecord& r = d.windows[n];
  Platform* p = e.platform.get();
  const bool sizing_allowed = !d.full_screen && !d.maximized;
  // 1-2. Show at a client width or height, keeping the layer set's aspect ratio.
  if (sizing_allowed && r.exists == 1 && r.width > 0 && r.height > 0) {
    if (Given(9)) {
      int w = static_cast<int>(std::min<std::int64_t>(ArgInt(9, 0), d.monitor_width > 0 ? d.monitor_width : ArgInt(9, 0)));
      int h = static_cast<int>(static_cast<std::int64_t>(r.height) * w / r.width);
      if (p && r.platform_id && w > 0 && h > 0) p->SetWindowSize(r.platform_id, w, h);
    }
    if (Given(10)) {
      int h = static_cast<int>(std::min<std::int64_t>(ArgInt(10, 0), d.monitor_height > 0 ? d.monitor_height : ArgInt(10, 0)));
      int w = static_cast<int>(static_cast<std::int64_t>(r.width) * h / r.height);
      if (p && r.platform_id && w > 0 && h > 0) p->SetWindowSize(r.platform_id, w, h);
    }
  }
  // 3. New layer-set size of an existing window: the client takes it, the corner stays.
  if (sizing_allowed && r.exists == 1 && (Given(7) || Given(8))) {
    int w = Given(7) ? static_cast<int>(ArgInt(7, r.width)) : r.width;
    int h = Given(8) ? static_cast<int>(ArgInt(8, r.height)) : r.height;
    if (w != r.width || h != r.height) {
      r.width = w;
      r.height = h;
      if (AllocateFrame(e, n) < 0) return -1;
      if (p && r.platform_id) p->SetWindowSize(r.platform_id, w, h);
      if (n == 0) {
        d.screen_area_width = d.output_width = w;
        d.screen_area_height = d.output_height = h;
      }
    }
  }
  // 4. Create the window.
  if (r.exists == -1) {
    r.x = r.y = 0;
    r.width = sizing_allowed && Given(7) ? static_cast<int>(ArgInt(7, 128)) : 128;
    r.height = sizing_allowed && Given(8) ? static_cast<int>(ArgInt(8, 128)) : 128;
    if (!Given(1)) return static_cast<std::int8_t>(ReportError(101320, 1, CommandName(kWindowCode)));
    const char* t = ArgText(1);
    r.title = *t ? t : " ";
    if (CreateSubWindow(e, n) < 0) return -1;
    r.visible = n > 0 ? 1 : r.visible;
    r.opacity = 256;
    r.close_mode = 1;
    r.minimize_allowed = 1;
    r.maximize_allowed = n == 0 ? 1 : 0;
    r.exists = 1;
  }
  // 5. Title.
  if (Given(1)) {
    const char* t = ArgText(1);
    r.title = *t ? t : " ";
    if (p && r.platform_id) p->SetWindowTitle(r.platform_id, Utf8FromSjis(r.title));
  }
  // 6. Opacity (the record keeps the value; the platform takes at most 255).
  if (Given(2)) {
    r.opacity = static_cast<int>(ArgInt(2, 256));
    if (p && r.platform_id) p->SetWindowOpacity(r.platform_id, std::clamp(r.opacity, 0, 255));
  }
  // 7. Visibility.
  if (Given(3)) {
    auto v = static_cast<std::uint8_t>(ArgInt(3, 1));
    if (v != r.visible && p && r.platform_id) p->ShowWindow(r.platform_id, v > 0);
    r.visible = v;
  }
  // 8. Position: each coordinate moves the window by itself.
  if (Given(4)) {
    r.x = static_cast<int>(ArgInt(4, 0));
    if (p && r.platform_id) p->SetWindowPosition(r.platform_id, r.x, r.y);
  }
  if (Given(5)) {
    r.y = static_cast<int>(ArgInt(5, 0));
    if (p && r.platform_id) p->SetWindowPosition(r.platform_id, r.x, r.y);
  }
  // 9. Z-order.
  if (Given(6)) {
    std::int64_t z = ArgInt(6, 0);
    if (z == 3 && n == 0)
      return static_cast<std::int8_t>(ReportError(101310, 1, CommandName(kWindowCode), ArgumentName(kWindowCode, 6), z));
    if (p && r.platform_id) {
      // Every order but "topmost" first leaves the topmost band, then takes its place.
      p->SetAlwaysOnTop(r.platform_id, z == 1);
      if (z == 0) p->RaiseWindow(r.platform_id);
      if (z == 2) p->LowerWindow(r.platform_id, 0);
      if (z == 3) p->LowerWindow(r.platform_id, d.windows[0].platform_id);
    }
  }
  // 10-11. System-menu behaviour.
  if (Given(16)) r.maximize_allowed = static_cast<std::uint8_t>(ArgInt(16, 0));
  if (Given(17)) r.minimize_allowed = static_cast<std::uint8_t>(ArgInt(17, 0));
  if (Given(18)) {
    std::int64_t mode = ArgInt(18, 1);
    r.close_mode = static_cast<std::uint8_t>(mode);
    if (n == 0 && (mode < 0 || mode > 2))
      return static_cast<std::int8_t>(ReportError(101310, 1, CommandName(kWindowCode), ArgumentName(kWindowCode, 18), mode));
  }
  // 12. Flash the taskbar button.
  if (Given(19) && p && r.platform_id)
    p->FlashWindow(r.platform_id, static_cast<int>(ArgInt(19, 0)), static_cast<int>(ArgInt(20, 0)));
  // 13. The layer set shown.
  if (Given(21)) {
    std::string path;
    if (ResolvePath(&path, ArgText(21), "", false) < 0) return -1;
    if (Layer* old = LayerOf(r.layer_set)) old->displayed = 0;
    Node* set = FindNode(e.layer_tree.root.get(), path, 1);
    if (!set) {
      if (!CreateGroupLayer(e, path, r.width, r.height, static_cast<std::int64_t>(n) + 1)) return -1;
      set = FindNode(e.layer_tree.root.get(), path, 1);
    }
    r.layer_set = set;
    Layer* l = LayerOf(set);
    if (l) {
      l->displayed = 1;
      MarkLayerDirty(e, set);
    }
    if (!l || l->width == 0 || l->height == 0) {
      ShowMessageText("", Sjis("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
      r.layer_set = nullptr;
      StopAfterError(e);
      return -1;
    }
    MarkWholeRedraw(set);
    r.full_redraw = true;
  }
  // 14. Menu bar: menus are not part of this build.
  if (Given(22)) {
    r.menu_set.clear();
    if (*ArgText(22)) return static_cast<std::int8_t>(ReportError(900051, 1, CommandName(kWindowCode), kWindowCode));
  }
  // 15. Window shape from a layer.
  if (Given(23)) {
    Node* node = FindLayerNode(e, ArgText(23));
    if (!node || !LayerOf(node))
      return static_cast<std::int8_t>(ReportError(101250, 1, CommandName(kWindowCode), ArgText(23)));
    Layer* l = LayerOf(node);
    WindowRecord& main = d.windows[0];
    if (!p || !main.platform_id || !l->pixels ||
        !p->SetWindowShape(main.platform_id, l->pixels, l->width, l->height))
      return 1;  // the shape can't be built: the window keeps its shape, the turn ends
  }
  // 16. Drag layer.
  if (Given(24)) {
    std::string resolved;
    Node* node = FindLayerNode(e, ArgText(24), &resolved);
    if (!node || !LayerOf(node))
      return static_cast<std::int8_t>(ReportError(101250, 1, CommandName(kWindowCode), ArgText(24)));
    d.drag_layer_path = resolved;
  }
  // 17. Maximize box: the maximize command follows it.
  if (Given(12) && !d.full_screen) r.maximize_allowed = ArgInt(12, 0) == 1 ? 1 : 0;
  // 18. Foreground.
  if (Given(11) && ArgInt(11, 0) == 1 && p && r.platform_id) p->RaiseWindow(r.platform_id);
  // 19. Full screen (main window only).
  if (Given(13) && n == 0) {
    if (SetScreenMode(e, static_cast<std::uint8_t>(ArgInt(13, 0)) != 0) == 1 && r.layer_set)
      MarkWholeRedraw(r.layer_set);
  }
  // 20. Minimize and restore.
  if (Given(14) && p && r.platform_id) {
    switch (ArgInt(14, -1)) {
      case 0:
        p->RestoreWindow(r.platform_id);
        d.maximized = false;
        d.restore_pending = false;
        PaintWindow(e, n);
        break;
      case 1:
        p->MinimizeWindow(r.platform_id);
        break;
      case 2:
        p->MinimizeWindow(r.platform_id);
        p->ShowWindow(r.platform_id, false);
        break;
      default:
        break;
    }
  }
  // 21. Toggle maximized through the system command, as the title-bar button does.
  if (Given(15) && p) {
    p->PostMessage(Message{r.platform_id, kWmSysCommand, d.maximized ? kScRestore : kScMaximize, 0});
  }
  // 22. Resizable frame.
  if (Given(25)) {
    auto v = static_cast<std::uint8_t>(ArgInt(25, 0));
    if (v != e.settings.resizable_frame) {
      e.settings.resizable_frame = v;
      if (!d.full_screen && p && d.windows[0].platform_id) p->SetResizable(d.windows[0].platform_id, v != 0);
    }
  }
  return 0;
}

std::int8_t CmdWindowHide() {
  Engine& e = Eng();
  if (EvaluateArguments(kWindowHideCode) < 0) return -1;
  std::int64_t v = ArgInt(0, 0);
  if (v == 0)
    return static_cast<std::int8_t>(ReportError(101330, 1, CommandName(kWindowHideCode), ArgumentName(kWindowHideCode, 0), v));
  int n = 0;
  if (!WindowNumber(kWindowHideCode, 0, &n)) return -1;
  WindowRecord& r = e.display.windows[n];
  if (e.platform && r.platform_id) e.platform->ShowWindow(r.platform_id, false);
  r.visible = 0;
  return 0;
}

std::int8_t CmdWindowInfo() {
  Engine& e = Eng();
  if (EvaluateArguments(kWindowInfoCode) < 0) return -1;
  int n = 0;
  if (!WindowNumber(kWindowInfoCode, 0, &n)) return -1;
  ArgumentValue* dest = Arg(1);
  if (!dest) return 0;
  std::int64_t var = dest->var, elem = dest->elem;
  bool to_string = VariableType(e, var) == 3;
  WindowRecord& r = e.display.windows[n];
  DisplayState& d = e.display;
  Platform* p = e.platform.get();
  if (r.exists != 1) {
    if (to_string) WriteString(e, var, elem, "");
    else WriteInt(e, var, elem, 0);
    return 0;
  }
  Rect frame = (p && r.platform_id) ? p->WindowFrame(r.platform_id) : Rect{r.x, r.y, r.width, r.height};
  const int kOrder[] = {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 14, 17};
  for (int id : kOrder) {
    if (!Given(id)) continue;
    std::int64_t value = 0;
    switch (id) {
      case 2: value = 1; break;
      case 3: value = r.opacity; break;
      case 4: value = r.visible; break;
      case 5: value = r.active; break;
      case 6:
        if (to_string) WriteString(e, var, elem, r.title.c_str());
        return 0;
      case 7: value = r.x = frame.x; break;
      case 8: value = r.y = frame.y; break;
      case 10: value = r.width; break;
      case 11: value = r.height; break;
      case 12: value = frame.w; break;
      case 13: value = frame.h; break;
      case 15: value = d.full_screen ? 1 : 0; break;
      case 16: value = d.maximized ? 1 : 0; break;
      case 14: value = d.monitor_index; break;
      case 17: value = (p && r.platform_id && p->IsMinimized(r.platform_id)) ? 1 : 0; break;
    }
    WriteInt(e, var, elem, value);  // a number into a string variable is error 101140 there
    return 0;
  }
  return 0;
}

std::int8_t CmdSystemSet() {
  Engine& e = Eng();
  if (EvaluateArguments(kSystemSetCode) < 0) return -1;
  DisplayState& d = e.display;
  if (Given(0)) {
    d.block_screen_saver = static_cast<std::uint8_t>(ArgInt(0, 1));
    if (e.platform) e.platform->SetScreenSaverAllowed(d.block_screen_saver == 0);
  }
  if (Given(1) && d.windows[0].active) {
    e.script.vm.keep_running_in_background = static_cast<std::uint8_t>(ArgInt(1, 0));
  }
  if (Given(2) && Given(3) && ArgInt(2, 0) > 0 && ArgInt(3, 0) > 0) {
    WindowRecord& w = d.windows[0];
    w.width = static_cast<int>(ArgInt(2, 0));
    w.height = static_cast<int>(ArgInt(3, 0));
    if (AllocateFrame(e, 0) < 0) return -1;
    if (!d.full_screen && !d.maximized) {
      d.screen_area_width = d.output_width = w.width;
      d.screen_area_height = d.output_height = w.height;
    } else {
      UpdateOutputSize(e);
    }
    w.full_redraw = true;
  }
  ScriptTimers& t = e.script.vm.timers;
  std::uint32_t now = e.platform ? e.platform->Now() : 0;
  for (int k = 0; k < 4; ++k) {
    if (!Given(4 + k)) continue;
    auto v = static_cast<std::uint8_t>(ArgInt(4 + k, 0));
    if (t.running[k] && v == 0) {
      t.running[k] = 0;
      t.stop[k] = now;
    } else if (!t.running[k] && v == 1) {
      t.running[k] = 1;
      t.start[k] += now - static_cast<std::uint32_t>(t.stop[k]);
      t.stop[k] = 0;
    }
  }
  return 0;
}

} // namespace zn
