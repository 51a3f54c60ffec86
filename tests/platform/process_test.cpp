// Starting programs: parameters split by the Windows rules, waiting for a program, reading its
// output, and the shell's choice between running a file and handing it to the desktop.
#include "platform/files.h"
#include "platform/process.h"
#include "support/test_engine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zn::test {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(SplitWindowsCommandLine, FollowsTheCRuntimeRules) {
  const struct {
    const char *line;
    Args want;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  lead  trail  ", {"lead", "trail"}},
      {R"("abc" d e)", {"abc", "d", "e"}},
      {R"(a\\b d"e f"g h)", {R"(a\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {R"("")", {""}},
      {R"(x "" y)", {"x", "", "y"}},
      {R"("unclosed part)", {"unclosed part"}},
      {R"(c:\path\to\file.txt)", {R"(c:\path\to\file.txt)"}},
      {R"("c:\a b\")", {R"(c:\a b")"}},
      {R"(trailing\\)", {R"(trailing\\)"}},
      // The engine hands over UTF-8, where no byte of a character can pass for a backslash.
      {"\"\u30bd\" x", {"\u30bd", "x"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.want) << c.line;
}

std::string Slurp(const std::string &path) {
  std::vector<std::uint8_t> v;
  if (!ReadWholeFile(path, &v)) return "<missing>";
  return std::string(v.begin(), v.end());
}

TEST(RunProcess, WaitsAndCapturesOutput) {
  TempDir dir;
  const std::string marker = dir / "done";
  // The marker appears only after a pause: returning before the program ends would miss it.
  ASSERT_TRUE(RunProcessAndWait({"sh", "-c", "sleep 0.2; echo ok > \"$0\"", marker}));
  EXPECT_EQ(Slurp(marker), "ok\n");
  EXPECT_FALSE(RunProcessAndWait({dir / "no-such-program"}));
  std::string out;
  ASSERT_TRUE(RunProcessForOutput({"sh", "-c", "printf 'a b\\n'"}, &out));
  EXPECT_EQ(out, "a b\n");
  EXPECT_FALSE(RunProcessForOutput({"sh", "-c", "echo partial; exit 3"}, &out));
}

TEST(ShellOpen, RunsAnExecutableWithSplitParametersAndOpensOtherFiles) {
  TempDir dir;
  const std::string log = dir / "log";
  const std::string tool = dir / "tool";
  {
    std::ofstream f(tool);
    f << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"" << log
      << "\"\necho >> \"" << log << "\"\n";
  }
  chmod(tool.c_str(), 0755);
  ASSERT_TRUE(ShellOpen(tool, R"(one "two three" four\"five)", true));
  EXPECT_EQ(Slurp(log), "[one][two three][four\"five]\n");
  // A document goes to xdg-open, found on PATH: here a stand-in that records what it got.
  const std::string opener = dir / "xdg-open";
  std::rename(tool.c_str(), opener.c_str());
  const std::string doc = dir / "notes.txt";
  std::ofstream(doc) << "text";
  const char *old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
  std::remove(log.c_str());
  const bool opened = ShellOpen(doc, "ignored params", true);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Slurp(log), "[" + doc + "]\n");
}

// Sets environment variables for the life of the scope.
class EnvScope {
public:
  void Set(const char *name, const std::string &value) {
    const char *old = std::getenv(name);
    saved_.push_back({name, old ? old : "", old != nullptr});
    setenv(name, value.c_str(), 1);
  }
  ~EnvScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had)
        setenv(it->name, it->value.c_str(), 1);
      else
        unsetenv(it->name);
    }
  }

private:
  struct Saved {
    const char *name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
};

void WriteExecutable(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0755);
}

TEST(AssociatedProgram, NamesTheDesktopsProgramForAFile) {
  TempDir dir;
  const std::string bin = dir / "bin";
  fs::create_directories(dir / "share/applications");
  fs::create_directories(dir / "config");
  fs::create_directories(bin);
  std::ofstream(dir / "share/applications/zn-notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Notes\nExec=zn-notes-viewer %f\n"
         "MimeType=text/plain;\n";
  std::ofstream(dir / "config/mimeapps.list") << "[Default Applications]\n"
                                                 "text/plain=zn-notes.desktop\n";
  WriteExecutable(bin + "/zn-notes-viewer", "#!/bin/sh\n");
  // The fallback asks xdg-mime; this stand-in answers as the real one would.
  WriteExecutable(bin + "/xdg-mime",
                  "#!/bin/sh\ncase \"$2\" in\n filetype) echo text/plain ;;\n"
                  " default) [ \"$3\" = text/plain ] && echo zn-notes.desktop ;;\nesac\n");
  const std::string notes = dir / "notes.txt";
  std::ofstream(notes) << "Some notes.\n";
  EnvScope env;
  env.Set("XDG_DATA_HOME", dir / "share");
  env.Set("XDG_DATA_DIRS", dir / "none");
  env.Set("XDG_CONFIG_HOME", dir / "config");
  env.Set("PATH", bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  EXPECT_EQ(AssociatedProgram(notes), bin + "/zn-notes-viewer");
  EXPECT_EQ(AssociatedProgramByXdgMime(notes), bin + "/zn-notes-viewer");
  EXPECT_EQ(AssociatedProgram(dir / "missing.txt"), "");
}

} // namespace
} // namespace zn::test
