// The headless platform's desktop record: the journal's lines, the answers file, and the
// virtual wall clock.
#include "platform/journal.h"
#include "platform/platform.h"
#include "platform/wall_clock.h"
#include "support/test_engine.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace zn::test {
namespace {

std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<Platform> Headless(PlatformOptions o) {
  auto p = CreatePlatform("headless", o);
  std::string error;
  EXPECT_TRUE(p->Init(&error)) << error;
  return p;
}

// Actions a player would see are one line each; repeats that change nothing leave no line;
// texts are quoted so that any byte stays on its line.
TEST(Journal, RecordsVisibleChangesOnceAndQuotesTexts) {
  TempDir dir;
  PlatformOptions o;
  o.virtual_time = true;
  o.journal_file = dir / "journal.txt";
  {
    auto p = Headless(o);
    WindowParams wp;
    wp.title_utf8 = "Game";
    wp.width = 320;
    wp.height = 240;
    int w = p->CreateWindow(wp);
    p->BeginFrame(3);
    p->ShowWindow(w, true);
    p->ShowWindow(w, true);
    p->SetWindowTitle(w, "line1\nline2 \"q\" back\\slash %s %n\x01");
    p->SetWindowPosition(w, 10, 20);
    p->SetWindowPosition(w, 10, 20);
    p->SetWindowSize(w, 640, 480);
    p->SetFullscreen(w, true, false);
    p->SetFullscreen(w, true, false);
    p->SetBorderless(w, false); // created that way: nothing to see
    p->SetBorderless(w, true);
    p->ShowCursor(true); // already shown
    p->ShowCursor(false);
    p->BeginFrame(4);
    p->MessageBox("Q", "quit?", MessageBoxKind::kYesNo);
    p->SetFullscreen(w, false, false);
    p->ShowWindow(w, false);
    p->DestroyWindow(w);
    p->SetWindowTitle(w, "gone"); // no window, no line
  }
  EXPECT_EQ(Read(o.journal_file),
            "frame 0 window 1 create x=centre y=centre width=320 height=240 title=\"Game\" "
            "shown=0 borderless=0 resizable=0\n"
            "frame 3 window 1 show\n"
            "frame 3 window 1 title \"line1\\nline2 \\\"q\\\" back\\\\slash %s %n\\x01\"\n"
            "frame 3 window 1 move x=10 y=20\n"
            "frame 3 window 1 size width=640 height=480\n"
            "frame 3 window 1 fullscreen on mode=keep\n"
            "frame 3 window 1 borderless 1\n"
            "frame 3 cursor hide\n"
            "frame 4 messagebox caption=\"Q\" text=\"quit?\" buttons=yesno answer=yes\n"
            "frame 4 window 1 fullscreen off\n"
            "frame 4 window 1 hide\n"
            "frame 4 window 1 destroy\n");
}

// Each box takes the next line; a word that names no button of the box takes its first
// button; the last line repeats once the file runs out. The journal shows each answer.
TEST(DialogAnswers, EachBoxTakesTheNextLineAndTheLastRepeats) {
  TempDir dir;
  { std::ofstream(dir / "answers.txt") << "no\ncancel\n\nok\r\n"; }
  PlatformOptions o;
  o.answers_file = dir / "answers.txt";
  o.answer = "cancel"; // the file wins over --answer
  o.journal_file = dir / "journal.txt";
  auto p = Headless(o);
  struct Case {
    MessageBoxKind kind;
    MessageBoxAnswer want;
  };
  const Case cases[] = {
      {MessageBoxKind::kYesNo, MessageBoxAnswer::kNo},
      {MessageBoxKind::kYesNoCancel, MessageBoxAnswer::kCancel},
      {MessageBoxKind::kOkCancel, MessageBoxAnswer::kOk}, // empty line: the first button
      {MessageBoxKind::kYesNo, MessageBoxAnswer::kYes},   // "ok" is no button of a yes/no box
      {MessageBoxKind::kOkCancel, MessageBoxAnswer::kOk}, // "ok" again, and again
      {MessageBoxKind::kOk, MessageBoxAnswer::kOk},
  };
  for (const Case &c : cases)
    EXPECT_EQ(p->MessageBox("c", "t", c.kind), c.want);
  std::string journal = Read(o.journal_file);
  EXPECT_NE(journal.find("buttons=yesno answer=no\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("buttons=yesnocancel answer=cancel\n"), std::string::npos) << journal;
}

TEST(DialogAnswers, AMissingFileStopsTheStart) {
  PlatformOptions o;
  o.answers_file = "/nonexistent/answers.txt";
  auto p = CreatePlatform("headless", o);
  std::string error;
  EXPECT_FALSE(p->Init(&error));
  EXPECT_NE(error.find("answers.txt"), std::string::npos);
}

TEST(ChooseMessageBoxAnswer, OnlyButtonsOfTheBox) {
  struct Case {
    const char *word;
    MessageBoxKind kind;
    MessageBoxAnswer want;
  };
  const Case cases[] = {
      {"", MessageBoxKind::kYesNoCancel, MessageBoxAnswer::kYes},
      {"no", MessageBoxKind::kYesNoCancel, MessageBoxAnswer::kNo},
      {"no", MessageBoxKind::kOk, MessageBoxAnswer::kOk},
      {"cancel", MessageBoxKind::kYesNo, MessageBoxAnswer::kYes},
      {"cancel", MessageBoxKind::kOkCancel, MessageBoxAnswer::kCancel},
      {"yes", MessageBoxKind::kOkCancel, MessageBoxAnswer::kOk},
      {"maybe", MessageBoxKind::kYesNo, MessageBoxAnswer::kYes},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChooseMessageBoxAnswer(c.word, c.kind), c.want) << c.word;
}

// The default button answers an empty or unknown word, and a default the box lacks means its
// first button.
TEST(ChooseMessageBoxAnswer, TheDefaultButtonAnswersWhenNoWordNamesOne) {
  struct Case {
    const char *word;
    MessageBoxKind kind;
    int default_button;
    MessageBoxAnswer want;
  };
  const Case cases[] = {
      {"", MessageBoxKind::kYesNoCancel, 3, MessageBoxAnswer::kCancel},
      {"", MessageBoxKind::kYesNoCancel, 2, MessageBoxAnswer::kNo},
      {"maybe", MessageBoxKind::kOkCancel, 2, MessageBoxAnswer::kCancel},
      {"", MessageBoxKind::kYesNo, 3, MessageBoxAnswer::kYes},
      {"", MessageBoxKind::kOk, 2, MessageBoxAnswer::kOk},
      {"yes", MessageBoxKind::kYesNoCancel, 3, MessageBoxAnswer::kYes},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ChooseMessageBoxAnswer(c.word, c.kind, c.default_button), c.want)
        << c.word << " " << c.default_button;
}

// A headless clipboard gives back what was set; before any set it holds no text. A box's icon
// and a default other than its first button show in its line; plain boxes keep their old line.
TEST(Journal, ClipboardOpenerAndBoxStyleLines) {
  TempDir dir;
  PlatformOptions o;
  o.journal_file = dir / "journal.txt";
  {
    auto p = Headless(o);
    std::string text = "unchanged";
    EXPECT_FALSE(p->ClipboardText(&text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(p->SetClipboardText("a\tb"));
    EXPECT_TRUE(p->ClipboardText(&text));
    EXPECT_EQ(text, "a\tb");
    p->MessageBox("c", "t", MessageBoxKind::kYesNoCancel,
                  MessageBoxStyle{MessageBoxIcon::kQuestion, 3});
    p->MessageBox("c", "t", MessageBoxKind::kOk, MessageBoxStyle{MessageBoxIcon::kNone, 2});
    // An executable is started itself (and waited for), so nothing reaches a desktop here.
    EXPECT_TRUE(p->OpenOnDesktop("/bin/true", "a \"b c\"", true));
    p->JournalNote("list skipped \"x\"");
  }
  EXPECT_EQ(Read(o.journal_file),
            "frame 0 clipboard get none\n"
            "frame 0 clipboard set \"a\\tb\"\n"
            "frame 0 clipboard get \"a\\tb\"\n"
            "frame 0 messagebox caption=\"c\" text=\"t\" buttons=yesnocancel icon=question "
            "default=3 answer=cancel\n"
            "frame 0 messagebox caption=\"c\" text=\"t\" buttons=ok answer=ok\n"
            "frame 0 open \"/bin/true\" params=\"a \\\"b c\\\"\" wait\n"
            "frame 0 note \"list skipped \\\"x\\\"\"\n");
}

// The virtual wall clock is the epoch plus the virtual milliseconds, in UTC whatever the
// host's zone; the real one follows the host's clock.
TEST(WallClock, VirtualIsTheEpochPlusTheSleptTimeInUtc) {
  const char *old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "JST-9", 1);
  tzset();
  PlatformOptions o;
  o.virtual_time = true;
  auto p = Headless(o);
  WallTime t = p->WallClock();
  EXPECT_EQ(t.unix_seconds, kVirtualEpochUnixSeconds);
  EXPECT_EQ(std::vector<int>(
                {t.year, t.month, t.day, t.weekday, t.hour, t.minute, t.second, t.millisecond}),
            std::vector<int>({2000, 1, 1, 6, 0, 0, 0, 0}));
  p->SleepMs(86400000u + 3600000u + 60000u + 1000u + 1u); // a day, an hour, a minute, 1 s, 1 ms
  t = p->WallClock();
  EXPECT_EQ(std::vector<int>(
                {t.year, t.month, t.day, t.weekday, t.hour, t.minute, t.second, t.millisecond}),
            std::vector<int>({2000, 1, 2, 0, 1, 1, 1, 1}));
  // The virtual clock goes on past the 32-bit millisecond counter's wrap.
  for (int i = 0; i < 50; ++i)
    p->SleepMs(86400000u);
  EXPECT_EQ(p->WallClock().unix_seconds, kVirtualEpochUnixSeconds + 51 * 86400 + 3661);

  PlatformOptions real;
  auto r = Headless(real);
  // time() reads the kernel's coarse clock, which can trail gettimeofday by a tick; bound the
  // reading with the same fine clock the engine uses.
  auto fine_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::int64_t before = fine_now();
  WallTime now = r->WallClock();
  EXPECT_LE(before, now.unix_seconds);
  EXPECT_LE(now.unix_seconds, fine_now());
  EXPECT_EQ(now.hour, (now.unix_seconds / 3600 + 9) % 24); // the host's zone applies

  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(WallClock, CalendarFieldsOfUtcInstants) {
  struct Case {
    std::int64_t seconds;
    int year, month, day, weekday, hour;
  };
  const Case cases[] = {
      {951782400, 2000, 2, 29, 2, 0},  // leap day of a century leap year
      {4107542400, 2100, 3, 1, 1, 0},  // 2100 is not a leap year
      {2147483647, 2038, 1, 19, 2, 3}, // the last second of a 32-bit time_t
  };
  for (const Case &c : cases) {
    WallTime t = UtcWallTime(c.seconds, 0);
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.weekday, t.hour}),
              std::vector<int>({c.year, c.month, c.day, c.weekday, c.hour}))
        << c.seconds;
  }
}

} // namespace
} // namespace zn::test
