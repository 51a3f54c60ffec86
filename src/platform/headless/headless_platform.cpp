// Headless backend: no display, no speaker. Windows are pixel buffers, message boxes print to
// stderr and answer from --answers or --answer, input comes from an --input file, and with
// --virtual-time the clock (and the wall clock) moves only when the engine sleeps, so runs
// repeat bit for bit. --journal records what a desktop would have shown; the audio mix runs on
// the clock and --audio-out keeps it as a WAV file.
//
// Supports: clock (real or virtual), windows as buffers, frame dumps, scripted input,
// message boxes, the journal. Lacks: real display modes (reports 1920x1080x32 at 60 Hz), cursor
// drawing.
#include "platform/journal.h"
#include "platform/platform.h"
#include "platform/png_write.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <time.h>

namespace zn {
namespace {

struct HeadlessWindow {
  WindowParams params;
  bool visible = false;
  bool minimized = false;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels; // what the client area shows, BGRA, stride width*4
};

// One scripted input event, stamped with the frame step it belongs to.
struct InputEvent {
  std::int64_t frame = 0;
  std::string kind;
  std::vector<long> args;
  std::vector<std::string> paths; // drop
};

class HeadlessPlatform final : public Platform {
public:
  explicit HeadlessPlatform(const PlatformOptions &o) : options_(o) {}
  ~HeadlessPlatform() override { FinishOutputs(); }

  bool FinishOutputs() override {
    if (!outputs_finished_) {
      outputs_finished_ = true;
      if (!DumpLastFrame()) output_failed_ = true;
    }
    return !output_failed_;
  }

  const char *Name() const override { return "headless"; }

  bool Init(std::string *error) override {
    std::memset(keys_, 0, sizeof keys_);
    if (!options_.input_file.empty() && !LoadInput(options_.input_file, error)) return false;
    if (!options_.answers_file.empty() && !answers_.Load(options_.answers_file, error))
      return false;
    if (!options_.journal_file.empty() && !journal_.Open(options_.journal_file, error))
      return false;
    return true;
  }

  std::uint32_t Now() override {
    if (options_.virtual_time) return virtual_now_.load();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
  }

  void SleepMs(std::uint32_t ms) override {
    if (options_.virtual_time) {
      // One sleeper at a time walks the clock forward, stopping at each due time of the
      // listener in order, so its work sees the same moments in every run.
      std::lock_guard<std::mutex> g(clock_lock_);
      const std::uint32_t target = virtual_now_.load() + ms;
      while (listener_) {
        const std::uint32_t due = listener_->NextDue();
        if (static_cast<std::int32_t>(due - target) > 0) break;
        const std::int32_t step = static_cast<std::int32_t>(due - virtual_now_.load());
        if (step > 0) Advance(static_cast<std::uint32_t>(step));
        listener_->Tick(virtual_now_.load());
      }
      Advance(target - virtual_now_.load());
      return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }

  bool SetClockListener(ClockListener *listener) override {
    if (!options_.virtual_time) return false;
    std::lock_guard<std::mutex> g(clock_lock_);
    listener_ = listener;
    return true;
  }

  std::unique_ptr<AudioDevice> OpenAudio(std::string *error) override {
    auto device = CreateHeadlessAudio(options_.audio_out, Now(), error);
    // The game still runs, silently, but the mix it was asked for is not written.
    if (!device && !options_.audio_out.empty()) output_failed_ = true;
    return device;
  }

  WallTime WallClock() override {
    return options_.virtual_time ? VirtualWallTime(virtual_total_.load()) : RealWallTime();
  }

  int CreateWindow(const WindowParams &params) override {
    int id = next_window_++;
    journal_.WindowCreated(id, params);
    HeadlessWindow &w = windows_[id];
    w.params = params;
    // Headless windows sit at the origin: cursor positions from the input journal are then
    // client coordinates of the main window.
    w.params.x = std::max(0, params.x);
    w.params.y = std::max(0, params.y);
    w.visible = params.visible;
    Resize(w, params.width, params.height);
    return id;
  }
  void DestroyWindow(int window) override {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    journal_.WindowDestroyed(window);
    if (window == kMainWindow) last_main_ = it->second;
    windows_.erase(it);
  }
  void SetWindowTitle(int window, const std::string &t) override {
    if (auto *w = Find(window)) {
      w->params.title_utf8 = t;
      journal_.WindowRetitled(window, t);
    }
  }
  void SetWindowPosition(int window, int x, int y) override {
    if (auto *w = Find(window)) {
      w->params.x = x;
      w->params.y = y;
      journal_.WindowMoved(window, x, y);
    }
  }
  void SetWindowSize(int window, int width, int height) override {
    if (auto *w = Find(window)) {
      Resize(*w, width, height);
      journal_.WindowResized(window, width, height);
    }
  }
  void ShowWindow(int window, bool show) override {
    HeadlessWindow *w = Find(window);
    if (!w) return;
    // Showing a window activates it, as a desktop would; the journal can deactivate it again.
    if (show && !w->visible) PostMessage(Message{window, kWmActivate, kWaActive, 0});
    w->visible = show;
    journal_.WindowShown(window, show);
  }
  void SetFullscreen(int window, bool fs, bool change_mode) override {
    if (Find(window)) journal_.WindowFullscreen(window, fs, change_mode);
  }
  void SetBorderless(int window, bool b) override {
    if (auto *w = Find(window)) {
      w->params.borderless = b;
      journal_.WindowFlag(window, "borderless", b);
    }
  }
  void SetResizable(int window, bool r) override {
    if (auto *w = Find(window)) {
      w->params.resizable = r;
      journal_.WindowFlag(window, "resizable", r);
    }
  }
  void RaiseWindow(int window) override { journal_.WindowEvent(window, "raise"); }
  void MinimizeWindow(int window) override {
    if (auto *w = Find(window)) {
      w->minimized = true;
      journal_.WindowEvent(window, "minimize");
    }
  }
  void MaximizeWindow(int window) override { journal_.WindowEvent(window, "maximize"); }
  void RestoreWindow(int window) override {
    if (auto *w = Find(window)) {
      w->minimized = false;
      journal_.WindowEvent(window, "restore");
    }
  }
  void SetWindowOpacity(int window, int opacity) override {
    journal_.WindowFlag(window, "opacity", opacity);
  }
  void SetAlwaysOnTop(int window, bool on_top) override {
    journal_.WindowFlag(window, "topmost", on_top);
  }
  void FlashWindow(int window, int count, int interval_ms) override {
    if (count > 0) journal_.WindowFlag(window, "flash-ms", interval_ms);
    journal_.WindowEvent(window, count > 0 ? "flash" : "flash-stop");
  }
  void LowerWindow(int window, int under) override {
    journal_.WindowFlag(window, "lower-under", under);
  }
  bool SetWindowShape(int, const std::uint8_t *, int, int) override { return true; }
  void SetScreenSaverAllowed(bool) override {}
  Rect WindowFrame(int window) override {
    if (auto *w = Find(window)) return Rect{w->params.x, w->params.y, w->width, w->height};
    return Rect{};
  }
  bool IsMaximized(int) override { return false; }
  bool IsMinimized(int window) override {
    auto *w = Find(window);
    return w && w->minimized;
  }

  void Present(int window, const std::uint8_t *bgra, int width, int height, int stride,
               const Rect &dirty, int dest_x, int dest_y) override {
    HeadlessWindow *w = Find(window);
    if (!w) return;
    // The client area is the window's size; a frame placed inside it leaves black around it.
    bool placed = dest_x != 0 || dest_y != 0 || width != w->width || height != w->height;
    if (placed) {
      for (std::size_t i = 0; i < w->pixels.size(); i += 4) {
        w->pixels[i] = w->pixels[i + 1] = w->pixels[i + 2] = 0;
        w->pixels[i + 3] = 0xFF;
      }
    }
    Rect r = placed ? Rect{0, 0, width, height} : dirty;
    int x0 = std::max({0, r.x, -dest_x}), y0 = std::max({0, r.y, -dest_y});
    int x1 = std::min({width, r.x + r.w, w->width - dest_x});
    int y1 = std::min({height, r.y + r.h, w->height - dest_y});
    for (int y = y0; y < y1; ++y) {
      if (x1 <= x0) break;
      std::memcpy(&w->pixels[(static_cast<std::size_t>(y + dest_y) * w->width + x0 + dest_x) * 4],
                  bgra + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4,
                  static_cast<std::size_t>(x1 - x0) * 4);
    }
    if (window == kMainWindow && NumberedDump(options_.dump_frame)) {
      // Every frame: atomic but not synced, a dump per frame must not wait for the disk.
      std::string err;
      if (!WritePngBgra(DumpName(options_.dump_frame, frame_), w->pixels.data(), w->width,
                        w->height, w->width * 4, &err, Durability::kAtomicOnly) &&
          !output_failed_) {
        output_failed_ = true; // said once; the run goes on and ends with status 1
        std::fprintf(stderr, "zanove: %s\n", err.c_str());
      }
    }
  }

  std::vector<std::uint8_t> ClientPixels(int window, int *width, int *height) override {
    HeadlessWindow *w = Find(window);
    if (!w) return {};
    *width = w->width;
    *height = w->height;
    return w->pixels;
  }

  bool PeekMessage(Message *out) override {
    std::lock_guard<std::mutex> g(queue_lock_);
    if (queue_.empty()) return false;
    *out = queue_.front();
    queue_.pop_front();
    return true;
  }
  void PostMessage(const Message &msg) override {
    std::lock_guard<std::mutex> g(queue_lock_);
    queue_.push_back(msg);
  }

  void BeginFrame(std::int64_t frame) override {
    frame_ = frame;
    journal_.SetFrame(frame);
    while (next_input_ < input_.size() && input_[next_input_].frame <= frame) {
      Apply(input_[next_input_++]);
    }
  }

  const std::uint8_t *KeyState() override { return keys_; }
  void CursorPosition(int *x, int *y) override {
    *x = cursor_x_;
    *y = cursor_y_;
  }
  void ShowCursor(bool show) override { journal_.CursorShown(show); }
  int JoystickCount() override { return 0; }
  bool PollJoystick(int, std::uint32_t *, std::uint32_t *, std::uint32_t *) override {
    return false;
  }
  std::vector<std::string> TakeDroppedFiles() override {
    std::lock_guard<std::mutex> g(queue_lock_);
    return std::move(dropped_);
  }

  MessageBoxAnswer MessageBox(const std::string &caption, const std::string &text,
                              MessageBoxKind kind, const MessageBoxStyle &style) override {
    if (!options_.quiet) std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
    // The answers file, when given, answers each box in turn; else --answer answers them all.
    std::string word = answers_.Empty() ? options_.answer : answers_.Next();
    MessageBoxAnswer answer = ChooseMessageBoxAnswer(word, kind, style.default_button);
    journal_.MessageBoxShown(caption, text, kind, answer, style);
    return answer;
  }

  // The clipboard of a headless run lives in the process: a game reads back what it set.
  bool SetClipboardText(const std::string &utf8) override {
    clipboard_ = utf8;
    has_clipboard_ = true;
    journal_.ClipboardSet(utf8);
    return true;
  }
  bool ClipboardText(std::string *utf8) override {
    journal_.ClipboardGet(has_clipboard_, clipboard_);
    if (!has_clipboard_) return false;
    *utf8 = clipboard_;
    return true;
  }
  // Started as with a display, so that a game's tools and helpers run; tests put a stand-in
  // opener first on PATH.
  bool OpenOnDesktop(const std::string &target_utf8, const std::string &params_utf8,
                     bool wait) override {
    journal_.Opened(target_utf8, params_utf8, wait);
    return ShellOpen(target_utf8, params_utf8, wait);
  }
  void JournalNote(const std::string &note) override { journal_.Note(note); }

  // Always Exit: there is no editor to start for a headless run, and an error dialog takes no
  // line of the answers file.
  bool ErrorDialog(const std::string &title, const std::string &text, bool edit_enabled,
                   bool edit_present) override {
    if (!options_.quiet) std::fprintf(stderr, "[%s]\n%s\n", title.c_str(), text.c_str());
    journal_.ErrorDialogShown(title, text, edit_enabled && edit_present, false);
    return false;
  }

  DisplayMode DesktopMode() override { return DisplayMode{1920, 1080, 32, 60}; }
  DisplayMode WindowDisplayMode(int, int *index) override {
    *index = 0;
    return DesktopMode();
  }
  void BeginWindowDrag(int) override {}
  bool HasDisplay() const override { return false; }

private:
  static constexpr int kMainWindow = 1;

  HeadlessWindow *Find(int id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  static void Resize(HeadlessWindow &w, int width, int height) {
    w.width = std::max(0, width);
    w.height = std::max(0, height);
    w.pixels.assign(static_cast<std::size_t>(w.width) * w.height * 4, 0);
    for (std::size_t i = 3; i < w.pixels.size(); i += 4)
      w.pixels[i] = 0xFF;
  }

  // "%d" or "%04d"-style: the only placeholder a dump name may hold (the name never goes to
  // printf as a format).
  static bool FindNumber(const std::string &pattern, std::size_t *at, std::size_t *len,
                         int *width) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
      if (pattern[i] != '%') continue;
      std::size_t j = i + 1;
      int w = 0;
      while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && w < 100)
        w = w * 10 + (pattern[j++] - '0');
      if (j < pattern.size() && pattern[j] == 'd') {
        *at = i;
        *len = j + 1 - i;
        *width = w;
        return true;
      }
    }
    return false;
  }
  static bool NumberedDump(const std::string &pattern) {
    std::size_t at, len;
    int width;
    return FindNumber(pattern, &at, &len, &width);
  }
  static std::string DumpName(const std::string &pattern, std::int64_t frame) {
    std::size_t at, len;
    int width;
    if (!FindNumber(pattern, &at, &len, &width)) return pattern;
    std::string number = std::to_string(frame);
    if (static_cast<int>(number.size()) < width)
      number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
    return pattern.substr(0, at) + number + pattern.substr(at + len);
  }

  bool DumpLastFrame() {
    if (options_.dump_frame.empty() || NumberedDump(options_.dump_frame)) return true;
    HeadlessWindow *w = Find(kMainWindow);
    if (!w) w = &last_main_;
    if (w->width <= 0 || w->height <= 0) return true;
    std::string err;
    if (WritePngBgra(options_.dump_frame, w->pixels.data(), w->width, w->height, w->width * 4,
                     &err))
      return true;
    std::fprintf(stderr, "zanove: %s\n", err.c_str());
    return false;
  }

  // Journal format, one event per line ('#' starts a comment):
  //   FRAME keydown VK | keyup VK | move X Y | down BUTTON X Y | up BUTTON X Y | wheel DELTA
  //   | close [WINDOW] | activate 0|1 | drop PATH...
  // VK and numbers accept decimal or 0x hex; BUTTON is left, right or middle.
  bool LoadInput(const std::string &path, std::string *error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      *error = "input file " + path + " is a folder";
      return false;
    }
    std::ifstream in(path);
    if (!in) {
      *error = "cannot read input file " + path;
      return false;
    }
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
      ++line_no;
      std::size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream ss(line);
      InputEvent ev;
      if (!(ss >> ev.frame)) continue;
      if (!(ss >> ev.kind)) {
        *error = path + ":" + std::to_string(line_no) + ": event kind missing";
        return false;
      }
      std::string tok;
      if (ev.kind == "drop") {
        while (ss >> tok)
          ev.paths.push_back(tok);
        if (ev.paths.empty()) {
          *error = path + ":" + std::to_string(line_no) + ": drop needs at least one path";
          return false;
        }
        input_.push_back(ev);
        continue;
      }
      while (ss >> tok) {
        if (tok == "left")
          ev.args.push_back(1);
        else if (tok == "right")
          ev.args.push_back(2);
        else if (tok == "middle")
          ev.args.push_back(4);
        else {
          char *end = nullptr;
          long v = std::strtol(tok.c_str(), &end, 0);
          if (!end || *end) {
            *error = path + ":" + std::to_string(line_no) + ": bad number '" + tok + "'";
            return false;
          }
          ev.args.push_back(v);
        }
      }
      static const std::map<std::string, std::size_t> kArgs = {
          {"keydown", 1}, {"keyup", 1}, {"move", 2},  {"down", 3},
          {"up", 3},      {"wheel", 1}, {"close", 0}, {"activate", 1}};
      auto k = kArgs.find(ev.kind);
      if (k == kArgs.end() || ev.args.size() < k->second) {
        *error = path + ":" + std::to_string(line_no) + ": bad event '" + ev.kind + "'";
        return false;
      }
      input_.push_back(ev);
    }
    std::stable_sort(input_.begin(), input_.end(),
                     [](const InputEvent &a, const InputEvent &b) { return a.frame < b.frame; });
    return true;
  }

  void Apply(const InputEvent &ev) {
    Message m;
    m.window = kMainWindow;
    auto a = [&](std::size_t i) { return i < ev.args.size() ? ev.args[i] : 0L; };
    if (ev.kind == "keydown" || ev.kind == "keyup") {
      int vk = static_cast<int>(a(0)) & 0xFF;
      bool down = ev.kind == "keydown";
      keys_[vk] = down ? 0x80 : 0;
      m.code = down ? kWmKeyDown : kWmKeyUp;
      m.wparam = static_cast<std::uint64_t>(vk);
    } else if (ev.kind == "move") {
      cursor_x_ = static_cast<int>(a(0));
      cursor_y_ = static_cast<int>(a(1));
      m.code = kWmMouseMove;
      m.lparam = MakePointParam(cursor_x_, cursor_y_);
    } else if (ev.kind == "down" || ev.kind == "up") {
      int button = static_cast<int>(a(0));
      cursor_x_ = static_cast<int>(a(1));
      cursor_y_ = static_cast<int>(a(2));
      bool down = ev.kind == "down";
      int vk = button == 1 ? kVkLButton : button == 2 ? kVkRButton : kVkMButton;
      keys_[vk] = down ? 0x80 : 0;
      static const std::uint32_t kDown[] = {kWmLButtonDown, kWmRButtonDown, kWmMButtonDown};
      static const std::uint32_t kUp[] = {kWmLButtonUp, kWmRButtonUp, kWmMButtonUp};
      int idx = button == 1 ? 0 : button == 2 ? 1 : 2;
      m.code = down ? kDown[idx] : kUp[idx];
      m.lparam = MakePointParam(cursor_x_, cursor_y_);
    } else if (ev.kind == "wheel") {
      m.code = kWmMouseWheel;
      m.wparam = static_cast<std::uint64_t>(static_cast<std::uint16_t>(a(0))) << 16;
      m.lparam = MakePointParam(cursor_x_, cursor_y_);
    } else if (ev.kind == "close") {
      m.code = kWmSysCommand;
      m.wparam = kScClose;
      if (!ev.args.empty()) m.window = static_cast<int>(a(0));
    } else if (ev.kind == "activate") {
      m.code = kWmActivate;
      m.wparam = a(0) ? kWaActive : kWaInactive;
    } else if (ev.kind == "drop") {
      std::lock_guard<std::mutex> g(queue_lock_);
      dropped_ = ev.paths;
      m.code = kWmDropFiles;
      m.wparam = ev.paths.size();
    }
    PostMessage(m);
  }

  PlatformOptions options_;
  void Advance(std::uint32_t ms) {
    virtual_now_ += ms;
    virtual_total_ += ms;
  }

  std::mutex clock_lock_; // the sleeper that walks the virtual clock
  ClockListener *listener_ = nullptr;
  std::atomic<std::uint32_t> virtual_now_{0};
  std::atomic<std::uint64_t> virtual_total_{0}; // never wraps: the wall clock's offset
  Journal journal_;
  DialogAnswers answers_;
  std::string clipboard_;
  bool has_clipboard_ = false;
  std::mutex queue_lock_;
  std::map<int, HeadlessWindow> windows_;
  HeadlessWindow last_main_;
  int next_window_ = 1;
  std::deque<Message> queue_;
  std::uint8_t keys_[256];
  int cursor_x_ = 0, cursor_y_ = 0;
  std::int64_t frame_ = 0;
  std::vector<InputEvent> input_;
  bool output_failed_ = false;    // a requested dump or mix could not be written
  bool outputs_finished_ = false; // the last frame has been dumped
  std::vector<std::string> dropped_;
  std::size_t next_input_ = 0;
};

} // namespace

std::unique_ptr<Platform> CreateHeadlessPlatform(const PlatformOptions &options) {
  return std::make_unique<HeadlessPlatform>(options);
}

} // namespace zn
