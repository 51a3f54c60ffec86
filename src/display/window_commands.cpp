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

// ---- WINDOW ------------------------------------------------------------------------------------
// The command applies its arguments in a fixed order, one concern per step; a step that returns
// anything but kNext ends the command there.

namespace {

struct WindowCall {
  Engine &e;
  int n; // the window's number
  DisplayState &d;
  WindowRecord &r;
  Platform *p;
  bool sizing_allowed; // neither full screen nor maximized when the command began
  bool HasPlatformWindow() const { return p && r.platform_id; }
};

// Shows the window at a client width or height, keeping the layer set's aspect ratio.
Step ShowAtClientSize(WindowCall &w) {
  DisplayState &d = w.d;
  WindowRecord &r = w.r;
  if (!w.sizing_allowed || r.exists != 1 || r.width <= 0 || r.height <= 0) return Step::kNext;
  if (Given(arg::window::kShowwidth)) {
    int cw = static_cast<int>(std::min<std::int64_t>(
        ArgInt(arg::window::kShowwidth, 0),
        d.monitor_width > 0 ? d.monitor_width : ArgInt(arg::window::kShowwidth, 0)));
    int ch = static_cast<int>(static_cast<std::int64_t>(r.height) * cw / r.width);
    if (w.HasPlatformWindow() && cw > 0 && ch > 0) w.p->SetWindowSize(r.platform_id, cw, ch);
  }
  if (Given(arg::window::kShowheight)) {
    int ch = static_cast<int>(std::min<std::int64_t>(
        ArgInt(arg::window::kShowheight, 0),
        d.monitor_height > 0 ? d.monitor_height : ArgInt(arg::window::kShowheight, 0)));
    int cw = static_cast<int>(static_cast<std::int64_t>(r.width) * ch / r.height);
    if (w.HasPlatformWindow() && cw > 0 && ch > 0) w.p->SetWindowSize(r.platform_id, cw, ch);
  }
  return Step::kNext;
}

// A new layer-set size of an existing window: the client takes it, the corner stays.
Step ResizeLayerSet(WindowCall &w) {
  WindowRecord &r = w.r;
  if (!w.sizing_allowed || r.exists != 1 ||
      !(Given(arg::window::kWidth) || Given(arg::window::kHeight)))
    return Step::kNext;
  int nw =
      Given(arg::window::kWidth) ? static_cast<int>(ArgInt(arg::window::kWidth, r.width)) : r.width;
  int nh = Given(arg::window::kHeight) ? static_cast<int>(ArgInt(arg::window::kHeight, r.height))
                                       : r.height;
  if (nw == r.width && nh == r.height) return Step::kNext;
  r.width = nw;
  r.height = nh;
  if (AllocateFrame(w.e, w.n) < 0) return Step::kError;
  if (w.HasPlatformWindow()) w.p->SetWindowSize(r.platform_id, nw, nh);
  if (w.n == 0) {
    w.d.screen_area_width = w.d.output_width = nw;
    w.d.screen_area_height = w.d.output_height = nh;
  }
  return Step::kNext;
}

// Creates a window that does not exist yet; it needs a title.
Step CreateWindowIfNew(WindowCall &w) {
  WindowRecord &r = w.r;
  if (r.exists != -1) return Step::kNext;
  r.x = r.y = 0;
  r.width = w.sizing_allowed && Given(arg::window::kWidth)
                ? static_cast<int>(ArgInt(arg::window::kWidth, 128))
                : 128;
  r.height = w.sizing_allowed && Given(arg::window::kHeight)
                 ? static_cast<int>(ArgInt(arg::window::kHeight, 128))
                 : 128;
  if (!Given(arg::window::kTitle))
    return Fail(ReportError(err::kWindowNeedsTitle, 1, CommandName(cmd::kWindow)));
  const char *t = ArgText(arg::window::kTitle);
  r.title = *t ? t : " ";
  if (CreateSubWindow(w.e, w.n) < 0) return Step::kError;
  r.visible = w.n > 0 ? 1 : r.visible;
  r.opacity = 256;
  r.close_mode = 1;
  r.minimize_allowed = 1;
  r.maximize_allowed = w.n == 0 ? 1 : 0;
  r.exists = 1;
  return Step::kNext;
}

// Title, opacity, visibility and position.
Step ApplyLooks(WindowCall &w) {
  WindowRecord &r = w.r;
  Platform *p = w.HasPlatformWindow() ? w.p : nullptr;
  if (Given(arg::window::kTitle)) {
    const char *t = ArgText(arg::window::kTitle);
    r.title = *t ? t : " ";
    if (p) p->SetWindowTitle(r.platform_id, Utf8FromSjis(r.title));
  }
  // The record keeps the opacity given; the platform takes at most 255.
  if (Given(arg::window::kOpacity)) {
    r.opacity = static_cast<int>(ArgInt(arg::window::kOpacity, 256));
    if (p) p->SetWindowOpacity(r.platform_id, std::clamp(r.opacity, 0, 255));
  }
  if (Given(arg::window::kVisible)) {
    auto v = static_cast<std::uint8_t>(ArgInt(arg::window::kVisible, 1));
    if (v != r.visible && p) p->ShowWindow(r.platform_id, v > 0);
    r.visible = v;
  }
  // Each coordinate moves the window by itself.
  if (Given(arg::window::kX)) {
    r.x = static_cast<int>(ArgInt(arg::window::kX, 0));
    if (p) p->SetWindowPosition(r.platform_id, r.x, r.y);
  }
  if (Given(arg::window::kY)) {
    r.y = static_cast<int>(ArgInt(arg::window::kY, 0));
    if (p) p->SetWindowPosition(r.platform_id, r.x, r.y);
  }
  return Step::kNext;
}

// Stacking order: 0 raise, 1 topmost, 2 bottom, 3 just below the main window.
Step ApplyStacking(WindowCall &w) {
  if (!Given(arg::window::kZorder)) return Step::kNext;
  std::int64_t z = ArgInt(arg::window::kZorder, 0);
  if (z == 3 && w.n == 0)
    return Fail(ReportError(err::kNotForMainWindow, 1, CommandName(cmd::kWindow),
                            ArgumentName(cmd::kWindow, arg::window::kZorder), z));
  if (w.HasPlatformWindow()) {
    const int id = w.r.platform_id;
    // Every order but "topmost" first leaves the topmost band, then takes its place.
    w.p->SetAlwaysOnTop(id, z == 1);
    if (z == 0) w.p->RaiseWindow(id);
    if (z == 2) w.p->LowerWindow(id, 0);
    if (z == 3) w.p->LowerWindow(id, w.d.windows[0].platform_id);
  }
  return Step::kNext;
}

// The system menu's maximize, minimize and close behaviour, and flashing the taskbar button.
Step ApplySystemMenu(WindowCall &w) {
  WindowRecord &r = w.r;
  if (Given(arg::window::kMaxallowed))
    r.maximize_allowed = static_cast<std::uint8_t>(ArgInt(arg::window::kMaxallowed, 0));
  if (Given(arg::window::kMinallowed))
    r.minimize_allowed = static_cast<std::uint8_t>(ArgInt(arg::window::kMinallowed, 0));
  if (Given(arg::window::kClosemode)) {
    std::int64_t mode = ArgInt(arg::window::kClosemode, 1);
    r.close_mode = static_cast<std::uint8_t>(mode);
    if (w.n == 0 && (mode < 0 || mode > 2))
      return Fail(ReportError(err::kNotForMainWindow, 1, CommandName(cmd::kWindow),
                              ArgumentName(cmd::kWindow, arg::window::kClosemode), mode));
  }
  if (Given(arg::window::kFlashcount) && w.HasPlatformWindow())
    w.p->FlashWindow(r.platform_id, static_cast<int>(ArgInt(arg::window::kFlashcount, 0)),
                     static_cast<int>(ArgInt(arg::window::kFlashms, 0)));
  return Step::kNext;
}

// The layer set the window shows, created as a group of the window's size when missing.
Step ShowLayerSet(WindowCall &w) {
  if (!Given(arg::window::kLayerset)) return Step::kNext;
  Engine &e = w.e;
  WindowRecord &r = w.r;
  std::string path;
  if (ResolvePath(&path, ArgText(arg::window::kLayerset), "", false) < 0) return Step::kError;
  if (Layer *old = LayerOf(r.layer_set)) old->displayed = 0;
  Node *set = FindNode(e.layer_tree.root.get(), path, 1);
  if (!set) {
    if (!CreateGroupLayer(e, path, r.width, r.height, static_cast<std::int64_t>(w.n) + 1))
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
    ShowMessageText("", Sjis("サイズが 0x0 のレイヤセットを表示対象に指定することは出来ません。"));
    r.layer_set = nullptr;
    StopAfterError(e);
    return Step::kError;
  }
  MarkWholeRedraw(set);
  r.full_redraw = true;
  return Step::kNext;
}

// The menu bar: menus are not part of this build.
Step ApplyMenuBar(WindowCall &w) {
  if (!Given(arg::window::kMenu)) return Step::kNext;
  w.r.menu_set.clear();
  if (*ArgText(arg::window::kMenu))
    return Fail(ReportError(err::kNotAvailable, 1, CommandName(cmd::kWindow), cmd::kWindow));
  return Step::kNext;
}

// The main window's shape from a layer's alpha, and the layer that drags the window.
Step ApplyShapeAndDrag(WindowCall &w) {
  Engine &e = w.e;
  if (Given(arg::window::kShape)) {
    Node *node = FindLayerNode(e, ArgText(arg::window::kShape));
    if (!node || !LayerOf(node))
      return Fail(ReportError(err::kMissingAlias, 1, CommandName(cmd::kWindow),
                              ArgText(arg::window::kShape)));
    Layer *l = LayerOf(node);
    WindowRecord &main = w.d.windows[0];
    if (!w.p || !main.platform_id || !l->pixels ||
        !w.p->SetWindowShape(main.platform_id, l->pixels, l->width, l->height))
      return Step::kEndTurn; // the shape can't be built: the window keeps its shape, the turn ends
  }
  if (Given(arg::window::kDraglayer)) {
    std::string resolved;
    Node *node = FindLayerNode(e, ArgText(arg::window::kDraglayer), &resolved);
    if (!node || !LayerOf(node))
      return Fail(ReportError(err::kMissingAlias, 1, CommandName(cmd::kWindow),
                              ArgText(arg::window::kDraglayer)));
    w.d.drag_layer_path = resolved;
  }
  return Step::kNext;
}

// Maximize box, foreground, full screen, minimize and restore, the maximize toggle and the
// resizable frame.
Step ApplyWindowState(WindowCall &w) {
  DisplayState &d = w.d;
  WindowRecord &r = w.r;
  Platform *p = w.p;
  // The maximize command follows the maximize box.
  if (Given(arg::window::kMaximizebox) && !d.full_screen)
    r.maximize_allowed = ArgInt(arg::window::kMaximizebox, 0) == 1 ? 1 : 0;
  if (Given(arg::window::kForeground) && ArgInt(arg::window::kForeground, 0) == 1 &&
      w.HasPlatformWindow())
    p->RaiseWindow(r.platform_id);
  // Full screen is the main window's alone.
  if (Given(arg::window::kFullscreen) && w.n == 0) {
    if (SetScreenMode(w.e, static_cast<std::uint8_t>(ArgInt(arg::window::kFullscreen, 0)) != 0) ==
            1 &&
        r.layer_set)
      MarkWholeRedraw(r.layer_set);
  }
  if (Given(arg::window::kMinimize) && w.HasPlatformWindow()) {
    switch (ArgInt(arg::window::kMinimize, -1)) {
    case 0: // restore
      p->RestoreWindow(r.platform_id);
      d.maximized = false;
      d.restore_pending = false;
      PaintWindow(w.e, w.n);
      break;
    case 1: // minimize
      p->MinimizeWindow(r.platform_id);
      break;
    case 2: // minimize and hide
      p->MinimizeWindow(r.platform_id);
      p->ShowWindow(r.platform_id, false);
      break;
    default:
      break;
    }
  }
  // Toggle maximized through the system command, as the title-bar button does.
  if (Given(arg::window::kTogglemax) && p) {
    p->PostMessage(
        Message{r.platform_id, kWmSysCommand, d.maximized ? kScRestore : kScMaximize, 0});
  }
  if (Given(arg::window::kResizable)) {
    auto v = static_cast<std::uint8_t>(ArgInt(arg::window::kResizable, 0));
    if (v != w.e.settings.resizable_frame) {
      w.e.settings.resizable_frame = v;
      if (!d.full_screen && p && d.windows[0].platform_id)
        p->SetResizable(d.windows[0].platform_id, v != 0);
    }
  }
  return Step::kNext;
}

} // namespace

Step CmdWindow() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kWindow) < 0) return Step::kError;
  int n = 0;
  if (!WindowNumber(cmd::kWindow, arg::window::kNo, &n)) return Step::kError;
  DisplayState &d = e.display;
  WindowCall call{e, n, d, d.windows[n], e.platform.get(), !d.full_screen && !d.maximized};
  using WindowStep = Step (*)(WindowCall &);
  static constexpr WindowStep kSteps[] = {
      ShowAtClientSize, ResizeLayerSet, CreateWindowIfNew, ApplyLooks,        ApplyStacking,
      ApplySystemMenu,  ShowLayerSet,   ApplyMenuBar,      ApplyShapeAndDrag, ApplyWindowState,
  };
  for (WindowStep step : kSteps) {
    const Step result = step(call);
    if (result != Step::kNext) return result;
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
