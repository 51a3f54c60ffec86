// The znasm command line: help, version, usage errors, compile errors and output files.
#include "support/test_engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>

namespace zn {
namespace {

struct ToolRun {
  int status;
  std::string output; // stdout and stderr
};

ToolRun Znasm(const std::string &args) {
  std::string cmd = test::BinDir() + "/znasm " + args + " 2>&1";
  ToolRun r{-1, {}};
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

void Write(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ZnasmCli, HelpVersionAndUsageErrors) {
  ToolRun help = Znasm("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: znasm [-o OUTDIR] FILE.zns..."), std::string::npos);
  EXPECT_NE(help.output.find("SYSTEM_START"), std::string::npos);
  ToolRun version = Znasm("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.output.find("znasm "), std::string::npos);
  struct Case {
    const char *args;
    int status;
    const char *message;
  };
  for (const Case &c :
       {Case{"", 2, "no source files"}, Case{"--frobnicate", 2, "unknown option '--frobnicate'"},
        Case{"-o", 2, "-o needs a folder"},
        Case{"/nonexistent/x.zns", 1, "/nonexistent/x.zns: error: cannot open file"},
        Case{"/tmp", 1, "/tmp: error: cannot open file"}}) {
    SCOPED_TRACE(c.args);
    ToolRun r = Znasm(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
}

TEST(ZnasmCli, CompileErrorNamesFileLineColumnWithACaret) {
  test::TempDir dir;
  Write(dir / "bad.zns", "SYSTEM_START:\n  LAYER path=1 nope=2\n");
  ToolRun r = Znasm("-o " + dir.path() + " " + (dir / "bad.zns"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "bad.zns:2:16: error: command LAYER has no argument 'nope'\n"
                      "    LAYER path=1 nope=2\n"
                      "                 ^\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "znbin"));
}

TEST(ZnasmCli, WritesTheWholeSetIntoOutdirZnbin) {
  test::TempDir dir;
  Write(dir / "a.zns", "SYSTEM_START:\n call B\n goto SYSTEM_START\n");
  Write(dir / "b.zns", "B:\n return\n");
  ToolRun r = Znasm("-o " + (dir / "out") + " " + (dir / "a.zns") + " " + (dir / "b.zns"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.output.empty()) << r.output;
  for (const char *f : {"zne.zbn", "znc.zbn", "znt.zbn", "znt_list.zbn", "znv.zbn", "znl.zbn",
                        "znt00000.zbn", "znt00001.zbn"})
    EXPECT_TRUE(std::filesystem::exists(dir / ("out/znbin/" + std::string(f)))) << f;
}

TEST(ZnasmCli, UnwritableOutputFolderIsAnError) {
  test::TempDir dir;
  Write(dir / "a.zns", "SYSTEM_START:\n goto SYSTEM_START\n");
  Write(dir / "file", "x");
  ToolRun r = Znasm("-o " + (dir / "file") + " " + (dir / "a.zns"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("znasm: error: cannot create"), std::string::npos) << r.output;
}

// A build that can't write all its files (a full disk: here a file-size limit that only the
// larger files exceed, or a folder where a file goes) writes none and leaves the previous build
// byte for byte, with no staging files behind.
TEST(ZnasmCli, AFailedBuildWritesNothingAndKeepsThePreviousOne) {
  test::TempDir dir;
  Write(dir / "a.zns", "SYSTEM_START:\n goto SYSTEM_START\n");
  ASSERT_EQ(Znasm("-o " + (dir / "out") + " " + (dir / "a.zns")).status, 0);
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto &f : std::filesystem::directory_iterator(dir / "out/znbin"))
      files[f.path().filename().string()] = test::ReadText(f.path().string());
    return files;
  };
  const auto before = snapshot();
  Write(dir / "a.zns", "global string s = \"changed\"\nSYSTEM_START:\n WAIT frames=1\n"
                       " goto SYSTEM_START\n");
  // The shell ignores the signal of the limit, so writes fail with EFBIG as on a full disk.
  std::string cmd = "sh -c \"trap '' XFSZ; ulimit -f 4; exec " + test::BinDir() + "/znasm -o " +
                    (dir / "out") + " " + (dir / "a.zns") + "\" 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int st = pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << out;
  EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
  EXPECT_EQ(snapshot(), before);

  std::filesystem::remove(dir / "out/znbin/znv.zbn");
  std::filesystem::create_directory(dir / "out/znbin/znv.zbn");
  const auto with_folder = snapshot();
  ToolRun r = Znasm("-o " + (dir / "out") + " " + (dir / "a.zns"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapshot(), with_folder) << r.output;
}

// A line of a megabyte (tokens counted onward, not from the line's start each time) still
// names the right column, in characters, for an error at its far end.
TEST(ZnasmCli, ErrorAtTheEndOfAMegabyteLineNamesItsColumn) {
  test::TempDir dir;
  std::string line = "  s = \"日本\"";
  const int terms = 170000; // " + \"c\"" is 6 bytes
  for (int i = 0; i < terms; ++i)
    line += " + \"c\"";
  line += " + @";
  Write(dir / "a.zns", "global string s\nSYSTEM_START:\n" + line + "\n");
  ToolRun r = Znasm("-o " + (dir / "out") + " " + (dir / "a.zns"));
  EXPECT_EQ(r.status, 1);
  const int column = 10 + 6 * terms + 4; // "日本" is two characters of three bytes each
  EXPECT_EQ(r.output.substr(0, 80).find("a.zns:3:" + std::to_string(column) +
                                        ": error: unexpected character '@'"),
            0u)
      << r.output.substr(0, 200);
}

TEST(ZnasmCli, MarkdownDumpsListEveryCommand) {
  ToolRun r = Znasm("--dump-commands-md");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("| 107 | `UNUSED107` |"), std::string::npos);
  EXPECT_NE(r.output.find("| 1 | `LAYER` | 0 `path` string"), std::string::npos);
  ToolRun s = Znasm("--dump-sysvars-md");
  EXPECT_NE(s.output.find("`$loopcount`"), std::string::npos);
}

} // namespace
} // namespace zn
