// SAVE and LOAD as scripts use them, run by the engine: every refusal stops the game with its
// code, and a save already on disk is never changed by a refused or failed command.
#include "platform/files.h"
#include "support/run_tool.h"
#include "support/test_engine.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace zn::test {
namespace {

namespace fs = std::filesystem;

constexpr const char *kDeclarations = "global int n, k, arr[4], grid[2][3]\n"
                                      "global string s\n"
                                      "SYSTEM_START:\n"
                                      "n = 5\n"
                                      "LAYER path=\"pic\" no=1 image=\"\"\n";

struct GameRun {
  int status;
  std::string output;
  std::string log;
};

GameRun RunGame(const std::string &game, const std::string &body) {
  EXPECT_TRUE(MakeGame(game, std::string(kDeclarations) + body));
  fs::remove(game + "/debuglog.txt");
  ToolRun r = RunTool("zanove", {"--headless", "--virtual-time", "--frames", "50", "--game", game});
  return {r.status, r.output, ReadText(game + "/debuglog.txt")};
}

TEST(SaveScripts, RefusalsStopTheGameWithTheirCode) {
  // Each body runs after a save "old.sd" holding an integer (1), a layer (2) and an array (3)
  // was written by the same game.
  const std::string prepare = "SAVE dno=1 var=n\n"
                              "SAVE dno=2 layer=\"pic\" layerno=1\n"
                              "SAVE file=\"old\" dno=3 var=arr\n";
  struct Case {
    const char *what;
    const char *body;
    const char *code;
  } cases[] = {
      {"a folder in the name", "SAVE file=\"sub/old\" dno=4 var=n\n", "error 102150"},
      {"a backslash in the name", "SAVE file=\"sub\\\\old\" dno=4 var=n\n", "error 102150"},
      {"a 33-byte name", "SAVE file=\"abcdefghijklmnopqrstuvwxyz0123456\" dno=4 var=n\n",
       "error 102160"},
      {"a number captured twice", "SAVE dno=4 var=n\nSAVE dno=4 var=k\n", "error 102170"},
      {"slot 500", "SAVE memno=500 dno=4 var=n\n", "error 101000"},
      {"slot -1", "SAVE memno=-1 dno=4 var=n\n", "error 101000"},
      {"number 0", "SAVE file=\"old\" dno=0 var=n\n", "error 101000"},
      {"number 1025", "SAVE file=\"old\" dno=1025 var=n\n", "error 101000"},
      {"loading slot 500", "LOAD memno=500 dno=1 var=n\n", "error 101000"},
      {"a missing layer", "SAVE dno=4 layer=\"nothing\" layerno=1\n", "error 101250"},
      {"no such file", "LOAD file=\"none\" dno=1 var=n\n", "error 102100"},
      {"no such record", "LOAD file=\"old\" dno=9 var=n\n", "error 102110"},
      {"an empty slot", "LOAD memno=7 dno=1 var=n\n", "error 108030"},
      {"a layer into a variable", "LOAD file=\"old\" dno=2 var=n\n", "error 108050"},
      {"a variable into a layer", "LOAD file=\"old\" dno=1 layer=\"pic\" layerno=1\n",
       "error 108100"},
      {"an integer into a string", "LOAD file=\"old\" dno=1 var=s\n", "error 102120"},
      {"an array into an element", "LOAD file=\"old\" dno=3 var=arr[1]\n", "error 108080"},
      {"an array into a scalar", "LOAD file=\"old\" dno=3 var=k\n", "error 108080"},
      {"a 4-array into a 2 x 3 one", "LOAD file=\"old\" dno=3 var=grid\n", "error 108080"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    const GameRun r = RunGame(game.path(), prepare + "SYSCALL op=52 t1=\"ready\"\n" + c.body +
                                               "SYSCALL op=52 t1=\"not reached\"\nEND\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.code), std::string::npos) << r.output;
    EXPECT_EQ(r.log.find("not reached"), std::string::npos);
    EXPECT_NE(r.log.find("ready"), std::string::npos) << "the preparation failed:\n" << r.output;
  }
}

TEST(SaveScripts, ADamagedSaveIsReportedAndKept) {
  struct Case {
    const char *what;
    std::string bytes;
    const char *body;
    const char *code;
  } cases[] = {
      {"not a save", "just text", "LOAD file=\"old\" dno=1 var=n\n", "error 108030"},
      {"not a save, written to", "just text", "SAVE file=\"old\" dno=1 var=n\n", "error 108030"},
      {"another version", std::string("ZNSD\x01\x02\x00\x00", 8) + std::string(5000, '\0'),
       "LOAD file=\"old\" dno=1 var=n\n", "error 108040"},
      {"a short table", std::string("ZNSD\xE0\x01\x00\x00", 8) + std::string(100, '\0'),
       "SAVE file=\"old\" dno=1 var=n\n", "error 108030"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    fs::create_directories(game / "save");
    const std::string path = game / "save/old.sd";
    ASSERT_TRUE(WriteWholeFile(path, c.bytes.data(), c.bytes.size()));
    const GameRun r = RunGame(game.path(), std::string(c.body) + "END\n");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.code), std::string::npos) << r.output;
    EXPECT_EQ(ReadText(path), c.bytes);
  }
}

// A save that is a FIFO (an archive can carry one) is no save: LOAD reports that it cannot
// open it instead of waiting for a writer, and SAVE puts a real save in its place.
TEST(SaveScripts, AFifoIsNoSave) {
  TempDir game;
  fs::create_directories(game / "save");
  ASSERT_EQ(mkfifo((game / "save/old.sd").c_str(), 0600), 0);
  ASSERT_TRUE(
      MakeGame(game.path(), std::string(kDeclarations) + "LOAD file=\"old\" dno=1 var=n\nEND\n"));
  // The watchdog ends a run that hangs, so that a regression fails instead of waiting.
  const ToolRun r = RunTool("zanove", {"--headless", "--virtual-time", "--frames", "50",
                                       "--timeout", "60", "--game", game.path()});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("error 102100"), std::string::npos) << r.output;

  ASSERT_TRUE(
      MakeGame(game.path(), std::string(kDeclarations) + "SAVE file=\"old\" dno=1 var=n\nEND\n"));
  const ToolRun w = RunTool("zanove", {"--headless", "--virtual-time", "--frames", "50",
                                       "--timeout", "60", "--game", game.path()});
  EXPECT_EQ(w.status, 0) << w.output;
  EXPECT_TRUE(IsRegularFile(game / "save/old.sd"));
}

} // namespace
} // namespace zn::test
