// The engine on a desktop as players have it (a real X server, Xvfb): a machine without a
// usable audio device, the error dialog's exit button, message boxes at the --timeout and when
// the engine dies. Every run must leave no process of its own behind. The tests that need an X
// server are skipped where Xvfb is not installed.
#include "graphics/image_decode.h"
#include "platform/files.h"
#include "support/test_engine.h"
#include "support/virtual_display.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace zn {
namespace {

namespace fs = std::filesystem;
using test::VirtualDisplay;

// An engine run that the test watches while it goes on.
class EngineRun {
public:
  EngineRun(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &err_file)
      : pid_(test::SpawnWithEnv(args, env, err_file)) {}
  ~EngineRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Wait(10);
    }
  }
  pid_t pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }
  // True once the engine has ended (its status is then kept).
  bool Ended() {
    if (!ended_ && pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return ended_;
  }
  // The exit status, or -1 when the engine had not ended after `seconds`.
  int Wait(double seconds) {
    test::WaitUntil([&] { return Ended(); }, seconds);
    return ended_ ? status_ : -1;
  }

private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

std::string ReadText(const std::string &path) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

int CountOf(const std::string &text, const std::string &part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Nothing the run started is left: no process names the run's game folder.
bool NothingLeftOf(const std::string &game) {
  return test::WaitUntil([&] { return test::ProcessesNaming(game).empty(); }, 5);
}

// The copies of the engine that show its message boxes: children running the engine's image.
std::vector<pid_t> BoxCopies(pid_t engine) {
  std::vector<pid_t> copies;
  const std::string self = fs::canonical(test::BinDir() + "/zanove").string();
  for (pid_t child : test::ChildrenOf(engine)) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).string() == self)
      copies.push_back(child);
  }
  return copies;
}

bool LoadPng(const std::string &path, DecodedImage *img) {
  std::vector<std::uint8_t> bytes;
  return ReadWholeFile(path, &bytes) && DecodeImage(2, bytes.data(), bytes.size(), img).ok();
}

bool CanLookAtTheScreen() {
  return !test::CaptureOutput("command -v xwd >/dev/null && command -v xwininfo >/dev/null && "
                              "command -v convert >/dev/null && echo yes")
              .empty();
}

// Whether the 800 x 600 window of the engine on display `x` shows `frame`, pixel for pixel.
bool ScreenShows(const VirtualDisplay &x, const DecodedImage &frame, const std::string &shot) {
  const std::string env = "DISPLAY=" + x.name() + " ";
  const std::string info = test::CaptureOutput(env + "xwininfo -root -tree | grep -i zanove");
  // "... 800x600+112+84  +112+84": the size, then the absolute position.
  const std::size_t at = info.find("800x600+");
  if (at == std::string::npos) return false;
  const std::size_t abs = info.find('+', info.find(' ', at));
  int wx = 0, wy = 0;
  if (abs == std::string::npos || std::sscanf(info.c_str() + abs, "+%d+%d", &wx, &wy) != 2)
    return false;
  if (std::system((env + "xwd -root -silent | convert xwd:- " + shot).c_str()) != 0) return false;
  DecodedImage screen;
  if (!LoadPng(shot, &screen) || screen.width < wx + 800 || screen.height < wy + 600) return false;
  for (int y = 0; y < 600; ++y) {
    for (int xx = 0; xx < 800; ++xx) {
      const std::uint8_t *a = &frame.pixels[(static_cast<std::size_t>(y) * 800 + xx) * 4];
      const std::uint8_t *b =
          &screen.pixels[(static_cast<std::size_t>(y + wy) * screen.width + xx + wx) * 4];
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
    }
  }
  return true;
}

// However the audio device fails (no driver of the name, a driver whose device does not open),
// the demo plays silently: it reaches its title, ends on --frames with status 0, and says so
// once on standard error and once in the journal, without a dialog.
TEST(Desktop, WithoutAnAudioDeviceTheDemoPlaysSilently) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  std::string built = std::string(ZN_TEST_BIN_DIR) + "/../games/demo";
  if (!fs::exists(built + "/znbin/znl.zbn")) GTEST_SKIP() << "the demo game is not built";
  test::TempDir tmp;
  // A copy of its own: a game runs once per folder, and other tests run the built demo.
  const std::string game = tmp / "demo";
  fs::copy(built, game, fs::copy_options::recursive);
  // The title waits for the player from its 17th frame on: frame 120 is the title at rest.
  const bool look = CanLookAtTheScreen();
  DecodedImage title;
  if (look) {
    ASSERT_EQ(test::WaitExit(test::SpawnWithEnv({test::BinDir() + "/zanove", "--headless",
                                                 "--virtual-time", "--frames", "120", "--game",
                                                 game, "--dump-frame", tmp / "title.png"},
                                                {})),
              0);
    ASSERT_TRUE(LoadPng(tmp / "title.png", &title));
    ASSERT_EQ(title.width, 800);
  }
  struct Way {
    const char *what;
    std::vector<std::string> env;
  };
  const Way ways[] = {
      {"no driver of that name", {"SDL_AUDIODRIVER=zn-no-such-driver"}},
      {"a device that does not open",
       {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + tmp / "no-folder/out.raw"}},
  };
  for (const Way &way : ways) {
    SCOPED_TRACE(way.what);
    std::vector<std::string> env = {"DISPLAY=" + x.name(), "ASAN_OPTIONS=detect_leaks=0"};
    env.insert(env.end(), way.env.begin(), way.env.end());
    const std::string err = tmp / "stderr.txt", journal = tmp / "journal.txt";
    // 300 frames: five seconds at the demo's pace, time enough to see the title.
    EngineRun run({test::BinDir() + "/zanove", "--game", game, "--frames", "300", "--journal",
                   journal, "--timeout", "60"},
                  env, err);
    ASSERT_TRUE(run.Started());
    if (look) {
      bool shown = false;
      test::WaitUntil(
          [&] {
            shown = ScreenShows(x, title, tmp / "screen.png");
            return shown || run.Ended();
          },
          30);
      EXPECT_TRUE(shown) << "the title never showed";
    }
    EXPECT_EQ(run.Wait(60), 0) << ReadText(err);
    EXPECT_EQ(CountOf(ReadText(err), "zanove: no audio device ("), 1) << ReadText(err);
    const std::string lines = ReadText(journal);
    EXPECT_EQ(CountOf(lines, "note \"no audio device: the game runs without sound\""), 1) << lines;
    EXPECT_EQ(CountOf(lines, "errordialog"), 0) << lines;
    EXPECT_EQ(CountOf(lines, "messagebox"), 0) << lines;
    EXPECT_TRUE(NothingLeftOf(game));
  }
}

// Headless, the audio device is the mix file: one that cannot be written leaves the game to run
// silently, said as with a window, and the run ends with status 1, as it did not write what it
// was asked for.
TEST(Desktop, HeadlessMixThatCannotBeWrittenRunsSilentlyAndFails) {
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), test::kIdleGame));
  const std::string err = game / "stderr.txt", journal = game / "journal.txt";
  EngineRun run({test::BinDir() + "/zanove", "--headless", "--virtual-time", "--frames", "5",
                 "--game", game.path(), "--audio-out", game / "no-folder/mix.wav", "--journal",
                 journal},
                {}, err);
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.Wait(20), 1) << ReadText(err);
  EXPECT_EQ(CountOf(ReadText(err), "zanove: no audio device (cannot write "), 1) << ReadText(err);
  EXPECT_EQ(CountOf(ReadText(journal), "note \"no audio device: the game runs without sound\""), 1)
      << ReadText(journal);
}

// Waits until the engine shows a message box (SDL's copy of the engine that draws it is up) and
// its window is on the display.
bool BoxShown(const VirtualDisplay &x, EngineRun &run, const std::string &title) {
  return test::WaitUntil(
             [&] {
               if (run.Ended()) return true;
               return !BoxCopies(run.pid()).empty() &&
                      !test::CaptureOutput("DISPLAY=" + x.name() +
                                           " xwininfo -root -tree | grep -F '\"" + title + "\"'")
                           .empty();
             },
             20) &&
         !run.Ended();
}

// The error dialog of a report that is not fatal (a Photoshop picture for a layer): its exit
// button ends the run with status 1, and nothing of the dialog stays behind.
TEST(Desktop, ErrorDialogExitEndsTheRun) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  if (test::CaptureOutput("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is missing";
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(),
                             "SYSTEM_START:\n  LAYER path=\"a\" no=1 image=\"pic.psd\"\n"
                             "  loop\n    WAIT frames=1\n  end\n"));
  ASSERT_TRUE(WriteWholeFile(game / "pic.psd", "8BPS", 4));
  EngineRun run({test::BinDir() + "/zanove", "--game", game.path(), "--timeout", "30"},
                {"DISPLAY=" + x.name(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
                game / "stderr.txt");
  ASSERT_TRUE(run.Started());
  if (!BoxShown(x, run, "ZANOVE Debug Info."))
    GTEST_SKIP() << "SDL shows no message box on this display\n" << ReadText(game / "stderr.txt");
  // Escape chooses Exit whether or not the dialog offers the editor too. The box is found by
  // its id from xwininfo: xdotool's name search misses the title SDL's box sets.
  std::string id = test::CaptureOutput(
      "DISPLAY=" + x.name() +
      " xwininfo -root -tree | grep -F '\"ZANOVE Debug Info.\"' | awk '{print $1}' | head -1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
    id.pop_back();
  ASSERT_FALSE(id.empty());
  const std::string press = "DISPLAY=" + x.name() + " xdotool key --window " + id + " Escape";
  ASSERT_EQ(std::system(press.c_str()), 0);
  EXPECT_EQ(run.Wait(20), 1) << ReadText(game / "stderr.txt");
  EXPECT_TRUE(NothingLeftOf(game.path()));
}

const char kBoxGame[] = "global int a\nSYSTEM_START:\n  MESSAGEBOX title=\"zn-box\" "
                        "text=\"待っています\" result=a\n  loop\n    WAIT frames=1\n  end\n";

// A message box open at the --timeout is closed with the run: the engine ends by its own way
// out (not the watchdog's hard exit) with status 3, and neither the box nor its window stays.
TEST(Desktop, TimeoutClosesAnOpenMessageBox) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), kBoxGame));
  const std::string err = game / "stderr.txt";
  EngineRun run({test::BinDir() + "/zanove", "--game", game.path(), "--timeout", "3"},
                {"DISPLAY=" + x.name(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
                err);
  ASSERT_TRUE(run.Started());
  if (!BoxShown(x, run, "zn-box"))
    GTEST_SKIP() << "SDL shows no message box on this display\n" << ReadText(err);
  EXPECT_EQ(run.Wait(30), 3) << ReadText(err);
  EXPECT_EQ(CountOf(ReadText(err), "did not stop"), 0) << ReadText(err);
  EXPECT_TRUE(NothingLeftOf(game.path()));
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return test::CaptureOutput("DISPLAY=" + x.name() + " xwininfo -root -tree | grep -F " +
                                   "'\"zn-box\"'")
            .empty();
      },
      5));
}

// The copy of the engine that shows a box goes with the engine, however the engine ends.
TEST(Desktop, MessageBoxGoesWithAKilledEngine) {
  VirtualDisplay x;
  if (x.name().empty()) GTEST_SKIP() << "Xvfb is not available";
  test::TempDir game;
  ASSERT_TRUE(test::MakeGame(game.path(), kBoxGame));
  EngineRun run({test::BinDir() + "/zanove", "--game", game.path()},
                {"DISPLAY=" + x.name(), "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"},
                game / "stderr.txt");
  ASSERT_TRUE(run.Started());
  if (!BoxShown(x, run, "zn-box"))
    GTEST_SKIP() << "SDL shows no message box on this display\n" << ReadText(game / "stderr.txt");
  kill(run.pid(), SIGKILL);
  EXPECT_EQ(run.Wait(10), 128 + SIGKILL);
  EXPECT_TRUE(NothingLeftOf(game.path()));
}

} // namespace
} // namespace zn
