// WINDOW, WINDOWHIDE, WINDOWINFO and SYSTEMSET: scripts open sub-windows and change any
// window, read facts about them, and set a few engine-wide display values.
#include "display/window_commands.h"

#include "display/presenter.h"
#include "display/window_modes.h"
#include "display/windows.h"
#include "engine/engine.h"
#include "graphics/layer.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/variables.h"

#include <algorithm>

namespace zn {
namespace {

// A window number argument; the record index is the number's low two bits only after the
// range check of the command definitions, so out-of-range values are refused here as well.
bool WindowNumber(int code, int id, int *n) {
  std::int64_t v = ArgInt(id, 0);
  if (v < 0 || v > 3) {
    ReportError(err::kRange, 1, CommandName(code), ArgumentName(code, id), v, 0, 3);
    return false;
  }
  *n = static_cast<int>(v);
  return true;
}

// Marks a layer set to be composed and presented whole on the next frame.
void MarkWholeRedraw(Node *set) {
  Layer *l = LayerOf(set);
  if (!l) return;
  l->needs_present = l->whole_area = l->pending = 1;
  l->pending_rect = Rect64{0, 0, l->width - 1, l->height - 1};
}

Node *FindLayerNode(Engine &e, const char *path, std::string *resolved_out = nullptr) {
  std::string resolved;
  if (ResolvePath(&resolved, path, e.layer_tree.base_name, false) < 0) return nullptr;
  Node *n = FindNode(e.layer_tree.root.get(), resolved, 2);
  if (resolved_out) *resolved_out = resolved;
  return n;
}

} // namespace

Step CmdWindow() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kWindow) < 0) return Step::kError;
  int n = 0;
  if (!WindowNumber(cmd::kWindow, arg::window::kNo, &n)) return Step::kError;
  DisplayState &d = e.display;
  WindowRecord &r = d.windows[n];
  Platform *p = e.platform.get();
  const bool sizing_allowed = !d.full_screen && !d.maximized;
  // 1-2. Show at a client width or height, keeping the layer set's aspect ratio.
  if (sizing_allowed && r.exists == 1 && r.width > 0 && r.height > 0) {
    if (Given(arg::window::kShowwidth)) {
      int w = static_cast<int>(std::min<std::int64_t>(
          ArgInt(arg::window::kShowwidth, 0),
          d.monitor_width > 0 ? d.monitor_width : ArgInt(arg::window::kShowwidth, 0)));
      int h = static_cast<int>(static_cast<std::int64_t>(r.height) * w / r.width);
      if (p && r.platform_id && w > 0 && h > 0) p->SetWindowSize(r.platform_id, w, h);
    }
    if (Given(arg::window::kShowheight)) {
      int h = static_cast<int>(std::min<std::int64_t>(
          ArgInt(arg::window::kShowheight, 0),
          d.monitor_height > 0 ? d.monitor_height : ArgInt(arg::window::kShowheight, 0)));
      int w = static_cast<int>(static_cast<std::int64_t>(r.width) * h / r.height);
      if (p && r.platform_id && w > 0 && h > 0) p->SetWindowSize(r.platform_id, w, h);
    }
  }
  // 3. New layer-set size of an existing window: the client takes it, the corner stays.
  if (sizing_allowed && r.exists == 1 &&
      (Given(arg::window::kWidth) || Given(arg::window::kHeight))) {
    int w = Given(arg::window::kWidth) ? static_cast<int>(ArgInt(arg::window::kWidth, r.width))
                                       : r.width;
    int h = Given(arg::window::kHeight) ? static_cast<int>(ArgInt(arg::window::kHeight, r.height))
                                        : r.height;
    if (w != r.width || h != r.height) {
      r.width = w;
      r.height = h;
      if (AllocateFrame(e, n) < 0) return Step::kError;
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
    r.width = sizing_allowed && Given(arg::window::kWidth)
                  ? static_cast<int>(ArgInt(arg::window::kWidth, 128))
                  : 128;
    r.height = sizing_allowed && Given(arg::window::kHeight)
                   ? static_cast<int>(ArgInt(arg::window::kHeight, 128))
                   : 128;
    if (!Given(arg::window::kTitle))
      return Fail(ReportError(err::kWindowNeedsTitle, 1, CommandName(cmd::kWindow)));
    const char *t = ArgText(arg::window::kTitle);
    r.title = *t ? t : " ";
    if (CreateSubWindow(e, n) < 0) return Step::kError;
    r.visible = n > 0 ? 1 : r.visible;
    r.opacity = 256;
    r.close_mode = 1;
    r.minimize_allowed = 1;
    r.maximize_allowed = n == 0 ? 1 : 0;
    r.exists = 1;
  }
  // 5. Title.
  if (Given(arg::window::kTitle)) {
    const char *t = ArgText(arg::window::kTitle);
    r.title = *t ? t : " ";
    if (p && r.platform_id) p->SetWindowTitle(r.platform_id, Utf8FromSjis(r.title));
  }
  // 6. Opacity (the record keeps the value; the platform takes at most 255).
  if (Given(arg::window::kOpacity)) {
    r.opacity = static_cast<int>(ArgInt(arg::window::kOpacity, 256));
    if (p && r.platform_id) p->SetWindowOpacity(r.platform_id, std::clamp(r.opacity, 0, 255));
  }
  // 7. Visibility.
  if (Given(arg::window::kVisible)) {
    auto v = static_cast<std::uint8_t>(ArgInt(arg::window::kVisible, 1));
    if (v != r.visible && p && r.platform_id) p->ShowWindow(r.platform_id, v > 0);
    r.visible = v;
  }
  // 8. Position: each coordinate moves the window by itself.
  if (Given(arg::window::kX)) {
    r.x = static_cast<int>(ArgInt(arg::window::kX, 0));
    if (p && r.platform_id) p->SetWindowPosition(r.platform_id, r.x, r.y);
  }
  if (Given(arg::window::kY)) {
    r.y = static_cast<int>(ArgInt(arg::window::kY, 0));
    if (p && r.platform_id) p->SetWindowPosition(r.platform_id, r.x, r.y);
  }
  // 9. Z-order.
  if (Given(arg::window::kZorder)) {
    std::int64_t z = ArgInt(arg::window::kZorder, 0);
    if (z == 3 && n == 0)
      return Fail(ReportError(err::kNotForMainWindow, 1, CommandName(cmd::kWindow),
                              ArgumentName(cmd::kWindow, arg::window::kZorder), z));
    if (p && r.platform_id) {
      // Every order but "topmost" first leaves the topmost band, then takes its place.
      p->SetAlwaysOnTop(r.platform_id, z == 1);
      if (z == 0) p->RaiseWindow(r.platform_id);
      if (z == 2) p->LowerWindow(r.platform_id, 0);
      if (z == 3) p->LowerWindow(r.platform_id, d.windows[0].platform_id);
    }
  }
  // 10-11. System-menu behaviour.
  if (Given(arg::window::kMaxallowed))
    r.maximize_allowed = static_cast<std::uint8_t>(ArgInt(arg::window::kMaxallowed, 0));
  if (Given(arg::window::kMinallowed))
    r.minimize_allowed = static_cast<std::uint8_t>(ArgInt(arg::window::kMinallowed, 0));
  if (Given(arg::window::kClosemode)) {
    std::int64_t mode = ArgInt(arg::window::kClosemode, 1);
    r.close_mode = static_cast<std::uint8_t>(mode);
    if (n == 0 && (mode < 0 || mode > 2))
      return Fail(ReportError(err::kNotForMainWindow, 1, CommandName(cmd::kWindow),
                              ArgumentName(cmd::kWindow, arg::window::kClosemode), mode));
  }
  // 12. Flash the taskbar button.
  if (Given(arg::window::kFlashcount) && p && r.platform_id)
    p->FlashWindow(r.platform_id, static_cast<int>(ArgInt(arg::window::kFlashcount, 0)),
                   static_cast<int>(ArgInt(arg::window::kFlashms, 0)));
  // 13. The layer set shown.
  if (Given(arg::window::kLayerset)) {
    std::string path;
    if (ResolvePath(&path, ArgText(arg::window::kLayerset), "", false) < 0) return Step::kError;
    if (Layer *old = LayerOf(r.layer_set)) old->displayed = 0;
    Node *set = FindNode(e.layer_tree.root.get(), path, 1);
    if (!set) {
      if (!CreateGroupLayer(e, path, r.width, r.height, static_cast<std::int64_t>(n) + 1))
        return Step::kError;
      set = FindNode(e.layer_tree.root.get(), path, 1);
    }
    r.layer_set = set;
    Layer *l = LayerOf(set);
    if (l) {
      l->displayed = 1;
      MarkLayerDirty(e, set);
    }
    if (!l || l->width == 0 || l->height == 0) {
      ShowMessageText("",
                      Sjis("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
      r.layer_set = nullptr;
      StopAfterError(e);
      return Step::kError;
    }
    MarkWholeRedraw(set);
    r.full_redraw = true;
  }
  // 14. Menu bar: menus are not part of this build.
  if (Given(arg::window::kMenu)) {
    r.menu_set.clear();
    if (*ArgText(arg::window::kMenu))
      return Fail(ReportError(err::kNotAvailable, 1, CommandName(cmd::kWindow), cmd::kWindow));
  }
  // 15. Window shape from a layer.
  if (Given(arg::window::kShape)) {
    Node *node = FindLayerNode(e, ArgText(arg::window::kShape));
    if (!node || !LayerOf(node))
      return Fail(ReportError(err::kMissingAlias, 1, CommandName(cmd::kWindow),
                              ArgText(arg::window::kShape)));
    Layer *l = LayerOf(node);
    WindowRecord &main = d.windows[0];
    if (!p || !main.platform_id || !l->pixels ||
        !p->SetWindowShape(main.platform_id, l->pixels, l->width, l->height))
      return Step::kEndTurn; // the shape can't be built: the window keeps its shape, the turn ends
  }
  // 16. Drag layer.
  if (Given(arg::window::kDraglayer)) {
    std::string resolved;
    Node *node = FindLayerNode(e, ArgText(arg::window::kDraglayer), &resolved);
    if (!node || !LayerOf(node))
      return Fail(ReportError(err::kMissingAlias, 1, CommandName(cmd::kWindow),
                              ArgText(arg::window::kDraglayer)));
    d.drag_layer_path = resolved;
  }
  // 17. Maximize box: the maximize command follows it.
  if (Given(arg::window::kMaximizebox) && !d.full_screen)
    r.maximize_allowed = ArgInt(arg::window::kMaximizebox, 0) == 1 ? 1 : 0;
  // 18. Foreground.
  if (Given(arg::window::kForeground) && ArgInt(arg::window::kForeground, 0) == 1 && p &&
      r.platform_id)
    p->RaiseWindow(r.platform_id);
  // 19. Full screen (main window only).
  if (Given(arg::window::kFullscreen) && n == 0) {
    if (SetScreenMode(e, static_cast<std::uint8_t>(ArgInt(arg::window::kFullscreen, 0)) != 0) ==
            1 &&
        r.layer_set)
      MarkWholeRedraw(r.layer_set);
  }
  // 20. Minimize and restore.
  if (Given(arg::window::kMinimize) && p && r.platform_id) {
    switch (ArgInt(arg::window::kMinimize, -1)) {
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
  if (Given(arg::window::kTogglemax) && p) {
    p->PostMessage(
        Message{r.platform_id, kWmSysCommand, d.maximized ? kScRestore : kScMaximize, 0});
  }
  // 22. Resizable frame.
  if (Given(arg::window::kResizable)) {
    auto v = static_cast<std::uint8_t>(ArgInt(arg::window::kResizable, 0));
    if (v != e.settings.resizable_frame) {
      e.settings.resizable_frame = v;
      if (!d.full_screen && p && d.windows[0].platform_id)
        p->SetResizable(d.windows[0].platform_id, v != 0);
    }
  }
  return Step::kNext;
}

Step CmdWindowHide() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kWindowHide) < 0) return Step::kError;
  std::int64_t v = ArgInt(arg::window_hide::kNo, 0);
  if (v == 0)
    return Fail(ReportError(err::kMainWindowHidden, 1, CommandName(cmd::kWindowHide),
                            ArgumentName(cmd::kWindowHide, arg::window_hide::kNo), v));
  int n = 0;
  if (!WindowNumber(cmd::kWindowHide, arg::window_hide::kNo, &n)) return Step::kError;
  WindowRecord &r = e.display.windows[n];
  if (e.platform && r.platform_id) e.platform->ShowWindow(r.platform_id, false);
  r.visible = 0;
  return Step::kNext;
}

Step CmdWindowInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kWindowInfo) < 0) return Step::kError;
  int n = 0;
  if (!WindowNumber(cmd::kWindowInfo, arg::window_info::kNo, &n)) return Step::kError;
  ArgumentValue *dest = Arg(arg::window_info::kResult);
  if (!dest) return Step::kNext;
  std::int64_t var = dest->var, elem = dest->elem;
  bool to_string = VariableType(e, var) == kVarString;
  WindowRecord &r = e.display.windows[n];
  DisplayState &d = e.display;
  Platform *p = e.platform.get();
  if (r.exists != 1) {
    if (to_string)
      WriteString(e, var, elem, "");
    else
      WriteInt(e, var, elem, 0);
    return Step::kNext;
  }
  Rect frame =
      (p && r.platform_id) ? p->WindowFrame(r.platform_id) : Rect{r.x, r.y, r.width, r.height};
  namespace I = arg::window_info;
  const int kOrder[] = {
      I::kExists,    I::kOpacity, I::kVisible,  I::kActive,      I::kTitle,        I::kX,
      I::kY,         I::kWidth,   I::kHeight,   I::kClientwidth, I::kClientheight, I::kFullscreen,
      I::kMaximized, I::kMonitor, I::kMinimized};
  for (int id : kOrder) {
    if (!Given(id)) continue;
    std::int64_t value = 0;
    switch (id) {
    case I::kExists:
      value = 1;
      break;
    case I::kOpacity:
      value = r.opacity;
      break;
    case I::kVisible:
      value = r.visible;
      break;
    case I::kActive:
      value = r.active;
      break;
    case I::kTitle:
      if (to_string) WriteString(e, var, elem, r.title.c_str());
      return Step::kNext;
    case I::kX:
      value = r.x = frame.x;
      break;
    case I::kY:
      value = r.y = frame.y;
      break;
    case I::kWidth:
      value = r.width;
      break;
    case I::kHeight:
      value = r.height;
      break;
    case I::kClientwidth:
      value = frame.w;
      break;
    case I::kClientheight:
      value = frame.h;
      break;
    case I::kFullscreen:
      value = d.full_screen ? 1 : 0;
      break;
    case I::kMaximized:
      value = d.maximized ? 1 : 0;
      break;
    case I::kMonitor:
      value = d.monitor_index;
      break;
    case I::kMinimized:
      value = (p && r.platform_id && p->IsMinimized(r.platform_id)) ? 1 : 0;
      break;
    }
    WriteInt(e, var, elem, value); // a number into a string variable is error 101140 there
    return Step::kNext;
  }
  return Step::kNext;
}

Step CmdSystemSet() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kSystemSet) < 0) return Step::kError;
  DisplayState &d = e.display;
  if (Given(arg::system_set::kNoscreensaver)) {
    d.block_screen_saver = static_cast<std::uint8_t>(ArgInt(arg::system_set::kNoscreensaver, 1));
    if (e.platform) e.platform->SetScreenSaverAllowed(d.block_screen_saver == 0);
  }
  if (Given(arg::system_set::kBackground) && d.windows[0].active) {
    e.script.vm.keep_running_in_background =
        static_cast<std::uint8_t>(ArgInt(arg::system_set::kBackground, 0));
  }
  if (Given(arg::system_set::kWidth) && Given(arg::system_set::kHeight) &&
      ArgInt(arg::system_set::kWidth, 0) > 0 && ArgInt(arg::system_set::kHeight, 0) > 0) {
    WindowRecord &w = d.windows[0];
    w.width = static_cast<int>(ArgInt(arg::system_set::kWidth, 0));
    w.height = static_cast<int>(ArgInt(arg::system_set::kHeight, 0));
    if (AllocateFrame(e, 0) < 0) return Step::kError;
    if (!d.full_screen && !d.maximized) {
      d.screen_area_width = d.output_width = w.width;
      d.screen_area_height = d.output_height = w.height;
    } else {
      UpdateOutputSize(e);
    }
    w.full_redraw = true;
  }
  ScriptTimers &t = e.script.vm.timers;
  std::uint32_t now = e.platform ? e.platform->Now() : 0;
  for (int k = 0; k < 4; ++k) {
    if (!Given(arg::system_set::kTimer1 + k)) continue;
    auto v = static_cast<std::uint8_t>(ArgInt(arg::system_set::kTimer1 + k, 0));
    if (t.running[k] && v == 0) {
      t.running[k] = 0;
      t.stop[k] = now;
    } else if (!t.running[k] && v == 1) {
      t.running[k] = 1;
      t.start[k] += now - static_cast<std::uint32_t>(t.stop[k]);
      t.stop[k] = 0;
    }
  }
  return Step::kNext;
}

} // namespace zn
